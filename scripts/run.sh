#!/usr/bin/env bash
# The main job: build the project, then run a short demonstration of the
# driver library through its flat C interface (the demonstration program
# dbxdemo loads the built libdbexpqel41.so by file name): create a table,
# insert rows with parameters, select them.
#
#   scripts/run.sh                        the embedded server, on a freshly
#                                         bootstrapped temporary data folder
#   scripts/run.sh --host HOST [--port PORT] [--user USER] [--database DB] [--client]
#                                         a server of your own (Direct, or
#                                         through the vendor's client library
#                                         with --client); the password comes
#                                         from DBXDEMO_PASSWORD
set -euo pipefail

NX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$NX_ROOT/scripts/common.sh"

build_dir=${NX_BUILD_DIR:-$NX_ROOT/build}

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

server_args=()
database=dbxdemo
while [[ $# -gt 0 ]]; do
  case $1 in
    --host | --port | --user)
      [[ $# -ge 2 ]] || usage
      server_args+=("$1" "$2")
      shift 2
      ;;
    --database)
      [[ $# -ge 2 ]] || usage
      database=$2
      shift 2
      ;;
    --client)
      server_args+=("$1")
      shift
      ;;
    -h | --help) usage ;;
    *)
      nx_log "unknown option $1"
      usage
      ;;
  esac
done

work_dir=
cleanup() {
  local rc=$?
  if [[ -n $work_dir ]]; then rm -rf "$work_dir"; fi
  exit "$rc"
}
trap cleanup EXIT

nx_ensure_packages "${NX_BUILD_PACKAGES[@]}" "${NX_SERVER_PACKAGES[@]}"
nx_configure_and_build "$build_dir" 0 dbxdemo

demo=("$build_dir/tests/dbxdemo")
if [[ ${#server_args[@]} -eq 0 ]]; then
  work_dir=$(mktemp -d "/tmp/nxrun.XXXXXX")
  "$NX_ROOT/scripts/testserver.sh" bootstrap-embedded "$work_dir" >/dev/null
  demo+=(--datadir "$work_dir/embedded/data" --tmpdir "$work_dir/embedded/tmp")
  setup=("CREATE DATABASE $database")
else
  demo+=("${server_args[@]}" --database "$database")
  setup=()
fi

table=$database.dbxdemo_items
"${demo[@]}" \
  "${setup[@]}" \
  "DROP TABLE IF EXISTS $table" \
  "CREATE TABLE $table (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), added DATE)" \
  -p 1 -p "first item" -p 12.50 -p 2024-02-29 "INSERT INTO $table VALUES (?, ?, ?, ?)" \
  -p 2 -p "it's the second" -p 0.99 -n "INSERT INTO $table VALUES (?, ?, ?, ?)" \
  "SELECT id, name, price, added FROM $table ORDER BY id" \
  "DROP TABLE $table"
