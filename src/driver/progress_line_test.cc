/*
 * Compares ProgressLine::format byte for byte with text built by snprintf, and replays short
 * sequences of clock times through RedrawPacing. The line tests differ in how long the object
 * lives: a new one for each row checks the formatting alone, while one kept over many calls checks
 * that its stored length and percentage texts are replaced in time.
 */
#include "driver/progress_line.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// What printf makes of the same values.
std::string printed(int64_t received, int64_t announced, uint32_t elapsed) {
    char text[256];
    int length = snprintf(text, sizeof text, "Progress: %" PRId64, received);
    if (announced != 0) {
        // Dividing first and multiplying by 100 afterwards is the order format uses. Another order
        // could round to a neighbouring double and print a different last digit near a tie.
        length += snprintf(text + length, sizeof text - static_cast<size_t>(length),
                           "/%" PRId64 " bytes %.2f%%", announced,
                           static_cast<double>(received) / static_cast<double>(announced) * 100.0);
    }
    if (elapsed != 0) {
        length += snprintf(text + length, sizeof text - static_cast<size_t>(length),
                           " %" PRIu64 " cps", static_cast<uint64_t>(received) / elapsed);
    }
    return std::string(text, static_cast<size_t>(length)) + "\t\t\r";
}

std::string formatted(ProgressLine& line, int64_t received, int64_t announced, uint32_t elapsed) {
    // Must hold kMaxLength bytes, not just the line, because format may write past the count it
    // returns. It adds no NUL either, so the string is built from that count.
    char text[ProgressLine::kMaxLength];
    return std::string(text, line.format(text, received, announced, elapsed));
}

TEST(ProgressLine, ReadsAsPrintfWouldWriteIt) {
    struct Row {
        int64_t received;
        int64_t announced;
        uint32_t elapsed;
    };
    // Two rows reach special paths. 1 of 800 is about 12.5 hundredths, within the margin of a tie,
    // so format leaves it to snprintf. 0 of -7 is a negative zero, whose sign bit alone gives the
    // '-' of "-0.00".
    static const Row rows[] = {
        {256, 1000, 0},        // 25.60%
        {1000, 1000, 0},       // 100.00%
        {768, 1000, 2},        // with a rate
        {256, 0, 0},           // no length: the count alone
        {512, 0, 7},           // the rate without a length
        {1, 800, 0},           // 0.125: a tie that printf settles
        {1, 8, 0},             // 12.5
        {3, 8, 0},             // 37.5
        {1, 3, 0},             // 33.33
        {2, 3, 0},             // 66.67
        {5, -7, 0},            // a negative length
        {0, -7, 0},            // -0.00
        {300, 5000000000, 1},  // 64-bit counts
        {INT64_MAX, 1, 1},     // the longest percentage
        {INT64_MAX, INT64_MIN, 1},
        {0, INT64_MAX, UINT32_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.received) + " of " + std::to_string(row.announced));
        ProgressLine line;
        EXPECT_EQ(printed(row.received, row.announced, row.elapsed),
                  formatted(line, row.received, row.announced, row.elapsed));
    }
}

// One line object lives through a whole transfer and keeps its percentage
// text while the rounded value cannot have changed: every print of a run
// must still read exactly as printf would write it.
TEST(ProgressLine, KeptPercentageNeverGoesStale) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937_64 random(20261222);
    for (int64_t announced : {int64_t{1000}, int64_t{800}, int64_t{3} << 20, int64_t{12345678},
                              int64_t{5000000000}, int64_t{-4096}}) {
        SCOPED_TRACE(announced);
        ProgressLine line;
        // One hundredth of a percent is announced / 10000 bytes, and a step is about half of that
        // at most for the large lengths, so neighbouring prints often share a percentage and use
        // the kept text. For 12345678 the step is 618; for 1000 it is 1, which visits every count.
        int64_t step = announced > 0 ? 1 + announced / 20000 : 1;
        // Runs a little past the length to cover percentages above 100. A negative length has no
        // end to reach, so it gets a fixed range: 30000 of -4096 is about -732%.
        int64_t end = announced > 0 ? announced + 3 * step : 30000;
        for (int64_t received = 0; received <= end; received += 1 + random() % step) {
            ASSERT_EQ(printed(received, announced, 0), formatted(line, received, announced, 0))
                << "at " << received;
        }
    }
    // Here the length changes from call to call on one object, so a kept length text or percentage
    // range from an earlier pair must not leak into the next.
    ProgressLine line;
    for (int i = 0; i < 200000; ++i) {
        // The random shift of 0 to 63 bits spreads the values over all magnitudes. An unshifted
        // value with its top bit set becomes negative, so signs vary too.
        int64_t announced = static_cast<int64_t>(random() >> (random() % 64));
        int64_t received = static_cast<int64_t>(random() >> (random() % 64));
        if (announced == 0) {
            continue;
        }
        ASSERT_EQ(printed(received, announced, 3), formatted(line, received, announced, 3))
            << received << " of " << announced;
    }
}

// A terminal's redraws: the first point, then one a tenth of a second at
// most, the announced length's whenever it comes.
TEST(RedrawPacing, DrawsTheFirstPointTheLengthAndOneATenthOfASecond) {
    struct Point {
        uint64_t nowMs;
        bool atLength;
        bool drawn;
    };
    // In the last row the first point comes at time 0, equal to the initial lastMs. It is drawn
    // only because drawnAny is still false; the elapsed time alone would pass it over.
    const struct {
        std::vector<Point> points;
        const char* note;
    } rows[] = {
        {{{5000, false, true}}, "the first point"},
        {{{5000, false, true}, {5001, false, false}, {5099, false, false}, {5100, false, true}},
         "then the next one a tenth of a second after it"},
        {{{5000, false, true},
          {5050, false, false},
          {5140, false, true},
          {5200, false, false},
          {5240, false, true}},
         "counted from the last one drawn, not from the ones passed over"},
        {{{5000, false, true}, {5010, true, true}, {5020, false, false}, {5110, false, true}},
         "the length's always, and it counts as drawn"},
        {{{0, false, true}, {0, false, false}, {99, false, false}, {100, false, true}},
         "a clock at 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The pacing remembers its last drawn point, so each row needs a new one and its points
        // must be given in clock order.
        RedrawPacing pacing;
        for (const Point& point : row.points) {
            EXPECT_EQ(point.drawn, pacing.draw(point.nowMs, point.atLength)) << point.nowMs;
        }
    }
}

}  // namespace
