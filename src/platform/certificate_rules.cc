#include "platform/certificate_rules.h"

#include <cstring>

namespace {

constexpr uint32_t kLeastFiniteFieldBits = 2048;
constexpr uint32_t kLeastCurveBits = 224;

// The keys whose strength is their modulus or field size.
const char* const kFiniteFieldKeys[] = {
    "1.2.840.113549.1.1.1",   // RSA
    "1.2.840.113549.1.1.10",  // RSASSA-PSS
    "1.2.840.10040.4.1",      // DSA
    "1.2.840.10046.2.1",      // DH (X9.42)
    "1.2.840.113549.1.3.1",   // DH (PKCS #3)
};
const char kCurveKey[] = "1.2.840.10045.2.1";

// Signatures over digests with known collisions.
const char* const kWeakSignatures[] = {
    "1.2.840.113549.1.1.2",  // MD2 with RSA
    "1.2.840.113549.1.1.3",  // MD4 with RSA
    "1.2.840.113549.1.1.4",  // MD5 with RSA
    "1.2.840.113549.1.1.5",  // SHA-1 with RSA
    "1.3.14.3.2.3",          // MD5 with RSA (OIW)
    "1.3.14.3.2.29",         // SHA-1 with RSA (OIW)
    "1.3.14.3.2.13",         // DSA with SHA-1 (OIW)
    "1.3.14.3.2.27",         // DSA with SHA-1 (OIW)
    "1.2.840.10040.4.3",     // DSA with SHA-1
    "1.2.840.10045.4.1",     // ECDSA with SHA-1
};

template <size_t count>
bool listed(const char* const (&list)[count], const char* identifier) {
    for (const char* entry : list) {
        if (std::strcmp(entry, identifier) == 0) {
            return true;
        }
    }
    return false;
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameText(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (lowered(a[i]) != lowered(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace platform {

bool dnsNameMatches(const char* pattern, size_t patternLength, const char* host) {
    if (std::memchr(pattern, '\0', patternLength) != nullptr) {
        return false;
    }
    const size_t hostLength = std::strlen(host);
    if (std::memchr(pattern, '*', patternLength) == nullptr) {
        return hostLength != 0 && patternLength == hostLength &&
               sameText(pattern, host, hostLength);
    }
    // "*." then at least two labels, and no other '*'.
    if (patternLength < 2 || pattern[0] != '*' || pattern[1] != '.') {
        return false;
    }
    const char* rest = pattern + 1;  // from its '.'
    const size_t restLength = patternLength - 1;
    const void* secondDot = std::memchr(rest + 1, '.', restLength - 1);
    if (std::memchr(rest, '*', restLength) != nullptr || secondDot == nullptr || rest[1] == '.' ||
        rest[restLength - 1] == '.') {
        return false;
    }
    // The wildcard takes host's first label, which may not be empty.
    const char* hostRest = std::strchr(host, '.');
    return hostRest != nullptr && hostRest != host &&
           static_cast<size_t>(host + hostLength - hostRest) == restLength &&
           sameText(rest, hostRest, restLength);
}

bool keyStrongEnough(const char* keyAlgorithm, uint32_t bits) {
    if (listed(kFiniteFieldKeys, keyAlgorithm)) {
        return bits >= kLeastFiniteFieldBits;
    }
    if (std::strcmp(keyAlgorithm, kCurveKey) == 0) {
        return bits >= kLeastCurveBits;
    }
    return true;
}

bool signatureStrongEnough(const char* signatureAlgorithm) {
    return !listed(kWeakSignatures, signatureAlgorithm);
}

}  // namespace platform
