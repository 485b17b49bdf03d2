/*
 * Parses a date text with one cursor, p, which small take functions move forward only when their
 * piece matches. The weekday and the character after it choose one of three form readers, which
 * fills a Date; if that reader fails, no other form is tried. Ranges are checked once, after
 * reading, so the readers themselves let through values such as hour 24. Only a date that passes
 * becomes a day count and then seconds.
 */
#include "text/http_date.h"

#include <cstddef>

#include "text/digits.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kSecondsPerMinute = 60;
constexpr int32_t kMinutesPerHour = 60;
constexpr int32_t kHoursPerDay = 24;
constexpr int32_t kLeapSecond = 60;
constexpr int32_t kMonthsPerYear = 12;
constexpr int32_t kFirstYear = 1970;
constexpr int32_t kLastYear = 9999;
constexpr int32_t kCenturyPivot = 70;  // a two-digit year below it is in the 2000s

const char* const kMonths[kMonthsPerYear] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};

struct Date {
    int32_t year = 0;
    int32_t month = 0;  // 1 to 12
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

char lowerCase(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Whether text begins with word, letter case ignored; p moves past it.
bool take(const char*& p, const char* word) {
    // A NUL in the text never equals a character of word, so the loop stops there and reads
    // nothing beyond it. On a mismatch p stays put, which lets takeOneOf and takeMonth try the
    // next name from the same place.
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (lowerCase(p[i]) != lowerCase(word[i])) {
            return false;
        }
    }
    p += i;
    return true;
}

// One of names (count of them) at p; p moves past it.
bool takeOneOf(const char*& p, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (take(p, names[i])) {
            return true;
        }
    }
    return false;
}

// Exactly `count` decimal digits at p into *value; p moves past them.
bool takeDigits(const char*& p, int32_t count, int32_t* value) {
    // Built aside, so that a failure leaves both p and *value as they were.
    int32_t number = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!isDecimalDigit(p[i])) {
            return false;
        }
        number = number * 10 + (p[i] - '0');
    }
    p += count;
    *value = number;
    return true;
}

// The month at p, 1 to 12, or 0.
int32_t takeMonth(const char*& p) {
    for (int32_t i = 0; i < kMonthsPerYear; ++i) {
        if (take(p, kMonths[i])) {
            return i + 1;
        }
    }
    return 0;
}

// "HH:MM:SS" at p.
bool takeTime(const char*& p, Date& date) {
    return takeDigits(p, 2, &date.hour) && take(p, ":") && takeDigits(p, 2, &date.minute) &&
           take(p, ":") && takeDigits(p, 2, &date.second);
}

bool isLeapYear(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t daysInMonth(int32_t year, int32_t month) {
    static const int32_t kDaysIn[kMonthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12 here, since it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : kDaysIn[month - 1];
}

// Days from 1970-01-01 to the date (Howard Hinnant's days_from_civil).
int64_t daysSinceEpoch(int32_t year, int32_t month, int32_t day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. For 6 Nov 1994: era 4, yearOfEra 394, dayOfYear 245 + 5 = 250, dayOfEra
    // 144155, and 584388 + 144155 - 719468 = 9075 days.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = y / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", after the weekday.
bool readFixDate(const char*& p, Date& date) {
    return take(p, ", ") && takeDigits(p, 2, &date.day) && take(p, " ") &&
           (date.month = takeMonth(p)) != 0 && take(p, " ") && takeDigits(p, 4, &date.year) &&
           take(p, " ") && takeTime(p, date) && take(p, " GMT");
}

// "Sunday, 06-Nov-94 08:49:37 GMT", after the weekday.
bool readRfc850Date(const char*& p, Date& date) {
    int32_t year = 0;
    if (!(take(p, ", ") && takeDigits(p, 2, &date.day) && take(p, "-") &&
          (date.month = takeMonth(p)) != 0 && take(p, "-") && takeDigits(p, 2, &year) &&
          take(p, " ") && takeTime(p, date) && take(p, " GMT"))) {
        return false;
    }
    date.year = year < kCenturyPivot ? 2000 + year : 1900 + year;
    return true;
}

// "Sun Nov  6 08:49:37 1994", after the weekday: the day is two digits or a
// space and one.
bool readAsctimeDate(const char*& p, Date& date) {
    if (!(take(p, " ") && (date.month = takeMonth(p)) != 0 && take(p, " "))) {
        return false;
    }
    // The space after the month is already taken, so one met here pads a one-digit day.
    if (*p == ' ') {
        ++p;
        if (!takeDigits(p, 1, &date.day)) {
            return false;
        }
    } else if (!takeDigits(p, 2, &date.day)) {
        return false;
    }
    return take(p, " ") && takeTime(p, date) && take(p, " ") && takeDigits(p, 4, &date.year);
}

}  // namespace

int64_t readHttpDate(const char* text) {
    const char* p = text;
    Date date;
    const size_t dayCount = sizeof kDays / sizeof kDays[0];
    bool read = false;
    // Long names go first: "Sun" also begins "Sunday", and taking it there would leave "day," for
    // readAsctimeDate to refuse.
    if (takeOneOf(p, kLongDays, dayCount)) {
        read = readRfc850Date(p, date);
    } else if (takeOneOf(p, kDays, dayCount)) {
        read = *p == ',' ? readFixDate(p, date) : readAsctimeDate(p, date);
    }
    while (read && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    // read is tested first because a failed reader can leave month at 0, which daysInMonth must
    // not get; a successful one has set it to 1 to 12.
    if (!read || *p != '\0' || date.year < kFirstYear || date.year > kLastYear || date.day < 1 ||
        date.day > daysInMonth(date.year, date.month) || date.hour >= kHoursPerDay ||
        date.minute >= kMinutesPerHour || date.second > kLeapSecond) {
        return -1;
    }
    // The day count is 64 bits wide, as year 9999 needs more seconds than 32 bits hold. A second
    // of 60 runs into the next minute, so 23:59:60 equals midnight of the next day.
    return daysSinceEpoch(date.year, date.month, date.day) * kSecondsPerDay +
           ((date.hour * kMinutesPerHour) + date.minute) * kSecondsPerMinute + date.second;
}
