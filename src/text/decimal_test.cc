/*
 * Runs decimalValue over a table of texts with expected 64-bit results, then checks that cutting
 * the result to 32 bits matches a reading done in 32 bits.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Decimal, ReadsLikeTheCLibraryButWraps) {
    static const struct {
        const char* text;
        int64_t expected;
        const char* note;
    } kRows[] = {
        {"", 0, "empty"},
        {"abc", 0, "no digits"},
        {" 81", 81, "leading space"},
        {"\t\n\v\f\r +7", 7, "all six white-space bytes, then plus"},
        {"81x", 81, "stops at a letter"},
        {"-1", -1, "minus"},
        {"1:2", 1, "stops at a colon"},
        {"65616", 65616, "above 16 bits"},
        {"5000000000", 5000000000, "above 32 bits"},
        {"9223372036854775807", INT64_MAX, "largest 64-bit"},
        {"-9223372036854775808", INT64_MIN, "smallest 64-bit"},
        {"18446744073709551617", 1, "20 digits wrap modulo 2^64"},
        {"- 5", 0, "space after the sign"},
        {"+-5", 0, "one sign only"},
        {"\xA0"
         "5",
         0, "0xA0 is not white space"},
        {"12\xE9"
         "3",
         12, "a high byte stops the digits"},
    };
    for (const auto& row : kRows) {
        // Attaches the row's note to a failure, which otherwise would not tell which row it came
        // from.
        SCOPED_TRACE(row.note);
        EXPECT_EQ(decimalValue(row.text), row.expected);
    }
}

TEST(Decimal, LowThirtyTwoBitsMatchAThirtyTwoBitReading) {
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(decimalValue("4294967297"))), 1);
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(decimalValue("2147483648"))), INT32_MIN);
    // Modulo 2^64 the value is 2^64 - 2^32 + 1, whose low 32 bits are 1, just as -(2^32 - 1) is 1
    // modulo 2^32.
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(decimalValue("-4294967295"))), 1);
}

}  // namespace
