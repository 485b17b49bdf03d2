// HTTP dates (RFC 9110, section 5.6.7) to calendar seconds, for the fields
// that carry one: Date, Last-Modified, Retry-After.
#pragma once

#include <cstdint>

// The seconds since 1970-01-01 00:00:00 UTC of an HTTP date, in any of the
// three forms a recipient takes, with nothing after it but white space:
//   "Sun, 06 Nov 1994 08:49:37 GMT"    (the preferred form)
//   "Sunday, 06-Nov-94 08:49:37 GMT"   (a year 70-99 is 19xx, 00-69 20xx)
//   "Sun Nov  6 08:49:37 1994"         (the C library's asctime form)
// Day and month names in any letter case; the weekday is read, not checked
// against the date. Returns -1 for any other text, a day the month does not
// have, or a time of day out of range (a second of 60, a leap second, is
// taken).
int64_t readHttpDate(const char* text);
