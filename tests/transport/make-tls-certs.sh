#!/usr/bin/env bash
# Makes the certificates of the TLS transport tests in DIR:
#   ca_a.pem, ca_b.pem                two unrelated throwaway CAs
#   a_local.pem/.key                  signed by A for localhost, 127.0.0.1 and ::1
#   a_wrong.pem/.key                  signed by A for wrong.example only
#   b_local.pem/.key                  signed by B for localhost, 127.0.0.1 and ::1
#   client.pem/.key                   client certificate signed by A
#   a_expired.pem/.key                signed by A for localhost, expired in 2000
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
cat >openssl.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[local_ext]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
[wrong_ext]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong.example
[client_ext]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial.txt
default_md = sha256
policy = any_policy
[any_policy]
commonName = supplied
CNF
{
  for ca in a b; do
    openssl req -config openssl.cnf -x509 -new -newkey rsa:2048 -nodes -sha256 -days 2 \
      -subj "/CN=transport test CA $ca" -extensions ca_ext -keyout "ca_$ca.key" -out "ca_$ca.pem"
  done
  make() { # name ca ext cn
    openssl req -config openssl.cnf -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=$4" \
      -keyout "$1.key" -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "ca_$2.pem" -CAkey "ca_$2.key" -set_serial "$RANDOM$RANDOM" \
      -days 2 -sha256 -extfile openssl.cnf -extensions "$3" -out "$1.pem"
  }
  make a_local a local_ext localhost
  make a_wrong a wrong_ext wrong.example
  make b_local b local_ext localhost
  make client a client_ext "transport test client"
  # A certificate whose validity ended long ago.
  : >index.txt
  echo 01 >serial.txt
  openssl req -config openssl.cnf -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout a_expired.key -out a_expired.csr
  openssl ca -config openssl.cnf -batch -notext -cert ca_a.pem -keyfile ca_a.key -in a_expired.csr \
    -out a_expired.pem -startdate 20000101000000Z -enddate 20000102000000Z -extfile openssl.cnf \
    -extensions local_ext
} >openssl.log 2>&1
