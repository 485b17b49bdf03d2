#include "text/digits.h"

namespace {

constexpr uint64_t kDecimalBase = 10;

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
