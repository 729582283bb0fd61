# One static library per source folder; sources are picked up by glob so that
# adding a module never needs an edit here.
function(nx_add_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    # A layer that has no code yet still exists as a target.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# With NX_TEST_PER_SUITE a test program runs once per test suite (the
# suite's tests in one process) instead of once per test: the builds whose
# programs start slowly (the sanitizers) spend most of their test time
# starting processes otherwise.
function(nx_discover_suites name)
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
                     BYPRODUCTS ${_file}
                     COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}>
                             -DTEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -DTEST_TIMEOUT=900
                             -DTEST_CHUNK=${NX_TEST_CHUNK}
                             -DCTEST_FILE=${_file}
                             -P ${PROJECT_SOURCE_DIR}/cmake/NxSuiteDiscovery.cmake
                     VERBATIM)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(WRITE ${_include}
       "if(EXISTS \"${_file}\")\n  include(\"${_file}\")\nelse()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# Tests whose suite or test name contains "Concurrent" or "Thread" are the
# multi-thread tests: the ThreadSanitizer build (NX_TSAN) runs only them.
set(NX_CONCURRENT_TEST_REGEX "TEST(_F|_P)?\\([A-Za-z0-9_]*(Concurrent|Thread)|TEST(_F|_P)?\\([A-Za-z0-9_]+, *[A-Za-z0-9_]*(Concurrent|Thread)")
# The embedded server (an uninstrumented library that maps a huge buffer
# pool and runs on small thread stacks) cannot start under ThreadSanitizer:
# its multi-thread tests run in the other builds only.
set(NX_CONCURRENT_TEST_FILTER "*Concurrent*:*Thread*-*Embedded*")

# One GoogleTest binary per test folder, registered with CTest. In the
# ThreadSanitizer build a folder's binary holds only its files with
# multi-thread tests and its helper files (those without tests), and runs
# only the multi-thread tests; a folder without any has no binary there.
function(nx_add_test name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NX_TSAN)
    set(_picked)
    set(_concurrent FALSE)
    foreach(_src ${_srcs})
      file(STRINGS ${_src} _tests REGEX "TEST(_F|_P)?\\(")
      file(STRINGS ${_src} _hits REGEX "${NX_CONCURRENT_TEST_REGEX}")
      # A test renamed or added in the file changes the choice.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_src})
      if(_hits)
        set(_concurrent TRUE)
        list(APPEND _picked ${_src})
      elseif(NOT _tests)
        list(APPEND _picked ${_src})
      endif()
    endforeach()
    if(NOT _concurrent)
      return()
    endif()
    set(_srcs ${_picked})
  endif()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  set_property(GLOBAL APPEND PROPERTY NX_SUITE_TARGETS ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  if(NX_TSAN)
    # Each alone: they start threads of their own and run slowly here.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${NX_CONCURRENT_TEST_FILTER}"
                         PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
    return()
  endif()
  if(NX_TEST_PER_SUITE)
    nx_discover_suites(${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*.Serial*"
                         PROPERTIES TIMEOUT 300)
  endif()
  # Tests named "Serial..." change server-wide state: they run alone.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*.Serial*"
                       PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
