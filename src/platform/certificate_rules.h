// The rules that a TLS stack's own check of a server's certificate applies
// where the stack does not apply them itself (tls_schannel.cc): the name
// match of RFC 9525 and the minimum strength of keys and signatures that
// OpenSSL's security level 2 sets on the POSIX side. Pure functions of the
// certificate's fields, so that the tests prove them on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Whether the DNS name entry `pattern` (patternLength bytes, from a
// certificate's subjectAltName) names `host`, a host name without a trailing
// dot (RFC 9525, section 6.3): the same name, ASCII letter case ignored; or a
// wildcard "*." that stands for the whole leftmost label of host, with at
// least two labels after it, which are host's. "*.example.test" names
// "a.example.test" but neither "example.test" nor "a.b.example.test"; "*.test",
// "f*.example.test", "a.*.test", "*" and "*.*.test" name nothing. An entry that
// holds a NUL byte names nothing.
bool dnsNameMatches(const char* pattern, size_t patternLength, const char* host);

// Whether a certificate's public key of the algorithm with the object
// identifier keyAlgorithm (dotted, as "1.2.840.113549.1.1.1") and `bits` bits
// is strong enough: RSA, DSA and DH keys of 2048 bits at least, elliptic
// curves of 224 at least; other algorithms (Ed25519, Ed448) always are.
bool keyStrongEnough(const char* keyAlgorithm, uint32_t bits);

// Whether a certificate's signature algorithm (its dotted object identifier)
// is strong enough: not one over MD2, MD4, MD5 or SHA-1.
bool signatureStrongEnough(const char* signatureAlgorithm);

}  // namespace platform
