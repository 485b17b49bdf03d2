// Whole-text wildcard matching by plain recursion over the pattern.
//
// Every byte is read as an unsigned code 0..255 so that bytes from 0x80 up
// index the set table and compare like any other byte.
#include "text/wildcard.h"

namespace {

constexpr uint32_t kByteCodes = 256;
constexpr uint32_t kLastCode = kByteCodes - 1;
constexpr uint32_t kCaseDistance = 'a' - 'A';

uint32_t code(char byte) {
    return static_cast<unsigned char>(byte);
}

// Ordinary characters meet in upper case, set members in lower case; either
// way only the ASCII letters move.
uint32_t foldUpper(uint32_t ch) {
    return ch >= 'a' && ch <= 'z' ? ch - kCaseDistance : ch;
}
uint32_t foldLower(uint32_t ch) {
    return ch >= 'A' && ch <= 'Z' ? ch + kCaseDistance : ch;
}

// The first `wanted` after the non-NUL byte at `from`, or null when none
// comes before the end of the pattern.
const char* findAfter(const char* from, char wanted) {
    for (const char* s = from + 1; *s != '\0'; ++s) {
        if (*s == wanted) {
            return s;
        }
    }
    return nullptr;
}

// 1 when some alternative of the group from `open` to its `close` takes a
// run of `text` after which the pattern behind the close matches the rest.
int32_t matchAlternatives(const char* open, const char* close, const char* text) {
    const char* rest = close + 1;
    // A set may carry an alternative past the close, so `a` can come to rest
    // anywhere up to one byte beyond the pattern's NUL; it is only read while
    // it lies before the close, and a[-1] never lies beyond the NUL. A ','
    // met there, just past such a set, still opens an alternative, an empty
    // one, as any ',' does.
    for (const char* a = open + 1; a[-1] == ',' || a < close; ++a) {
        const char* taken = text;
        bool failed = false;
        while (a < close && *a != ',') {
            if (*a == '[' && findAfter(a, ']') != nullptr) {
                // Read even after a failure: the set's ',' and '}' must not
                // be taken for separators.
                const int32_t member = charClassMatch(a, static_cast<unsigned char>(*taken));
                failed = failed || *taken == '\0' || member == 0;
            } else if (!failed) {
                // *a lies before the close and so is never NUL: the end of
                // the text never compares equal.
                failed =
                    *a == '?' ? *taken == '\0' : foldUpper(code(*a)) != foldUpper(code(*taken));
            }
            if (!failed) {
                ++taken;
            }
            ++a;
        }
        if (!failed && wildcardMatch(rest, taken) == 1) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int32_t wildcardMatch(const char* pattern, const char* text) {
    const char* p = pattern;
    const char* t = text;
    if (*p == '\0' && *t == '\0') {
        return 1;
    }
    for (;;) {
        if (*p == '?' && *t != '\0') {
            // any one byte
        } else if (*p == '[' && findAfter(p, ']') != nullptr) {
            if (*t == '\0' || charClassMatch(p, static_cast<unsigned char>(*t)) == 0) {
                return 0;
            }
        } else if (*p == '*') {
            if (p[1] == '\0') {
                return 1;
            }
            // The empty remainder of the text is tried too.
            for (const char* from = t;; ++from) {
                if (wildcardMatch(p + 1, from) == 1) {
                    return 1;
                }
                if (*from == '\0') {
                    return 0;
                }
            }
        } else {
            const char* close = *p == '{' ? findAfter(p, '}') : nullptr;
            if (close != nullptr && matchAlternatives(p, close, t) == 1) {
                return 1;
            }
            // Both bytes are NUL only for an empty pattern and text, taken
            // care of above, so the end of the text never compares equal.
            if (foldUpper(code(*p)) != foldUpper(code(*t))) {
                return 0;
            }
        }
        ++p;
        ++t;
        if (*p == '\0') {
            return *t == '\0' ? 1 : 0;
        }
    }
}

int32_t charClassMatch(const char*& cursor, unsigned char ch) {
    uint32_t mode = cursor[1] == '^' ? 1 : 0;
    unsigned char flags[kByteCodes];
    for (unsigned char& flag : flags) {
        flag = static_cast<unsigned char>(mode);
    }
    cursor += mode == 1 ? 2 : 1;
    uint32_t previous = 0;
    // The caller has seen a ']' further on, and no step below moves past a
    // ']' unread, so the walk stops before the pattern's NUL.
    while (*cursor != ']') {
        const uint32_t byte = code(*cursor);
        if (byte == '-') {
            ++cursor;
            uint32_t end = kLastCode;
            if (*cursor != ']') {
                end = code(*cursor);
                ++cursor;
            }
            for (uint32_t c = previous; c <= end; ++c) {
                flags[foldLower(c)] = static_cast<unsigned char>(1 - mode);
            }
            previous = end + 1;
        } else if (byte == '^') {
            mode = 1 - mode;
            ++cursor;
        } else {
            flags[foldLower(byte)] = static_cast<unsigned char>(1 - mode);
            previous = byte;
            ++cursor;
        }
    }
    return flags[foldLower(ch)];
}
