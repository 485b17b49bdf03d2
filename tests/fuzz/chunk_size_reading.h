// The chunk fuzz oracle's own reading of a chunk-size line (RFC 9112,
// section 7.1), written apart from the program's: the chunk target checks
// the program against it.
#pragma once

#include <cstdint>
#include <string>

namespace oracle {

// The value of one hex digit, either case; -1 for any other character.
inline int32_t hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// Whether a chunk-size line begins with a hex digit: only such a line of
// value 0 is the last chunk.
inline bool beginsWithHexDigit(const std::string& line) {
    return !line.empty() && hexDigit(line[0]) >= 0;
}

// Whether the line is a chunk size as RFC 9112 writes one: hex digits, then
// nothing but spaces and tabs, then nothing or a ';' and an extension of any
// text.
inline bool wellFormed(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && hexDigit(line[i]) >= 0) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    return i == line.size() || line[i] == ';';
}

// The value of the hex digits the line begins with, 0 when there is none; -1
// past 2^63 - 1 (more than 16 digits after the leading zeros, or 16 starting
// from 8) or for a line that begins with a digit but is not well formed.
inline int64_t chunkSize(const std::string& line) {
    if (beginsWithHexDigit(line) && !wellFormed(line)) {
        return -1;
    }
    size_t end = 0;
    while (end < line.size() && hexDigit(line[end]) >= 0) {
        ++end;
    }
    size_t first = 0;
    while (first < end && line[first] == '0') {
        ++first;
    }
    if (end - first > 16 || (end - first == 16 && hexDigit(line[first]) >= 8)) {
        return -1;
    }
    uint64_t value = 0;
    for (size_t i = first; i < end; ++i) {
        value = value * 16 + static_cast<uint64_t>(hexDigit(line[i]));
    }
    return static_cast<int64_t>(value);
}

}  // namespace oracle
