#!/usr/bin/env bash
# A throwaway MariaDB server for the tests.
#
#   testserver.sh start [DIR]             start a TLS-enabled server in DIR (a new
#                                         temporary folder when DIR is not given),
#                                         create the test database and users, write
#                                         DIR/server.env
#   testserver.sh stop DIR                stop the server started in DIR
#   testserver.sh bootstrap-embedded DIR  bootstrap a data folder for the embedded
#                                         server under DIR and add it to server.env
#   testserver.sh install                 only install the packages the server needs
#
# Everything the server needs lives in DIR: data, socket, pid file, tmpdir,
# certificates and logs. Nothing is read from /etc/mysql.
set -euo pipefail

NX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$NX_ROOT/scripts/common.sh"

readonly START_TIMEOUT=30 # seconds until `mariadb-admin ping` must answer
readonly STOP_TIMEOUT=30  # seconds after SIGTERM before SIGKILL
readonly SOCKET_MAX=107   # longer unix socket paths make the server abort

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# --- helpers -----------------------------------------------------------------

# Is the process alive? A zombie (exited, not yet reaped, e.g. when the
# container's init does not reap) counts as gone.
process_alive() {
  local pid=$1 state
  [[ -n $pid && -r /proc/$pid/stat ]] || return 1
  state=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

# Is something listening on TCP port $1 of the loopback interface?
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pick_port() {
  local port i
  for ((i = 0; i < 100; i++)); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  nx_die "no free loopback port found"
}

random_password() { openssl rand -hex 12; }

ipv6_loopback() { grep -q '^0\{31\}1 ' /proc/net/if_inet6 2>/dev/null; }

show_error_log() {
  local dir=$1 f
  for f in "$dir/mariadbd.out" "$dir/error.log"; do
    [[ -s $f ]] || continue
    echo "----- $f (last 80 lines) -----" >&2
    tail -n 80 "$f" >&2
    echo "----- end of $f -----" >&2
  done
}

# mariadb-install-db cannot handle folders whose path has blanks.
check_folder_name() {
  if [[ $1 =~ [[:space:]] ]]; then nx_die "the server folder must not contain blanks: '$1'"; fi
}

# --- certificates --------------------------------------------------------------

make_certificates() {
  local tls=$1
  mkdir -p "$tls"
  cat >"$tls/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[client_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  (
    cd "$tls"
    openssl req -config openssl.cnf -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -subj "/CN=nx throwaway test CA" -extensions ca_ext -keyout ca.key -out ca.pem
    local name cn ext
    for name in server client; do
      if [[ $name == server ]]; then
        cn=localhost ext=server_ext
      else
        cn="nx test client" ext=client_ext
      fi
      openssl req -config openssl.cnf -new -newkey rsa:2048 -nodes -sha256 \
        -subj "/CN=$cn" -keyout "$name.key" -out "$name.csr"
      openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key \
        -set_serial "0x$(openssl rand -hex 8)" -days 3650 -sha256 \
        -extfile openssl.cnf -extensions "$ext" -out "$name.pem"
      rm -f "$name.csr"
    done
    chmod 600 ./*.key
  ) >"$tls/openssl.log" 2>&1 || {
    cat "$tls/openssl.log" >&2
    nx_die "creating the test certificates failed"
  }
}

# --- configuration -------------------------------------------------------------

# Chooses the socket path: inside DIR when short enough, else in a short
# folder of its own under /tmp (remembered in DIR/socket-dir for stop).
choose_socket() {
  local dir=$1 sock="$1/mariadbd.sock"
  if ((${#sock} > SOCKET_MAX)); then
    local sdir
    sdir=$(mktemp -d /tmp/nxsock.XXXXXX)
    echo "$sdir" >"$dir/socket-dir"
    sock="$sdir/mariadbd.sock"
  fi
  echo "$sock"
}

write_config() {
  local dir=$1 port=$2 sock=$3 bind=127.0.0.1
  if ipv6_loopback; then bind="127.0.0.1,::1"; fi
  local user_line=""
  if [[ $(id -u) -eq 0 ]]; then user_line="user=root"; fi
  cat >"$dir/my.cnf" <<EOF
# Throwaway test server; always used as --defaults-file (first option).
[mariadbd]
$user_line
datadir="$dir/data"
tmpdir="$dir/tmp"
secure-file-priv="$dir/files"
socket="$sock"
pid-file="$dir/mariadbd.pid"
log-error="$dir/error.log"
port=$port
bind-address=$bind
skip-name-resolve
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
max-allowed-packet=64M
innodb-buffer-pool-size=64M
innodb-log-file-size=16M
innodb-flush-log-at-trx-commit=2
max-connections=500
ssl-ca="$dir/tls/ca.pem"
ssl-cert="$dir/tls/server.pem"
ssl-key="$dir/tls/server.key"

[client]
socket="$sock"
port=$port
EOF
}

admin_sql() {
  local dir=$1
  shift
  mariadb --defaults-file="$dir/my.cnf" --protocol=socket --user=root "$@"
}

# --- start ---------------------------------------------------------------------

launch_server() {
  local dir=$1 mariadbd
  mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  : >"$dir/error.log"
  local launcher=()
  if command -v setsid >/dev/null 2>&1; then launcher=(setsid); fi
  "${launcher[@]}" "$mariadbd" --defaults-file="$dir/my.cnf" \
    </dev/null >>"$dir/mariadbd.out" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/launcher.pid"
  local deadline=$((SECONDS + START_TIMEOUT))
  while ((SECONDS < deadline)); do
    if ! process_alive "$pid"; then
      return 1
    fi
    if mariadb-admin --defaults-file="$dir/my.cnf" --protocol=socket --user=root \
      --connect-timeout=2 ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  nx_log "server did not answer ping within ${START_TIMEOUT}s"
  return 1
}

create_users() {
  local dir=$1
  admin_sql "$dir" <<EOF
INSTALL SONAME 'auth_ed25519';
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE DATABASE nxtest CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER '$NX_TEST_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$NX_TEST_PASSWORD');
GRANT ALL PRIVILEGES ON *.* TO '$NX_TEST_USER'@'%';
CREATE USER '$NX_TEST_ED25519_USER'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('$NX_TEST_ED25519_PASSWORD');
CREATE USER '$NX_TEST_NOPASS_USER'@'%';
CREATE USER '$NX_TEST_SSL_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$NX_TEST_SSL_PASSWORD') REQUIRE SSL;
CREATE USER '$NX_TEST_X509_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$NX_TEST_X509_PASSWORD') REQUIRE X509;
GRANT ALL PRIVILEGES ON nxtest.* TO '$NX_TEST_ED25519_USER'@'%';
GRANT ALL PRIVILEGES ON nxtest.* TO '$NX_TEST_NOPASS_USER'@'%';
GRANT ALL PRIVILEGES ON nxtest.* TO '$NX_TEST_SSL_USER'@'%';
GRANT ALL PRIVILEGES ON nxtest.* TO '$NX_TEST_X509_USER'@'%';
EOF
}

# Writes one "export NAME=value" line, quoted for the shell.
env_line() { printf 'export %s=%q\n' "$1" "$2"; }

write_env() {
  local dir=$1 port=$2 sock=$3
  {
    echo "# Test server environment; source this file."
    env_line NX_TEST_HOST 127.0.0.1
    env_line NX_TEST_PORT "$port"
    env_line NX_TEST_SOCKET "$sock"
    env_line NX_TEST_DATABASE nxtest
    env_line NX_TEST_USER "$NX_TEST_USER"
    env_line NX_TEST_PASSWORD "$NX_TEST_PASSWORD"
    env_line NX_TEST_ED25519_USER "$NX_TEST_ED25519_USER"
    env_line NX_TEST_ED25519_PASSWORD "$NX_TEST_ED25519_PASSWORD"
    env_line NX_TEST_NOPASS_USER "$NX_TEST_NOPASS_USER"
    env_line NX_TEST_SSL_USER "$NX_TEST_SSL_USER"
    env_line NX_TEST_SSL_PASSWORD "$NX_TEST_SSL_PASSWORD"
    env_line NX_TEST_X509_USER "$NX_TEST_X509_USER"
    env_line NX_TEST_X509_PASSWORD "$NX_TEST_X509_PASSWORD"
    env_line NX_TEST_CA "$dir/tls/ca.pem"
    env_line NX_TEST_CLIENT_CERT "$dir/tls/client.pem"
    env_line NX_TEST_CLIENT_KEY "$dir/tls/client.key"
    env_line NX_TEST_SERVER_DIR "$dir"
  } >"$dir/server.env.new"
  # Keep the embedded server's lines when it was bootstrapped before.
  if [[ -f $dir/server.env ]]; then
    grep '^export NX_TEST_EMBEDDED_' "$dir/server.env" >>"$dir/server.env.new" || true
  fi
  mv "$dir/server.env.new" "$dir/server.env"
}

# Logs in once as user $2 (password $3, extra client options after) and checks
# the session; for TLS logins that the session is encrypted.
check_login() {
  local dir=$1 user=$2 password=$3
  shift 3
  local want_tls=0 opt
  for opt in "$@"; do
    if [[ $opt == --ssl* ]]; then want_tls=1; fi
  done
  local pw=()
  if [[ -n $password ]]; then pw=(--password="$password"); fi
  local out
  if ! out=$(mariadb --defaults-file="$dir/my.cnf" --protocol=tcp --host=127.0.0.1 \
    --port="$NX_PORT" --user="$user" "${pw[@]}" --database=nxtest --batch --skip-column-names \
    "$@" -e "SELECT CURRENT_USER(), VARIABLE_VALUE FROM information_schema.SESSION_STATUS
             WHERE VARIABLE_NAME = 'SSL_CIPHER'" 2>&1); then
    nx_log "login as '$user' failed: $out"
    return 1
  fi
  local cipher
  cipher=$(cut -f2 <<<"$out")
  if [[ $want_tls == 1 && -z $cipher ]]; then
    nx_log "login as '$user' did not use TLS: $out"
    return 1
  fi
  return 0
}

verify_logins() {
  local dir=$1 tls=$1/tls ok=0
  check_login "$dir" "$NX_TEST_USER" "$NX_TEST_PASSWORD" || ok=1
  check_login "$dir" "$NX_TEST_ED25519_USER" "$NX_TEST_ED25519_PASSWORD" || ok=1
  check_login "$dir" "$NX_TEST_NOPASS_USER" "" || ok=1
  check_login "$dir" "$NX_TEST_SSL_USER" "$NX_TEST_SSL_PASSWORD" \
    --ssl --ssl-ca="$tls/ca.pem" --ssl-verify-server-cert || ok=1
  check_login "$dir" "$NX_TEST_X509_USER" "$NX_TEST_X509_PASSWORD" \
    --ssl --ssl-ca="$tls/ca.pem" --ssl-verify-server-cert \
    --ssl-cert="$tls/client.pem" --ssl-key="$tls/client.key" || ok=1
  return $ok
}

cmd_start() {
  local dir=${1:-}
  if [[ -z $dir ]]; then
    dir=$(mktemp -d /tmp/nxserver.XXXXXX)
  else
    mkdir -p "$dir"
  fi
  dir=$(cd "$dir" && pwd)
  check_folder_name "$dir"
  if [[ -f $dir/mariadbd.pid ]] && process_alive "$(cat "$dir/mariadbd.pid")"; then
    nx_die "a server is already running in $dir (stop it first)"
  fi
  if [[ -e $dir/data ]]; then nx_die "$dir/data already exists; use an empty folder"; fi

  nx_ensure_packages "${NX_SERVER_PACKAGES[@]}"
  command -v mariadb-install-db >/dev/null || nx_die "mariadb-install-db not found"

  mkdir -p "$dir/tmp" "$dir/files"
  chmod 700 "$dir"
  make_certificates "$dir/tls"

  local sock
  sock=$(choose_socket "$dir")

  export NX_TEST_USER=nxuser NX_TEST_PASSWORD
  export NX_TEST_ED25519_USER=nxed25519 NX_TEST_ED25519_PASSWORD
  export NX_TEST_NOPASS_USER=nxnopass
  export NX_TEST_SSL_USER=nxssl NX_TEST_SSL_PASSWORD
  export NX_TEST_X509_USER=nxx509 NX_TEST_X509_PASSWORD
  NX_TEST_PASSWORD=$(random_password)
  NX_TEST_ED25519_PASSWORD=$(random_password)
  NX_TEST_SSL_PASSWORD=$(random_password)
  NX_TEST_X509_PASSWORD=$(random_password)

  # Bootstrap once; the server start is retried on a new port when another
  # process took the chosen one in the meantime.
  local attempt started=0
  NX_PORT=$(pick_port)
  write_config "$dir" "$NX_PORT" "$sock"
  local user_opt=()
  if [[ $(id -u) -eq 0 ]]; then user_opt=(--user=root); fi
  nx_log "bootstrapping data folder $dir/data"
  if ! mariadb-install-db --defaults-file="$dir/my.cnf" "${user_opt[@]}" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install-db.log" 2>&1; then
    cat "$dir/install-db.log" >&2
    nx_die "mariadb-install-db failed"
  fi
  for attempt in 1 2 3; do
    nx_log "starting mariadbd on 127.0.0.1:$NX_PORT (socket $sock)"
    if launch_server "$dir"; then
      started=1
      break
    fi
    if grep -q -E 'Address already in use|Bind on TCP/IP port' "$dir/error.log" 2>/dev/null &&
      ((attempt < 3)); then
      cmd_stop "$dir" >/dev/null 2>&1 || true
      NX_PORT=$(pick_port)
      write_config "$dir" "$NX_PORT" "$sock"
      continue
    fi
    break
  done
  if [[ $started != 1 ]]; then
    show_error_log "$dir"
    cmd_stop "$dir" || true
    nx_die "the test server failed to start (files in $dir)"
  fi

  if ! create_users "$dir" >"$dir/setup.log" 2>&1; then
    cat "$dir/setup.log" >&2
    show_error_log "$dir"
    cmd_stop "$dir" || true
    nx_die "creating the test database and users failed"
  fi
  write_env "$dir" "$NX_PORT" "$sock"
  if ! verify_logins "$dir"; then
    show_error_log "$dir"
    cmd_stop "$dir" || true
    nx_die "a test user cannot log in"
  fi
  nx_log "test server ready; environment in $dir/server.env"
  echo "$dir"
}

# --- stop ----------------------------------------------------------------------

cmd_stop() {
  local dir=${1:?stop needs the server folder}
  [[ -d $dir ]] || nx_die "no such folder: $dir"
  local pids=() f pid
  for f in "$dir/mariadbd.pid" "$dir/launcher.pid"; do
    [[ -s $f ]] || continue
    pid=$(tr -dc '0-9' <"$f")
    if [[ -n $pid ]] && process_alive "$pid"; then pids+=("$pid"); fi
  done
  if [[ ${#pids[@]} -gt 0 ]]; then
    # The same pid may be listed twice; signalling it twice is harmless.
    kill -TERM "${pids[@]}" 2>/dev/null || true
    local deadline=$((SECONDS + STOP_TIMEOUT)) alive
    while :; do
      alive=()
      for pid in "${pids[@]}"; do
        if process_alive "$pid"; then alive+=("$pid"); fi
      done
      if [[ ${#alive[@]} -eq 0 ]]; then break; fi
      if ((SECONDS >= deadline)); then
        nx_log "server did not stop within ${STOP_TIMEOUT}s; killing ${alive[*]}"
        kill -KILL "${alive[@]}" 2>/dev/null || true
        sleep 0.5
        break
      fi
      sleep 0.2
    done
  fi
  rm -f "$dir/launcher.pid"
  if [[ -s $dir/socket-dir ]]; then
    local sdir
    sdir=$(cat "$dir/socket-dir")
    if [[ $sdir == /tmp/nxsock.* ]]; then rm -rf "$sdir"; fi
    rm -f "$dir/socket-dir"
  fi
  return 0
}

# --- embedded server -----------------------------------------------------------

cmd_bootstrap_embedded() {
  local dir=${1:?bootstrap-embedded needs a folder}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  check_folder_name "$dir"
  nx_ensure_packages "${NX_SERVER_PACKAGES[@]}"
  local edir=$dir/embedded
  if [[ -e $edir/data ]]; then nx_die "$edir/data already exists"; fi
  mkdir -p "$edir/tmp"
  nx_log "bootstrapping embedded data folder $edir/data"
  if ! mariadb-install-db --no-defaults --datadir="$edir/data" --tmpdir="$edir/tmp" \
    --user="$(id -un)" --skip-test-db >"$edir/install-db.log" 2>&1; then
    cat "$edir/install-db.log" >&2
    nx_die "bootstrapping the embedded data folder failed"
  fi
  local env=$dir/server.env
  touch "$env"
  grep -v '^export NX_TEST_EMBEDDED_' "$env" >"$env.new" || true
  {
    env_line NX_TEST_EMBEDDED_DATADIR "$edir/data"
    env_line NX_TEST_EMBEDDED_TMPDIR "$edir/tmp"
  } >>"$env.new"
  mv "$env.new" "$env"
}

main() {
  [[ $# -ge 1 ]] || usage
  local cmd=$1
  shift
  case $cmd in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    bootstrap-embedded) cmd_bootstrap_embedded "$@" ;;
    install) nx_ensure_packages "${NX_SERVER_PACKAGES[@]}" ;;
    -h | --help | help) usage ;;
    *) usage ;;
  esac
}

main "$@"
