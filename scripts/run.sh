#!/usr/bin/env bash
# The main job: build the project, start the throwaway test server, run the
# job against it, stop the server.
#
# For now the job is a smoke check: the reference client (the vendor's client
# library) logs in with every test user. Replace run_main_job to drive the
# driver library instead.
set -euo pipefail

NX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$NX_ROOT/scripts/common.sh"

build_dir=${NX_BUILD_DIR:-$NX_ROOT/build}

build_project() {
  nx_ensure_packages "${NX_BUILD_PACKAGES[@]}" "${NX_SERVER_PACKAGES[@]}"
  nx_configure_and_build "$build_dir" 0
}

start_server() {
  server_dir=$(mktemp -d "/tmp/nxrun.XXXXXX")
  trap stop_server EXIT
  "$NX_ROOT/scripts/testserver.sh" start "$server_dir" >/dev/null
  # shellcheck source=/dev/null
  source "$server_dir/server.env"
  export NX_TEST_REQUIRE_SERVER=1
}

stop_server() {
  local rc=$?
  if [[ -n ${server_dir:-} ]]; then
    "$NX_ROOT/scripts/testserver.sh" stop "$server_dir" >/dev/null 2>&1 || true
    rm -rf "$server_dir"
  fi
  exit "$rc"
}

run_main_job() {
  "$build_dir/tests/support_tests" --gtest_filter='TestServer.*' --gtest_brief=1
}

build_project
start_server
run_main_job
