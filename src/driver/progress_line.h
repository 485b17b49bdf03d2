// The progress line of the body copy, rewritten in place on the console:
//   "Progress: 768/1000 bytes 76.80% 384 cps\t\t\r"
// and how often a terminal redraws it.
#pragma once

#include <cstddef>
#include <cstdint>

class ProgressLine {
public:
    // Longer than the longest line and what format writes past it: three
    // numbers of up to 20 characters and a percentage below 100 * 2^63,
    // which has at most 22 digits before its point.
    static constexpr size_t kMaxLength = 128;

    // Writes into out, without a NUL, the bytes that
    //   printf("Progress: %lld", received);
    //   announced != 0:   printf("/%lld bytes %.2f%%", announced, received / announced * 100);
    //   elapsedSeconds:   printf(" %llu cps", received / elapsedSeconds);
    //   printf("\t\t\r");
    // would print, and returns their count. It may write bytes of no meaning
    // after them, up to out + kMaxLength. Since this runs every 256 bytes,
    // the pieces that seldom change are kept: the length's text, and the
    // percentage's while its rounded value cannot have changed; only a
    // percentage too close to a tie of printf's rounding is left to printf.
    size_t format(char* out, int64_t received, int64_t announced, uint32_t elapsedSeconds);

private:
    // "-" and 21 digits, the point and two: the longest a percentage is
    // written without printf, and room to copy it whole.
    static constexpr size_t kMaxPercentLength = 32;

    size_t formatPercent(char* out, double percent);

    // The last percentage text, and the open range of percentages (times
    // 100) known to round to it, with the sign it was made for.
    char percentText[kMaxLength];
    size_t percentLength = 0;
    double low = 0;
    double high = 0;
    bool negative = false;
    // "/" announced " bytes ", for the last announced length.
    char lengthText[32];
    size_t lengthLength = 0;
    int64_t lengthShown = 0;  // 0 until the first length is written
};

// Which progress points a terminal draws: the first, the announced length's,
// and any other once kIntervalMs have passed since the last one drawn, so
// that the screen is redrawn about ten times a second at most however fast
// the body comes.
class RedrawPacing {
public:
    static constexpr uint64_t kIntervalMs = 100;

    // Whether the point reached at nowMs (a clock that never goes back) is
    // drawn; one that is counts as the last drawn.
    bool draw(uint64_t nowMs, bool atLength) {
        if (drawnAny && !atLength && nowMs - lastMs < kIntervalMs) {
            return false;
        }
        drawnAny = true;
        lastMs = nowMs;
        return true;
    }

private:
    bool drawnAny = false;
    uint64_t lastMs = 0;
};
