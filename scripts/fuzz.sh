#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan,
# and runs each for SECONDS from its seed corpus (tests/fuzz/corpus/<name>).
# Any crash, sanitizer report, leak or time-out fails the run; the input
# that caused it is saved under BUILD_DIR/fuzz-artifacts/<name>/ and named
# in the summary. New inputs the fuzzer finds stay in
# BUILD_DIR/fuzz-corpus/<name>/ (the seed corpus is only read).
#
#   scripts/fuzz.sh [SECONDS] [--build-dir DIR] [--jobs N] [--only NAME[,NAME...]]
#
#   SECONDS         time for each target (default 30)
#   --build-dir DIR build folder (default: build-fuzz); a folder configured
#                   by scripts/test.sh --sanitize --clang is reused as it is
#   --jobs N        targets fuzzed at once (default: the number of cores)
#   --only NAMES    fuzz only these targets (names as in fuzz-targets.txt)
#
# Exits 0 when every target ran its time without a failure.
set -euo pipefail

NX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$NX_ROOT/scripts/common.sh"

usage() {
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

seconds=30
build_dir=$NX_ROOT/build-fuzz
jobs=$(nx_jobs)
only=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir)
      [[ $# -ge 2 ]] || usage
      build_dir=$2
      shift
      ;;
    --jobs)
      [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage
      jobs=$2
      shift
      ;;
    --only)
      [[ $# -ge 2 ]] || usage
      only=$2
      shift
      ;;
    -h | --help) usage ;;
    [0-9]*)
      [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
      seconds=$1
      ;;
    *) usage ;;
  esac
  shift
done
build_dir=$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)

nx_ensure_packages "${NX_BUILD_PACKAGES[@]}" "${NX_CLANG_PACKAGES[@]}"

nx_log "configuring and building the fuzz targets in $build_dir"
nx_configure_clang "$build_dir" -DNX_FUZZ=ON -DNX_UNITY=ON
mapfile -t targets < <(grep -v '^$' "$build_dir/fuzz-targets.txt")
if [[ -n $only ]]; then
  IFS=, read -r -a wanted <<<"$only"
  for t in "${wanted[@]}"; do
    printf '%s\n' "${targets[@]}" | grep -qx -- "$t" || nx_die "no fuzz target named $t"
  done
  targets=("${wanted[@]}")
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build_dir" -j "$(nx_jobs)" "${build_targets[@]}"

# Checks that stop at the first report; leaks count as failures.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
[[ -n $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}

log_dir=$build_dir/fuzz-logs
rm -rf "$log_dir"
mkdir -p "$log_dir"

# fuzz_one NAME: runs one target for its time; its status goes to its log.
fuzz_one() {
  local name=$1
  local corpus=$build_dir/fuzz-corpus/$name artifacts=$build_dir/fuzz-artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  local status=0
  # The first folder takes what the fuzzer finds; the seeds are only read.
  # One input may take at most 10 s and 2 GB.
  "$build_dir/tests/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$NX_ROOT/tests/fuzz/corpus/$name" >"$log_dir/$name.log" 2>&1 || status=$?
  echo "$status" >"$log_dir/$name.status"
}
export -f fuzz_one
export build_dir seconds log_dir NX_ROOT

nx_log "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$@"' _ {}

failed=0
for t in "${targets[@]}"; do
  status=$(cat "$log_dir/$t.status" 2>/dev/null || echo missing)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log_dir/$t.log" | grep -o '[0-9]*$' || true)
  if [[ $status == 0 ]]; then
    nx_log "fuzz_$t: ${runs:-?} runs, no failure"
  else
    failed=1
    nx_log "fuzz_$t FAILED (status $status); log: $log_dir/$t.log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|.*Test unit written to|.*deadly signal)' \
      "$log_dir/$t.log" | head -n 20 >&2 || true
    ls -1 "$build_dir/fuzz-artifacts/$t/" 2>/dev/null | sed "s|^|  saved input: $build_dir/fuzz-artifacts/$t/|" >&2 || true
    # The report in full, so that CI's output shows it.
    tail -n 60 "$log_dir/$t.log" >&2
  fi
done
if [[ $failed -eq 0 ]]; then nx_log "all fuzz targets ran $seconds s without a failure"; fi
exit "$failed"
