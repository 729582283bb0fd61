# Shared helpers for the project's scripts; sourced, never run on its own.
# shellcheck shell=bash

nx_log() { echo "[$(basename "$0")] $*" >&2; }
nx_die() {
  nx_log "error: $*"
  exit 1
}

# Runs a command as root: directly when we are root, else through sudo.
nx_as_root() {
  if [[ ${EUID:-$(id -u)} -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    nx_die "need root (or sudo) to run: $*"
  fi
}

nx_package_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

# Installs the Debian packages given that are missing. apt-get runs only when
# something is missing; a policy-rc.d is put in place for the install (and
# removed afterwards) when the machine has none, so that no package starts a
# system service (a MariaDB server on port 3306, for instance).
nx_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    nx_package_installed "$p" || missing+=("$p")
  done
  if [[ ${#missing[@]} -eq 0 ]]; then return 0; fi
  command -v apt-get >/dev/null 2>&1 ||
    nx_die "missing packages (${missing[*]}) and no apt-get to install them"
  nx_log "installing: ${missing[*]}"
  local policy=/usr/sbin/policy-rc.d added_policy=0
  if [[ ! -e $policy ]]; then
    nx_as_root sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
    added_policy=1
  fi
  local rc=0
  {
    nx_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      nx_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${missing[@]}"
  } >&2 || rc=$?
  if [[ $added_policy -eq 1 ]]; then
    nx_as_root rm -f "$policy"
  fi
  [[ $rc -eq 0 ]] || nx_die "apt-get failed (status $rc) installing: ${missing[*]}"
}

# Packages needed to run the test server, the vendor client library and the
# embedded server library.
NX_SERVER_PACKAGES=(mariadb-server mariadb-client libmariadb3 libmariadbd19 openssl libssl3 zlib1g)

# Packages needed to build the project and its tests. libmariadb-dev only
# provides the vendor's header for tests that compare record layouts; nothing
# links against it. ICU (libicu-dev) gives the locale comparison its
# collator.
NX_BUILD_PACKAGES=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev libmariadb-dev libicu-dev)

# Packages of the clang builds (fuzz targets, ThreadSanitizer): the
# compiler, its sanitizer and libFuzzer runtimes, and the symbolizer.
NX_CLANG_PACKAGES=(clang libclang-rt-14-dev llvm)

# Parallel build jobs: NX_BUILD_JOBS, else one per core.
nx_jobs() { echo "${NX_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# nx_configure_clang BUILD_DIR [CMAKE_ARGS...]: configures a clang build
# (the benchmarks left out). A folder first configured with another
# compiler is configured afresh.
nx_configure_clang() {
  local build_dir=$1
  shift
  local cache=$build_dir/CMakeCache.txt
  if [[ -f $cache ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$cache"; then
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
  fi
  cmake -S "$NX_ROOT" -B "$build_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNX_BUILD_BENCH=OFF "$@"
}

# nx_configure_and_build BUILD_DIR SANITIZE(0|1) [TARGET...]
nx_configure_and_build() {
  local build_dir=$1 sanitize=$2
  shift 2
  local sanitize_flag=OFF
  if [[ $sanitize == 1 ]]; then sanitize_flag=ON; fi
  cmake -S "$NX_ROOT" -B "$build_dir" -DNX_SANITIZE="$sanitize_flag"
  local targets=()
  local t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$build_dir" -j "$(nx_jobs)" "${targets[@]}"
}
