/*
 * Checks readHttpDate against a table of texts, each with the seconds it must give or -1 for a
 * refusal. Accepted dates start at 0, the first second of 1970, so -1 cannot be mistaken for a
 * time. The rows cover the three forms and the edges of each range.
 */
#include "text/http_date.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(HttpDate, ReadsTheThreeFormsAndRefusesAnythingElse) {
    // The expected seconds can be checked against each other: 16 Nov 1994 is 864000 above 6 Nov,
    // ten days of 86400. The leap second row, 1835481600, is exactly 21244 days, the midnight that
    // begins 1 March 2028.
    static const struct {
        const char* text;
        int64_t seconds;  // -1: refused
        const char* note;
    } kRows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777, "the preferred form"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777, "the obsolete form with a long weekday"},
        {"Sun Nov  6 08:49:37 1994", 784111777, "asctime, a day of one digit"},
        {"Thu Nov 16 08:49:37 1994", 784975777, "asctime, a day of two digits"},
        {"sun, 06 NOV 1994 08:49:37 gmt", 784111777, "names in any case"},
        {"Sun, 06 Nov 1994 08:49:37 GMT \t", 784111777, "white space after it"},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0, "the first second"},
        {"Wednesday, 01-Jan-20 00:00:00 GMT", 1577836800, "a two-digit year below 70"},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0, "a two-digit year of 70"},
        {"Tue, 29 Feb 2028 23:59:60 GMT", 1835481600, "a leap day and a leap second"},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799, "the last year of four digits"},
        {"Wed, 29 Feb 2100 00:00:00 GMT", -1, "a century that is no leap year"},
        {"Sun, 31 Apr 1994 08:49:37 GMT", -1, "a day the month does not have"},
        {"Sun, 00 Nov 1994 08:49:37 GMT", -1, "day zero"},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1, "hour 24"},
        {"Sun, 06 Nov 1994 08:60:00 GMT", -1, "minute 60"},
        {"Sun, 06 Nov 1994 08:49:61 GMT", -1, "second 61"},
        {"Sun, 06 Nov 1969 08:49:37 GMT", -1, "before 1970"},
        {"Sun, 6 Nov 1994 08:49:37 GMT", -1, "a day of one digit in the preferred form"},
        {"Sun, 06 Nov 1994 08:49:37 UTC", -1, "another zone"},
        {"Sun, 06 Nov 1994 08:49:37", -1, "no zone"},
        {"Sun, 06 Nov 1994 08:49:37 GMTx", -1, "something after the zone"},
        {"Sun 06 Nov 1994 08:49:37 GMT", -1, "no comma"},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", -1, "no weekday"},
        {"Sun, 06 Nox 1994 08:49:37 GMT", -1, "no month"},
        {"Sun Nov  6 08:49:37 94", -1, "asctime with two digits of year"},
        {"120", -1, "seconds are no date"},
        {"", -1, "nothing"},
        {" Sun, 06 Nov 1994 08:49:37 GMT", -1, "white space before it (values come trimmed)"},
    };
    for (const auto& row : kRows) {
        // Names the row in a failure message, since all rows share the one expectation below,
        // which lets the loop go on after a mismatch.
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.seconds, readHttpDate(row.text)) << row.text;
    }
}

}  // namespace
