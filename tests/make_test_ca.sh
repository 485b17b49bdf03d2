#!/usr/bin/env bash
# Makes the throwaway certificate authority of the TLS tests, with the
# openssl command, into DIR (once for each version of this script: a DIR that
# this same script completed is left as it is, one from another is made anew):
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
#     cn-only             no subjectAltName; its subject's CN is localhost
#     cn-wildcard         no subjectAltName; its subject's CN is *.example.test
#     ip-only             the IP entry 127.0.0.1 alone; its subject's CN is localhost
#     bracketed           the DNS entry "[::1]" alone
#     wildcard            the DNS entry *.example.test alone
#     bad-wildcards       the DNS entries *.test, f*.example.test, a.*.test, *
#                         and *.*.test, none of which names any host
#     tld-wildcard        the DNS entry *.test alone
#     idn                 the DNS entry xn--bcher-kva.example (bücher.example)
#     weak-key            for localhost and 127.0.0.1, an RSA key of 1024 bits
#     sha1-leaf           the same names, signed by the CA over SHA-1
#     sha1-intermediate   the same names, from an intermediate that the CA
#                         signed over SHA-1, sent with it
#     p192-intermediate   for localhost and 127.0.0.1, a key on the curve P-256,
#                         from an intermediate whose key is on P-192, sent with it
#     aia-issuer          an intermediate of the CA that no server sends: the
#                         scripted server issues its leaf with an AIA URL
#                         (tests/tls_server.py, aia)
#
# RSA keys of 2048 bits and SHA-256 signatures but where a name says
# otherwise, which every TLS stack the tests meet (OpenSSL, Python's ssl,
# Schannel under Wine) accepts. Nothing here is secret or lasts: the keys
# are made anew for each build directory.
set -euo pipefail

dir=${1:?usage: tests/make_test_ca.sh DIR}
stamp="$dir/complete"
# The stamp holds the script's digest: a build directory whose CA an older
# script made gets the certificates that newer tests ask for.
version=$(sha256sum "${BASH_SOURCE[0]}" | cut -d ' ' -f 1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
# A relative DIR names the same folder from here on as "."
stamp="$PWD/complete"
work=$(mktemp -d "$PWD/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

names="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

# An RSA key of 2048 bits, or $bits; or a key on the elliptic curve $curve.
key() {
    if [ -n "${curve:-}" ]; then
        openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$curve" -out "$1" 2>/dev/null
    else
        openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${bits:-2048}" -out "$1" 2>/dev/null
    fi
}

# A CA certificate: root NAME SUBJECT, self-signed for ten years.
root() {
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
}

# A certificate of NAME's key signed by ISSUER: sign NAME ISSUER EXTENSIONS
# [openssl x509 options...]; its subject /CN=NAME or $subject, its signature
# over SHA-256 or $digest.
sign() {
    local name=$1 issuer=$2 extensions=$3
    shift 3
    openssl req -new -key "$name.key" -subj "${subject:-/CN=$name}" -out "$work/$name.csr"
    printf '%s\n' "$extensions" >"$work/$name.ext"
    openssl x509 -req -in "$work/$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" \
        -CAcreateserial "-${digest:-sha256}" -extfile "$work/$name.ext" -out "$name.pem" \
        "$@" 2>/dev/null
}

# A leaf of the CA: leaf NAME EXTENSIONS, with a key of its own.
leaf() {
    key "$1.key"
    sign "$1" ca "$leaf_extensions
$2" -days 3650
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

subject=/CN=localhost leaf cn-only ""
subject=/CN=*.example.test leaf cn-wildcard ""
subject=/CN=localhost leaf ip-only "subjectAltName=IP:127.0.0.1"
leaf bracketed "subjectAltName=DNS:[::1]"
leaf wildcard "subjectAltName=DNS:*.example.test"
leaf bad-wildcards "subjectAltName=DNS:*.test,DNS:f*.example.test,DNS:a.*.test,DNS:*,DNS:*.*.test"
leaf tld-wildcard "subjectAltName=DNS:*.test"
leaf idn "subjectAltName=DNS:xn--bcher-kva.example"
bits=1024 leaf weak-key "$names"
digest=sha1 leaf sha1-leaf "$names"

intermediate_extensions="basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign"
key sha1-issuer.key
digest=sha1 sign sha1-issuer ca "$intermediate_extensions" -days 3650
key sha1-intermediate.key
sign sha1-intermediate sha1-issuer "$leaf_extensions
$names" -days 3650
cat sha1-issuer.pem >>sha1-intermediate.pem
curve=P-192 key p192-issuer.key
sign p192-issuer ca "$intermediate_extensions" -days 3650
curve=P-256 key p192-intermediate.key
sign p192-intermediate p192-issuer "$leaf_extensions
$names" -days 3650
cat p192-issuer.pem >>p192-intermediate.pem
key aia-issuer.key
sign aia-issuer ca "$intermediate_extensions" -days 3650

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
echo "$version" >"$stamp"
