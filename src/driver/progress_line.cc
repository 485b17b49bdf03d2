#include "driver/progress_line.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPercent = 100.0;
constexpr double kHundredths = 100.0;
// Hundredths above this are not exact enough in a double to be trusted.
constexpr double kLargestCached = 4503599627370496.0;  // 2^52
// Far more than the relative error of one multiplication (2^-53).
constexpr double kRelativeMargin = 1e-9;

size_t put(char* out, const char* text) {
    size_t length = strlen(text);
    memcpy(out, text, length);
    return length;
}

size_t putUnsigned(char* out, uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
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
    size_t length = put(out, "Progress: ");
    length += putSigned(out + length, received);
    if (announced != 0) {
        out[length++] = '/';
        length += putSigned(out + length, announced);
        length += put(out + length, " bytes ");
        double share = static_cast<double>(received) / static_cast<double>(announced);
        length += formatPercent(out + length, share * kPercent);
        out[length++] = '%';
    }
    if (elapsedSeconds != 0) {
        out[length++] = ' ';
        length += putUnsigned(out + length, static_cast<uint64_t>(received) / elapsedSeconds);
        length += put(out + length, " cps");
    }
    return length + put(out + length, "\t\t\r");
}

size_t ProgressLine::formatPercent(char* out, double percent) {
    // printf rounds the exact value to hundredths. Every value whose
    // hundredths lie strictly inside (K - 0.5, K + 0.5) prints as K does, so
    // the text is kept while the computed hundredths stay inside that range
    // with a margin for their rounding error.
    double hundredths = percent * kHundredths;
    bool sameSign = std::signbit(percent) == negative;
    if (!(sameSign && hundredths > low && hundredths < high)) {
        percentLength =
            static_cast<size_t>(snprintf(percentText, sizeof percentText, "%.2f", percent));
        negative = std::signbit(percent);
        double margin = std::fabs(hundredths) * kRelativeMargin;
        double nearest = std::floor(hundredths + 0.5);
        low = nearest - 0.5 + margin;
        high = nearest + 0.5 - margin;
        // Too close to a tie to know which way it went, or too large: keep
        // nothing, so the next value is formatted afresh.
        if (!(hundredths > low && hundredths < high) || std::fabs(hundredths) > kLargestCached) {
            low = high = 0;
        }
    }
    memcpy(out, percentText, percentLength);
    return percentLength;
}
