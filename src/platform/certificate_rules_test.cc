/*
 * Checks the certificate rules by running tables of inputs and expected answers through them: one
 * table for host names, one for key sizes and one for signature algorithms. Each loop attaches a
 * trace to its row, so a failure tells which row broke, and EXPECT_EQ lets the remaining rows run.
 * The rows share no state, so their order does not matter and a new case needs only a new row.
 */
#include "platform/certificate_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A pattern without '*' must equal the host in length and text; one with '*' is compared from its
// first dot on. For "*.example.test" that leaves ".example.test", 13 bytes: "a.example.test"
// leaves the same 13 after its first label, while "a.b.example.test" leaves 15 and fails on
// length.
TEST(CertificateRules, DnsNameMatchesOnlyWholeNamesAndLeftmostWildcards) {
    const struct {
        // A std::string, since an entry may hold a NUL byte. As a plain C string, "local\0host"
        // would end at "local" and match the host of its row.
        std::string pattern;
        const char* host;
        bool matches;
        const char* note;
    } rows[] = {
        {"localhost", "localhost", true, "the same name"},
        {"LocalHost", "lOCALHOST", true, "letter case ignored"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example", true, "an A-label as any other"},
        {"example.test", "a.example.test", false, "a name names no subdomain"},
        {"a.example.test", "example.test", false, "nor its parent"},
        {"localhost.", "localhost", false, "an entry with a dot at its end"},
        {"", "", false, "an empty entry"},
        {"\xc3\xa9.test", "\xc3\xa9.test", true, "bytes above 0x7f compare as bytes"},
        {"\xc3\xa9.test", "\xc3\x89.test", false, "and are not folded"},
        {"*.example.test", "a.example.test", true, "the leftmost label"},
        {"*.EXAMPLE.test", "www.example.TEST", true, "a wildcard, letter case ignored"},
        {"*.example.test", "example.test", false, "the wildcard takes a label, never none"},
        {"*.example.test", ".example.test", false, "nor an empty one"},
        {"*.example.test", "a.b.example.test", false, "only one label"},
        {"*.test", "example.test", false, "two labels after the wildcard at least"},
        {"*", "localhost", false, "a wildcard alone"},
        {"*.", "a.", false, "a wildcard and a dot"},
        {"f*.example.test", "foo.example.test", false, "part of a label"},
        {"*o.example.test", "foo.example.test", false, "the other part of a label"},
        {"a.*.test", "a.b.test", false, "not the leftmost label"},
        {"*.*.test", "a.b.test", false, "two wildcards"},
        {"*.example.*", "a.example.test", false, "a wildcard further on"},
        {"*..test", "a..test", false, "an empty label after the wildcard"},
        {std::string("local\0host", 10), "local", false, "an entry with a NUL byte"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.matches,
                  platform::dnsNameMatches(row.pattern.data(), row.pattern.size(), row.host));
    }
}

// Sizes on both sides of a limit pin the comparison: RSA passes at 2048 bits and fails at 2047.
TEST(CertificateRules, WeakKeysAndSignaturesFail) {
    const struct {
        const char* algorithm;
        uint32_t bits;
        bool strong;
    } keys[] = {
        {"1.2.840.113549.1.1.1", 2048, true},  {"1.2.840.113549.1.1.1", 2047, false},
        {"1.2.840.113549.1.1.1", 1024, false}, {"1.2.840.113549.1.1.10", 1024, false},
        {"1.2.840.10040.4.1", 1024, false},    {"1.2.840.10040.4.1", 3072, true},
        {"1.2.840.10046.2.1", 1024, false},    {"1.2.840.113549.1.3.1", 2047, false},
        {"1.2.840.10045.2.1", 224, true},      {"1.2.840.10045.2.1", 192, false},
        {"1.2.840.10045.2.1", 256, true},      {"1.3.101.112", 256, true},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(std::string(key.algorithm) + " of " + std::to_string(key.bits) + " bits");
        EXPECT_EQ(key.strong, platform::keyStrongEnough(key.algorithm, key.bits));
    }
    // Only listed identifiers are refused, so an unknown one passes. RSASSA-PSS passes here but
    // fails above as a 1024-bit key, because the two functions consult separate lists.
    const struct {
        const char* algorithm;
        bool strong;
    } signatures[] = {
        {"1.2.840.113549.1.1.11", true},  // SHA-256 with RSA
        {"1.2.840.113549.1.1.12", true},  // SHA-384 with RSA
        {"1.2.840.113549.1.1.10", true},  // RSASSA-PSS
        {"1.2.840.10045.4.3.2", true},    // ECDSA with SHA-256
        {"1.3.101.112", true},            // Ed25519
        {"1.2.840.113549.1.1.5", false},  // SHA-1 with RSA
        {"1.2.840.113549.1.1.4", false},  // MD5 with RSA
        {"1.2.840.113549.1.1.2", false},  // MD2 with RSA
        {"1.3.14.3.2.29", false},         // SHA-1 with RSA (OIW)
        {"1.2.840.10045.4.1", false},     // ECDSA with SHA-1
        {"1.2.840.10040.4.3", false},     // DSA with SHA-1
    };
    for (const auto& signature : signatures) {
        SCOPED_TRACE(signature.algorithm);
        EXPECT_EQ(signature.strong, platform::signatureStrongEnough(signature.algorithm));
    }
}

}  // namespace
