/*
 * Reads a run of decimal digits with a ceiling that replaces overflow, and builds a signed 64-bit
 * reader on top of it.
 */
#include "text/digits.h"

namespace {

constexpr uint64_t kDecimalBase = 10;

}  // namespace

const char* readDigits(const char* text, uint64_t most, uint64_t* value) {
    *value = 0;
    if (!isDecimalDigit(*text)) {
        return nullptr;
    }
    // Past most the value stays at most + 1: the digits are still read to
    // their end.
    const uint64_t above = most + 1;
    uint64_t number = 0;
    for (; isDecimalDigit(*text); ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // The division keeps the test itself from overflowing: with most 65535, number 6553 and
        // digit 6, the limit is 65529 / 10 = 6552, so 65536 does not fit. Checking digit <= most
        // first keeps the subtraction from wrapping when most is a single digit.
        const bool fits = digit <= most && number <= (most - digit) / kDecimalBase;
        number = fits ? number * kDecimalBase + digit : above;
    }
    *value = number;
    return text;
}

const char* readCount(const char* text, int64_t* number) {
    uint64_t value = 0;
    text = readDigits(text, INT64_MAX, &value);
    if (text == nullptr || value > INT64_MAX) {
        return nullptr;
    }
    *number = static_cast<int64_t>(value);
    return text;
}
