#include "text/decimal.h"

namespace {

constexpr uint64_t kDecimalBase = 10;
constexpr uint64_t kLargestPositive = INT64_MAX;

bool isWhiteSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Two's complement reading of the bits, written out so that it does not rest
// on how the compiler converts an out-of-range unsigned value.
int64_t asSigned(uint64_t bits) {
    return bits <= kLargestPositive ? static_cast<int64_t>(bits) : -static_cast<int64_t>(~bits) - 1;
}

}  // namespace

int64_t decimalValue(const char* text) {
    while (isWhiteSpace(*text)) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // Unsigned, so that an overlong number wraps instead of overflowing.
    uint64_t value = 0;
    while (isDigit(*text)) {
        value = value * kDecimalBase + static_cast<uint64_t>(*text - '0');
        ++text;
    }
    return asSigned(negative ? 0 - value : value);
}
