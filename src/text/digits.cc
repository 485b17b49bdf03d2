#include "text/digits.h"

namespace {

constexpr uint64_t kDecimalBase = 10;
constexpr int32_t kFirstLetterDigit = 10;  // the value of hex digit 'a'

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

}  // namespace

const char* readDigits(const char* text, uint64_t most, uint64_t* value) {
    *value = 0;
    if (!isDigit(*text)) {
        return nullptr;
    }
    // Past most the value stays at most + 1: the digits are still read to
    // their end.
    const uint64_t above = most + 1;
    uint64_t number = 0;
    for (; isDigit(*text); ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        const bool fits = digit <= most && number <= (most - digit) / kDecimalBase;
        number = fits ? number * kDecimalBase + digit : above;
    }
    *value = number;
    return text;
}

int32_t hexDigitValue(char ch) {
    if (isDigit(ch)) {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + kFirstLetterDigit;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + kFirstLetterDigit;
    }
    return -1;
}
