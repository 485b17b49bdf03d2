#include "driver/progress_line.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPercent = 100.0;
constexpr double kHundredths = 100.0;
constexpr uint64_t kDecimalBase = 10;
constexpr uint64_t kPairBase = 100;
// Hundredths above this are not exact enough in a double to be trusted.
constexpr double kLargestCached = 4503599627370496.0;  // 2^52
// Far more than the relative error of one multiplication (2^-53).
constexpr double kRelativeMargin = 1e-9;
constexpr char kPrefix[] = "Progress: ";
constexpr char kBytes[] = " bytes ";
constexpr char kRate[] = " cps";
constexpr char kEnd[] = "\t\t\r";

// "00" to "99", two characters each.
struct DigitPairs {
    char text[2 * kPairBase];
    constexpr DigitPairs() : text() {
        for (uint64_t i = 0; i < kPairBase; ++i) {
            text[2 * i] = static_cast<char>('0' + i / kDecimalBase);
            text[2 * i + 1] = static_cast<char>('0' + i % kDecimalBase);
        }
    }
};
constexpr DigitPairs kDigitPairs;

template <size_t kSize>
size_t put(char* out, const char (&text)[kSize]) {
    memcpy(out, text, kSize - 1);
    return kSize - 1;
}

// Writes the decimal digits of value at out and returns their count. Up to
// kMaxDigits bytes after out are written, those past the digits with bytes
// of no meaning that a later part of the line writes over.
size_t putUnsigned(char* out, uint64_t value) {
    constexpr size_t kMaxDigits = 20;
    char digits[2 * kMaxDigits];
    char* start = digits + kMaxDigits;
    while (value >= kPairBase) {
        const uint64_t rest = value / kPairBase;
        start -= 2;
        memcpy(start, kDigitPairs.text + 2 * (value - rest * kPairBase), 2);
        value = rest;
    }
    if (value >= kDecimalBase) {
        start -= 2;
        memcpy(start, kDigitPairs.text + 2 * value, 2);
    } else {
        *--start = static_cast<char>('0' + value);
    }
    // A copy of a fixed size is a few moves; the bytes after the digits are
    // the array's own.
    memcpy(out, start, kMaxDigits);
    return static_cast<size_t>(digits + kMaxDigits - start);
}

size_t putSigned(char* out, int64_t value) {
    if (value >= 0) {
        return putUnsigned(out, static_cast<uint64_t>(value));
    }
    out[0] = '-';
    return 1 + putUnsigned(out + 1, 0 - static_cast<uint64_t>(value));
}

}  // namespace

size_t ProgressLine::format(char* out, int64_t received, int64_t announced,
                            uint32_t elapsedSeconds) {
    size_t length = put(out, kPrefix);
    length += putSigned(out + length, received);
    if (announced != 0) {
        // lengthShown starts at 0, which is never an announced length here.
        if (announced != lengthShown) {
            lengthText[0] = '/';
            size_t size = 1 + putSigned(lengthText + 1, announced);
            lengthLength = size + put(lengthText + size, kBytes);
            lengthShown = announced;
        }
        memcpy(out + length, lengthText, sizeof lengthText);
        length += lengthLength;
        double share = static_cast<double>(received) / static_cast<double>(announced);
        length += formatPercent(out + length, share * kPercent);
        out[length++] = '%';
    }
    if (elapsedSeconds != 0) {
        out[length++] = ' ';
        length += putUnsigned(out + length, static_cast<uint64_t>(received) / elapsedSeconds);
        length += put(out + length, kRate);
    }
    return length + put(out + length, kEnd);
}

size_t ProgressLine::formatPercent(char* out, double percent) {
    // printf rounds the exact value to hundredths. Every value whose
    // hundredths lie strictly inside (K - 0.5, K + 0.5) prints as K does, so
    // the text is kept while the computed hundredths stay inside that range
    // with a margin for their rounding error; a new K safely inside its range
    // is written out here, and only a value too close to a tie, or too
    // large, goes to printf.
    double hundredths = percent * kHundredths;
    bool sameSign = std::signbit(percent) == negative;
    if (!(sameSign && hundredths > low && hundredths < high)) {
        negative = std::signbit(percent);
        double margin = std::fabs(hundredths) * kRelativeMargin;
        double nearest = std::floor(hundredths + 0.5);
        low = nearest - 0.5 + margin;
        high = nearest + 0.5 - margin;
        if (hundredths > low && hundredths < high && std::fabs(hundredths) <= kLargestCached) {
            const uint64_t whole = static_cast<uint64_t>(std::fabs(nearest));
            size_t length = 0;
            if (negative) {
                percentText[length++] = '-';
            }
            length += putUnsigned(percentText + length, whole / kPairBase);
            percentText[length++] = '.';
            memcpy(percentText + length, kDigitPairs.text + 2 * (whole % kPairBase), 2);
            percentLength = length + 2;
        } else {
            percentLength =
                static_cast<size_t>(snprintf(percentText, sizeof percentText, "%.2f", percent));
            // Too close to a tie to know which way it went, or too large:
            // keep nothing, so the next value is formatted afresh.
            low = high = 0;
        }
    }
    memcpy(out, percentText, kMaxPercentLength);
    return percentLength;
}
