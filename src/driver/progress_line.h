// The progress line of the body copy, rewritten in place on the console:
//   "Progress: 768/1000 bytes 76.80% 384 cps\t\t\r"
#pragma once

#include <cstddef>
#include <cstdint>

class ProgressLine {
public:
    // Longer than the longest line: three numbers of up to 20 characters and
    // a percentage below 100 * 2^63, which has at most 22 digits before its point.
    static constexpr size_t kMaxLength = 128;

    // Writes into out, without a NUL, the bytes that
    //   printf("Progress: %lld", received);
    //   announced != 0:   printf("/%lld bytes %.2f%%", announced, received / announced * 100);
    //   elapsedSeconds:   printf(" %llu cps", received / elapsedSeconds);
    //   printf("\t\t\r");
    // would print, and returns their count. The percentage is the only part
    // that needs printf's rounding; it is formatted again only when its
    // rounded value can have changed, since this runs every 256 bytes.
    size_t format(char* out, int64_t received, int64_t announced, uint32_t elapsedSeconds);

private:
    size_t formatPercent(char* out, double percent);

    // The last percentage text, and the open range of percentages (times
    // 100) known to round to it, with the sign it was made for.
    char percentText[kMaxLength];
    size_t percentLength = 0;
    double low = 0;
    double high = 0;
    bool negative = false;
};
