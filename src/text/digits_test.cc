/*
 * Table tests for the digit readers: readDigits is checked for its value and for where it stops,
 * hexDigitValue for its result on single bytes. readCount is not called here.
 */
#include "text/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Decimal, ReadsAllTheDigitsAndStopsAboveTheMost) {
    static const struct {
        const char* text;
        uint64_t most;
        uint64_t value;
        const char* rest;  // what follows the digits; null for no digit
        const char* note;
    } kRows[] = {
        {"8080/x", 65535, 8080, "/x", "digits, then the rest"},
        {"0", 65535, 0, "", "zero"},
        {"00080", 65535, 80, "", "leading zeros"},
        {"65535", 65535, 65535, "", "the most itself"},
        {"65536", 65535, 65536, "", "one above the most"},
        {"4295032831", 65535, 65536, "", "2^32 + 65535 does not wrap to 65535"},
        {"000000000000000000000000001", 65535, 1, "", "more zeros than any number has digits"},
        {"9223372036854775807", INT64_MAX, INT64_MAX, "", "2^63 - 1, the most"},
        {"9223372036854775808", INT64_MAX, 9223372036854775808u, "", "2^63"},
        {"18446744073709551621", INT64_MAX, 9223372036854775808u, "",
         "20 digits that would wrap to 5"},
        {"99999999999999999999999-", INT64_MAX, 9223372036854775808u, "-", "far above, then more"},
        {"7", 5, 6, "", "a single digit above a small most"},
        {"12\xE9", 65535, 12, "\xE9", "a high byte ends the digits"},
        {"", 65535, 0, nullptr, "empty"},
        {"+5", 65535, 0, nullptr, "a sign"},
        {" 5", 65535, 0, nullptr, "a space first"},
        {"x1", 65535, 0, nullptr, "a letter first"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.note);
        // Starts at a value that the rows without digits do not expect, so they pass only if
        // readDigits itself writes the 0.
        uint64_t value = 1;
        const char* end = readDigits(row.text, row.most, &value);
        EXPECT_EQ(value, row.value);
        if (row.rest == nullptr) {
            EXPECT_EQ(end, nullptr);
        } else {
            // ASSERT rather than EXPECT: it leaves the test at once on null, before std::string
            // would be built from a null pointer.
            ASSERT_NE(end, nullptr);
            EXPECT_EQ(std::string(end), row.rest);
        }
    }
}

// The -1 rows include the direct neighbours of the three ranges: '/' and ':' around the digits,
// '`' and 'g' around the lower-case letters, '@' and 'G' around the upper-case ones. An off-by-one
// in a range bound would show up there.
TEST(HexDigit, ValuesOfBothCasesAndNoneForTheBytesAround) {
    static const struct {
        char ch;
        int32_t value;
    } kRows[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},    {':', -1},
        {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\0', -1}, {'\xE1', -1},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(1, row.ch));
        EXPECT_EQ(hexDigitValue(row.ch), row.value);
    }
}

}  // namespace
