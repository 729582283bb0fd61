# Run as a script after a test program is built: lists its tests and writes
# one CTest test per test suite, or per run of TEST_CHUNK tests of a larger
# suite, each run in one process, so that the suite does not start a process
# per test. Tests named "Serial..." are left out here; they are registered
# one by one and run alone.
#
#   cmake -DTEST_EXECUTABLE=... -DTEST_WORKING_DIR=... -DTEST_TIMEOUT=...
#         -DTEST_CHUNK=... -DCTEST_FILE=... -P NxSuiteDiscovery.cmake
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=-*.Serial*"
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE _output
                ERROR_VARIABLE _errors
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${_result}):\n${_output}\n${_errors}")
endif()

set(_content "")
# Writes the test of one chunk: its name, and the gtest filter naming its
# tests (the whole suite where it is one chunk).
macro(_nx_emit name filter)
  string(APPEND _content
         "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
         "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${TEST_TIMEOUT})\n")
endmacro()
macro(_nx_flush_suite)
  if(_suite)
    list(LENGTH _tests _count)
    if(_count LESS_EQUAL TEST_CHUNK)
      _nx_emit("${_suite}" "${_suite}.*-*.Serial*")
    else()
      set(_index 0)
      set(_chunk 1)
      set(_filter "")
      foreach(_test IN LISTS _tests)
        if(_filter)
          string(APPEND _filter ":")
        endif()
        string(APPEND _filter "${_suite}.${_test}")
        math(EXPR _index "${_index} + 1")
        if(_index EQUAL TEST_CHUNK)
          _nx_emit("${_suite}#${_chunk}" "${_filter}")
          math(EXPR _chunk "${_chunk} + 1")
          set(_index 0)
          set(_filter "")
        endif()
      endforeach()
      if(_filter)
        _nx_emit("${_suite}#${_chunk}" "${_filter}")
      endif()
    endif()
  endif()
  set(_tests "")
endmacro()

string(REPLACE ";" "\\;" _output "${_output}")
string(REPLACE "\n" ";" _lines "${_output}")
set(_suite "")
set(_tests "")
foreach(_line IN LISTS _lines)
  # A suite line starts in column one and ends with "." (a comment on the
  # type of a typed suite may follow); its tests follow, indented (a comment
  # on the parameter may follow the name).
  if(_line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    _nx_flush_suite()
    set(_suite "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^  ([^ ]+)")
    list(APPEND _tests "${CMAKE_MATCH_1}")
  endif()
endforeach()
_nx_flush_suite()
file(WRITE "${CTEST_FILE}" "${_content}")
