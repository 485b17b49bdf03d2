// Digits to numbers: decimal digits to an integer without overflow, and the
// value of one hex digit.
#pragma once

#include <cstdint>

// Reads the decimal digits that begin at `text`, all of them, into *value:
// their number, or most + 1 when that is larger (most below 2^64 - 1), so
// that no count of digits overflows. Returns the position after the digits,
// or null when `text` does not begin with one (*value is then 0).
//   "8080/x", most 65535 -> 8080, at "/x"   "65536", most 65535 -> 65536
//   "007" -> 7   "+5", "", " 5" -> null
const char* readDigits(const char* text, uint64_t most, uint64_t* value);

// readDigits for a byte count or position: the value of the digits that
// begin at `text`, up to 2^63 - 1, into *number. Returns the position after
// the digits, or null when `text` does not begin with one or their value is
// larger (*number is then left as it was).
//   "206-" -> 206, at "-"   "9223372036854775808" -> null
const char* readCount(const char* text, int64_t* number);

// Whether ch is a decimal digit, '0' to '9'.
inline bool isDecimalDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The value of one hex digit, either case; -1 for any other byte.
//   '7' -> 7   'a', 'A' -> 10   'f', 'F' -> 15   'g', ' ', '\0' -> -1
// Inline: a chunked body's framing reads every size character through it.
inline int32_t hexDigitValue(char ch) {
    constexpr int32_t kFirstLetterDigit = 10;  // the value of hex digit 'a'
    if (ch >= '0' && ch <= '9') {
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
