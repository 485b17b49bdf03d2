#!/usr/bin/env bash
# Makes the throwaway certificate authority of the TLS tests, with the
# openssl command, into DIR (once: a DIR that is complete is left as it is):
#
#   tests/make_test_ca.sh DIR
#
#   ca.pem                the test CA: what the tests trust (SSL_CERT_FILE)
#   ca-dir/               the same CA as a hashed directory (SSL_CERT_DIR)
#   NAME.pem, NAME.key    a server's certificate chain, as it sends it, and its
#                         key, for each NAME:
#     good                for localhost and 127.0.0.1, from the CA
#     expired             the same names, valid for one day in 2020
#     wrong-name          for example.com only
#     self-signed         for localhost and 127.0.0.1, signed by its own key
#     unknown-ca          from another CA, which the chain ends with
#     partial-chain       from an intermediate of the CA, sent without it
#     full-chain          the same leaf with the intermediate after it
#
# RSA keys and SHA-256 signatures, which every TLS stack the tests meet
# (OpenSSL, Python's ssl, Schannel under Wine) accepts. Nothing here is
# secret or lasts: the keys are made anew for each build directory.
set -euo pipefail

dir=${1:?usage: tests/make_test_ca.sh DIR}
stamp="$dir/complete"
if [ -f "$stamp" ]; then
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
# A relative DIR names the same folder from here on as "."
stamp="$PWD/complete"
work=$(mktemp -d "$PWD/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

names="subjectAltName=DNS:localhost,IP:127.0.0.1"

key() {
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null
}

# A CA certificate: root NAME SUBJECT, self-signed for ten years.
root() {
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
}

# A certificate of NAME's key signed by ISSUER: sign NAME ISSUER EXTENSIONS
# [openssl x509 options...].
sign() {
    local name=$1 issuer=$2 extensions=$3
    shift 3
    openssl req -new -key "$name.key" -subj "/CN=$name" -out "$work/$name.csr"
    printf '%s\n' "$extensions" >"$work/$name.ext"
    openssl x509 -req -in "$work/$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" \
        -CAcreateserial -sha256 -extfile "$work/$name.ext" -out "$name.pem" "$@" 2>/dev/null
}

leaf_extensions="basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth"

root ca "fetchwick test CA"
root other-ca "fetchwick other test CA"

key good.key
sign good ca "$leaf_extensions
$names" -days 3650

key wrong-name.key
sign wrong-name ca "$leaf_extensions
subjectAltName=DNS:example.com" -days 3650

key unknown-ca.key
sign unknown-ca other-ca "$leaf_extensions
$names" -days 3650
cat other-ca.pem >>unknown-ca.pem

key intermediate.key
sign intermediate ca "basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign" -days 3650
key partial-chain.key
sign partial-chain intermediate "$leaf_extensions
$names" -days 3650
cp partial-chain.key full-chain.key
cat partial-chain.pem intermediate.pem >full-chain.pem

key self-signed.key
openssl req -x509 -new -key self-signed.key -sha256 -days 3650 -subj "/CN=self-signed" \
    -addext "$names" -addext "basicConstraints=critical,CA:FALSE" -out self-signed.pem

# The expired one needs dates in the past, which only `openssl ca` sets.
key expired.key
openssl req -new -key expired.key -subj "/CN=expired" -out "$work/expired.csr"
mkdir -p "$work/ca-db"
: >"$work/ca-db/index.txt"
cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = test
[test]
database = $work/ca-db/index.txt
new_certs_dir = $work/ca-db
serial = $work/ca-db/serial
default_md = sha256
policy = anything
unique_subject = no
x509_extensions = leaf
[anything]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
$names
EOF
echo 01 >"$work/ca-db/serial"
openssl ca -batch -config "$work/ca.cnf" -cert ca.pem -keyfile ca.key -in "$work/expired.csr" \
    -startdate 20200101000000Z -enddate 20200102000000Z -notext -out expired.pem 2>/dev/null

mkdir -p ca-dir
cp ca.pem "ca-dir/$(openssl x509 -hash -noout -in ca.pem).0"
rm -f ./*.srl
touch "$stamp"
