#!/usr/bin/env bash
# Runs the benchmarks against a throwaway MariaDB server: builds nx_bench,
# starts the server, runs the benchmarks (those that need no server too) and
# stops the server again. Each benchmark reports its ratio against the
# reference it runs beside; a summary table of every path and its goal ends
# the output.
#
#   scripts/bench.sh [--build-dir DIR] [-- BENCHMARK_ARGS...]
#
#   --build-dir DIR  build folder (default: build)
#   BENCHMARK_ARGS   passed on to nx_bench, e.g. -- --benchmark_filter=Fetch
set -euo pipefail

NX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$NX_ROOT/scripts/common.sh"

build_dir=$NX_ROOT/build
bench_args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir)
      build_dir=$2
      shift
      ;;
    --)
      shift
      bench_args=("$@")
      break
      ;;
    *)
      sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
  shift
done

nx_ensure_packages "${NX_BUILD_PACKAGES[@]}" "${NX_SERVER_PACKAGES[@]}"
nx_configure_and_build "$build_dir" 0 nx_bench

server_dir=$(mktemp -d "/tmp/nxbench.XXXXXX")
cleanup() {
  local rc=$?
  "$NX_ROOT/scripts/testserver.sh" stop "$server_dir" >/dev/null 2>&1 || true
  rm -rf "$server_dir"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$NX_ROOT/scripts/testserver.sh" start "$server_dir" >/dev/null
# shellcheck source=/dev/null
source "$server_dir/server.env"
report=$server_dir/report.json
"$build_dir/bench/nx_bench" --benchmark_out="$report" --benchmark_out_format=json "${bench_args[@]}"
# One table at the end: each path, ours, reference, ratio, goal, met or not.
python3 "$NX_ROOT/scripts/bench_summary.py" "$report"
