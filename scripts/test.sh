#!/usr/bin/env bash
# The project's test command: installs what is missing, builds, starts a
# throwaway MariaDB server (and bootstraps an embedded-server data folder),
# runs the whole CTest suite against it and stops the server again.
#
#   scripts/test.sh [--sanitize | --tsan] [--build-dir DIR] [-- CTEST_ARGS...]
#
#   --sanitize       AddressSanitizer/UBSan build in build-asan (also NX_SANITIZE=1);
#                    with NX_SANITIZE_CLANG=1 a clang build that also holds the
#                    libFuzzer programs (scripts/fuzz.sh --build-dir build-asan)
#   --tsan           ThreadSanitizer build in build-tsan: only the multi-thread
#                    tests (suite or test name containing "Concurrent" or
#                    "Thread") and the libraries they need
#   --build-dir DIR  build folder (default: build, build-asan or build-tsan)
#   CTEST_ARGS       passed on to ctest, e.g. -- -R support_tests
#
# A CTest test is a test suite (or ten tests of a larger one) run in one
# process; NX_TEST_PER_TEST=1 registers each test alone instead.
# The sanitizer builds leave out the benchmarks. Exits with the status of
# the test suite.
set -euo pipefail

NX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$NX_ROOT/scripts/common.sh"

usage() {
  sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

sanitize=${NX_SANITIZE:-0}
[[ $sanitize == 1 || $sanitize == ON || $sanitize == on ]] && sanitize=1 || sanitize=0
tsan=0
build_dir=""
ctest_args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    --build-dir)
      [[ $# -ge 2 ]] || usage
      build_dir=$2
      shift
      ;;
    --) shift; ctest_args=("$@"); break ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
  shift
done
[[ $sanitize == 1 && $tsan == 1 ]] && usage
if [[ -z $build_dir ]]; then
  if [[ $sanitize == 1 ]]; then
    build_dir=$NX_ROOT/build-asan
  elif [[ $tsan == 1 ]]; then
    build_dir=$NX_ROOT/build-tsan
  else
    build_dir=$NX_ROOT/build
  fi
fi

packages=("${NX_BUILD_PACKAGES[@]}" "${NX_SERVER_PACKAGES[@]}")
[[ $sanitize == 1 && ${NX_SANITIZE_CLANG:-0} == 1 ]] && packages+=("${NX_CLANG_PACKAGES[@]}")
nx_ensure_packages "${packages[@]}"

nx_log "configuring and building in $build_dir (sanitize=$sanitize, tsan=$tsan)"
# The libraries compile as a unity build; the suites run a process per test
# suite (or per ten tests of a larger one), not per test. NX_TEST_PER_TEST=1
# registers every test on its own (ctest -R on single tests).
per_suite=ON
[[ ${NX_TEST_PER_TEST:-0} == 1 ]] && per_suite=OFF
if [[ $tsan == 1 ]]; then
  cmake -S "$NX_ROOT" -B "$build_dir" -DNX_TSAN=ON -DNX_SANITIZE=OFF -DNX_BUILD_BENCH=OFF \
    -DNX_UNITY=ON
  cmake --build "$build_dir" -j "$(nx_jobs)" --target nx_suite
elif [[ $sanitize == 1 ]]; then
  if [[ ${NX_SANITIZE_CLANG:-0} == 1 ]]; then
    nx_configure_clang "$build_dir" -DNX_SANITIZE=ON -DNX_FUZZ=ON -DNX_UNITY=ON \
      -DNX_TEST_PER_SUITE=$per_suite
  else
    # A folder that NX_SANITIZE_CLANG=1 configured is configured afresh.
    if grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$build_dir/CMakeCache.txt"; then
      rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
    fi
    cmake -S "$NX_ROOT" -B "$build_dir" -DNX_SANITIZE=ON -DNX_FUZZ=OFF -DNX_BUILD_BENCH=OFF \
      -DNX_UNITY=ON -DNX_TEST_PER_SUITE=$per_suite
  fi
  cmake --build "$build_dir" -j "$(nx_jobs)" --target nx_suite
else
  # NX_LINE_TABLES=1 (CI): line tables only instead of full debug
  # information, which takes a third of the compile time.
  debug=-g
  [[ ${NX_LINE_TABLES:-0} == 1 ]] && debug=-g1
  cmake -S "$NX_ROOT" -B "$build_dir" -DNX_SANITIZE=OFF -DNX_UNITY=ON -DNX_TEST_PER_SUITE=$per_suite \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $debug -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $debug -DNDEBUG"
  cmake --build "$build_dir" -j "$(nx_jobs)"
fi

server_dir=$(mktemp -d "/tmp/nxtest.XXXXXX")
cleanup() {
  local rc=$?
  "$NX_ROOT/scripts/testserver.sh" stop "$server_dir" >/dev/null 2>&1 || true
  if [[ ${NX_KEEP_SERVER_DIR:-0} == 1 ]]; then
    nx_log "server folder kept: $server_dir"
  else
    rm -rf "$server_dir"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$NX_ROOT/scripts/testserver.sh" start "$server_dir" >/dev/null
"$NX_ROOT/scripts/testserver.sh" bootstrap-embedded "$server_dir"

# shellcheck source=/dev/null
source "$server_dir/server.env"
# With a server configured, a test that still finds none must fail, not skip.
export NX_TEST_REQUIRE_SERVER=1
if [[ $sanitize == 1 ]]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # The leak check does not read thread-local storage: after libraries with
  # thread-local variables were loaded and unloaded several times in one
  # process, it crashes on the stale entries. Without those roots it can
  # only report more, never less; what only the dynamic loader's
  # thread-local state holds is suppressed by name (tests/lsan.supp).
  export LSAN_OPTIONS=${LSAN_OPTIONS:-use_tls=0:print_suppressions=0:suppressions=$NX_ROOT/tests/lsan.supp}
fi
if [[ $tsan == 1 ]]; then
  # Any report fails the test that shows it.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
fi

nx_log "running the test suite"
status=0
(cd "$build_dir" && ctest --output-on-failure -j "${NX_TEST_JOBS:-2}" "${ctest_args[@]}") || status=$?
if [[ $status -eq 0 ]]; then nx_log "all tests passed"; else nx_log "tests failed (status $status)"; fi
exit "$status"
