/*
 * Checks encodeBase64 with fixed input and output pairs, then by rules that hold for any length:
 * padding, output size and the order of groups. Inputs reach it through encoded() as C strings, so
 * none can contain a NUL byte. The table tests put each row's note in the failure trace.
 */
#include "net/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Base64 is case-sensitive while Estring's == is not, so results are compared
// as exact bytes.
std::string encoded(const char* input) {
    // The returned std::string copies the characters before the temporary Estring is destroyed.
    return encodeBase64(Estring(input)).text;
}

struct EncodeCase {
    const char* input;
    const char* expected;
    const char* note;
};

static const EncodeCase kEncodeCases[] = {
    {"", "", "RFC 4648 vector: empty"},
    {"f", "Zg==", "RFC 4648 vector: one byte"},
    {"fo", "Zm8=", "RFC 4648 vector: two bytes"},
    {"foo", "Zm9v", "RFC 4648 vector: three bytes"},
    {"foob", "Zm9vYg==", "RFC 4648 vector: four bytes"},
    {"fooba", "Zm9vYmE=", "RFC 4648 vector: five bytes"},
    {"foobar", "Zm9vYmFy", "RFC 4648 vector: six bytes"},
    {"\xff\xfe\xfd", "//79", "high bytes reach '+' and '/' unsigned"},
    {"\xe9", "6Q==", "one high byte"},
    {"\x80\x80", "gIA=", "two bytes with only the top bit set"},
    {"\xfb\xef\xbe", "++++", "every group 62"},
    {"Aladdin:open sesame", "QWgmTVQrizupeAZnTFYvy4DjXS==", "user:password"},
    {"Ren\xe9:p\xe4ss", "UmVu6Tpw5HNz", "user:password with Latin-1 letters"},
    {"user@example.com:pw", "dXNlckBleGFtcGxlLmNvbTpwdw==", "'@' inside is encoded with it"},
    {"anonymous", "YW5vbnltb3Vz", "no ':' adds none"},
    {"a%20b:c", "YSUyMGI6Yw==", "percent escape encoded as typed"},
};

TEST(Base64, EncodesBytesAsRfc4648Section4) {
    for (const EncodeCase& row : kEncodeCases) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(encoded(row.input), row.expected);
    }
}

struct PadCase {
    const char* input;
    uint32_t pads;
    const char* note;
};

// The filler is 'z' because a hex escape takes in every hex digit after it; a letter such as 'a'
// would become part of "\xe9".
static const PadCase kPadCases[] = {
    {"\xe9", 2, "OneByteGetsTwoPads"},
    {"\xe9z", 1, "TwoBytesGetOnePad"},
    {"\xe9zz", 0, "ThreeBytesGetNoPad"},
    {"\xe9zzz", 2, "remainder 1 after a whole group"},
    {"\xe9zzzz", 1, "remainder 2 after a whole group"},
};

TEST(Base64, PadsTheLastGroupToFourCharacters) {
    for (const PadCase& row : kPadCases) {
        SCOPED_TRACE(row.note);
        const std::string result = encoded(row.input);
        // ASSERT ends the whole test at the first row of uneven length, while the EXPECTs below
        // let later rows run.
        ASSERT_EQ(result.size() % 4, 0u) << result;
        const size_t firstPad = result.find('=');
        // Counts everything from the first '=' to the end, so the check below must show that
        // nothing else follows it.
        const size_t pads = firstPad == std::string::npos ? 0 : result.size() - firstPad;
        EXPECT_EQ(pads, row.pads) << result;
        EXPECT_EQ(
            result.find_first_not_of('=', firstPad == std::string::npos ? result.size() : firstPad),
            std::string::npos)
            << "padding only at the end: " << result;
    }
}

TEST(Base64, LengthIsFourPerStartedGroupAcrossStoreGrowth) {
    // Up to and past the 20 characters the result starts with room for, and
    // across several growths of its store.
    constexpr uint32_t kMaxInput = 100;
    static const char kBytes[] = "\xff\xfe\xfd";
    static const char* const kTails[] = {"", "/w==", "//4="};  // after n % 3 bytes
    std::string input;
    std::string wholeGroups;
    for (uint32_t n = 0; n <= kMaxInput; ++n) {
        SCOPED_TRACE(n);
        const std::string result = encoded(input.c_str());
        // Adding 2 before dividing rounds up: 4 bytes give 6 / 3 = 2 groups, so 8 characters.
        EXPECT_EQ(result.size(), 4 * ((n + 2) / 3));
        EXPECT_EQ(result, wholeGroups + kTails[n % 3]);
        // Appended after the checks, so input holds exactly n bytes when encoded; wholeGroups
        // grows once a third byte completes a group.
        input += kBytes[n % 3];
        if (n % 3 == 2) {
            wholeGroups += "//79";
        }
    }
}

TEST(Base64, LongInputRepeatsItsGroups) {
    constexpr uint32_t kGroups = 400;
    std::string input;
    std::string expected;
    for (uint32_t i = 0; i < kGroups; ++i) {
        input += "\xff\xfe\xfd";
        expected += "//79";
    }
    // One byte past the 400 groups makes 1201 bytes, so padding must appear only after 1600
    // unpadded characters.
    input += "\xe9";
    expected += "6Q==";
    EXPECT_EQ(encoded(input.c_str()), expected);
}

}  // namespace
