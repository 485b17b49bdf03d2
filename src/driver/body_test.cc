/*
 * Runs parseHexCount over a table of texts, expecting the value of the leading hex digits, 0 when
 * there are none, and -1 past INT64_MAX.
 */
#include "driver/body.h"

#include <gtest/gtest.h>

namespace {

TEST(ChunkSize, LeadingHexDigitsUpToTheLargestSigned64BitValue) {
    struct Row {
        const char* text;
        int64_t value;
    };
    // "0x10" gives 0 because reading stops at the x; "10000000000000004" is 2^64 + 4, which 64-bit
    // wraparound would turn into 4.
    static const Row rows[] = {
        {"", 0},
        {"5", 5},
        {"1A;name=value", 26},
        {"1a", 26},
        {"fF\r", 255},
        {" 5", 0},
        {"0x10", 0},
        {"-5", 0},
        {"g1", 0},
        {"1\xE9", 1},
        {"7fffffff", 0x7fffffff},
        {"80000000", 2147483648LL},
        {"123456789abcdef0", 0x123456789abcdef0LL},
        {"7fffffffffffffff", INT64_MAX},
        {"00000000000000007fffffffffffffff;x", INT64_MAX},  // leading zeros do not count
        // Past the largest value: -1, never the low digits wrapped around.
        {"8000000000000000", -1},
        {"ffffffffffffffff", -1},
        {"10000000000000000", -1},
        {"10000000000000004", -1},
        {"1123456789abcdef0", -1},
        {"7fffffffffffffff0", -1},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing row, each named by its
    // trace.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.value, parseHexCount(row.text));
    }
}

}  // namespace
