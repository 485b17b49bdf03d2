#include "driver/response_fields.h"

#include <cstring>

#include "text/digits.h"

namespace {

constexpr uint32_t kStatusPrefixLength = 4;  // "HTTP"
constexpr int32_t kStatusCodeLength = 3;
constexpr uint32_t kContentLengthNameLength = 15;  // "Content-Length:"
constexpr uint32_t kContentRangeNameLength = 14;   // "Content-Range:"
constexpr uint32_t kBytesUnitLength = 6;           // "bytes "
constexpr size_t kLongestCodingName = 8;           // "identity"

bool isWhiteSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// Adds one list item, already trimmed and not empty, to the codings before it.
Coding addCoding(Coding before, const char* item, size_t length) {
    char word[kLongestCodingName + 1] = {};
    if (length <= kLongestCodingName) {
        memcpy(word, item, length);
    }
    const Estring name(word);  // empty for a longer item, which names neither
    if (name == "chunked" && before != Coding::kUnsupported) {
        return Coding::kChunked;
    }
    if (name == "identity" && before == Coding::kNone) {
        return Coding::kNone;
    }
    return Coding::kUnsupported;
}

// Calls visit(start, length) for each item of a list value: separated by
// ",", each trimmed of spaces and tabs, empty ones skipped (RFC 9110, section
// 5.6.1).
template <typename Visit>
void forEachItem(const char* list, Visit visit) {
    for (const char* p = list; *p != '\0';) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && *p != ',') {
            ++p;
        }
        const char* end = p;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t')) {
            --end;
        }
        if (end > start) {
            visit(start, static_cast<size_t>(end - start));
        }
        if (*p == ',') {
            ++p;
        }
    }
}

// A field's value without the spaces and tabs around it (RFC 9110, section
// 5.5).
Estring trimmedValue(const char* value) {
    while (*value == ' ' || *value == '\t') {
        ++value;
    }
    Estring trimmed(value);
    int32_t length = trimmed.length();
    while (length > 0 && (trimmed.at(length - 1) == ' ' || trimmed.at(length - 1) == '\t')) {
        --length;
    }
    return trimmed.left(length);
}

// Adds the items of a Transfer-Encoding value.
Coding addCodings(Coding before, const char* value) {
    Coding coding = before;
    forEachItem(value, [&coding](const char* item, size_t length) {
        coding = addCoding(coding, item, length);
    });
    return coding;
}

// Adds the items of a Content-Length value to those before it, as texts.
void addLengths(ResponseFields& fields, const char* list) {
    forEachItem(list, [&fields](const char* item, size_t length) {
        fields.lengthItems.append(item, length);
        fields.lengthItems += ',';
    });
}

// True for a status code of three digits beginning with 1 but 101: an
// interim response, which the final one follows. 101 switches protocols.
bool isInterim(const Estring& code) {
    return isStatusClass(code, '1') && code != "101";
}

// The rest of a Content-Range value after its leading white space and
// "bytes " (any case), or null when the value does not begin that way.
const char* afterBytesUnit(const Estring& value) {
    const char* p = value.text;
    while (isWhiteSpace(*p)) {
        ++p;
    }
    return Estring(p).left(kBytesUnitLength) == "bytes " ? p + kBytesUnitLength : nullptr;
}

// N of a Content-Range value "bytes */N" (the total a 416 tells): white
// space before it, "bytes " in any case, then digits with nothing after them
// but white space; -1 when the value does not read that way.
int64_t unsatisfiedRangeTotal(const Estring& value) {
    const char* p = afterBytesUnit(value);
    int64_t length = -1;
    if (p == nullptr || p[0] != '*' || p[1] != '/' || (p = readCount(p + 2, &length)) == nullptr) {
        return -1;
    }
    while (isWhiteSpace(*p)) {
        ++p;
    }
    return *p == '\0' ? length : -1;
}

// The positions of a Content-Range value "bytes N-M/L": *first is N, or -1
// when the value does not begin "bytes N-"; *last is M and *total L when
// "M/" follows and then a number or "*" with nothing after it but white
// space, else both -1; *total is -1 for "*" as well.
void bytePositions(const Estring& value, int64_t* first, int64_t* last, int64_t* total) {
    *first = -1;
    *last = -1;
    *total = -1;
    const char* p = afterBytesUnit(value);
    int64_t position = -1;
    if (p == nullptr || (p = readCount(p, &position)) == nullptr || *p != '-') {
        return;
    }
    *first = position;
    int64_t end = -1;
    p = readCount(p + 1, &end);
    if (p == nullptr || *p != '/') {
        return;
    }
    int64_t length = -1;
    p = p[1] == '*' ? p + 2 : readCount(p + 1, &length);
    if (p == nullptr) {
        return;
    }
    while (isWhiteSpace(*p)) {
        ++p;
    }
    if (*p == '\0') {
        *last = end;
        *total = length;
    }
}

// Whether a first line that starts "HTTP" goes on past its version: a space,
// then something other than spaces. "HTTP", "HTTP/1.1" and "HTTP/1.1 " alone
// carry no status.
bool statusFollowsVersion(const Estring& line) {
    const char* p = strchr(line.text + kStatusPrefixLength, ' ');
    if (p == nullptr) {
        return false;
    }
    while (*p == ' ') {
        ++p;
    }
    return *p != '\0';
}

}  // namespace

bool isStatusClass(const Estring& code, char digit) {
    return code.length() == kStatusCodeLength && code.at(0) == digit &&
           isDecimalDigit(code.at(1)) && isDecimalDigit(code.at(2));
}

void splitStatusLine(ResponseFields& fields, const Estring& line) {
    Estring rest = line.mid(kStatusPrefixLength);
    int32_t space = rest.find(' ');
    fields.statusCode = rest.mid(static_cast<uint32_t>(space + 1));
    fields.httpVersion = rest.left(space);
    if (fields.httpVersion.at(0) == '/') {
        fields.httpVersion = fields.httpVersion.mid(1);
    }
    space = fields.statusCode.find(' ');
    if (space < 0) {
        fields.reasonPhrase = "";
        return;
    }
    fields.reasonPhrase = fields.statusCode.mid(static_cast<uint32_t>(space + 1));
    fields.statusCode = fields.statusCode.left(space);
}

bool addLine(ResponseFields& fields, const Estring& line) {
    if (line.length() == 0) {
        if (!fields.interim) {
            return false;
        }
        // The final response follows its interim ones.
        fields.interim = false;
        fields.statusLineNext = true;
        return true;
    }
    ++fields.linesRead;
    if (fields.statusLineNext) {
        fields.statusLineNext = false;
        fields.httpVersion = "";
        fields.statusCode = "";
        fields.reasonPhrase = "";
        fields.statusLine = line.left(kStatusPrefixLength) == "HTTP" && statusFollowsVersion(line);
        if (fields.statusLine) {
            splitStatusLine(fields, line);
        }
        fields.interim = isInterim(fields.statusCode);
        return true;
    }
    if (fields.interim) {
        return true;
    }
    if (line.left(kContentLengthNameLength) == "Content-Length:") {
        addLengths(fields, line.text + kContentLengthNameLength);
    }
    const int32_t colon = line.find(':');
    if (colon >= 0) {
        const Estring name = line.left(colon);
        const char* value = line.text + colon + 1;
        if (name == "Transfer-Encoding") {
            fields.coding = addCodings(fields.coding, value);
        } else if (name == "ETag") {
            fields.etag = trimmedValue(value);
        } else if (name == "Last-Modified") {
            fields.lastModified = trimmedValue(value);
        } else if (name == "Date") {
            fields.date = trimmedValue(value);
        } else if (name == "Retry-After") {
            fields.retryAfter = trimmedValue(value);
        }
    }
    if (line.left(kContentRangeNameLength) == "Content-Range:") {
        const Estring value = line.mid(kContentRangeNameLength);
        bytePositions(value, &fields.rangeStart, &fields.rangeLast, &fields.rangeTotal);
        fields.unsatisfiedTotal = unsatisfiedRangeTotal(value);
    }
    if (colon >= 0 && line.left(colon) == "Location") {
        // The last line counts, as with Content-Range; white space around
        // the value is no part of it (RFC 9110, section 5.5).
        fields.location = line.mid(static_cast<uint32_t>(colon) + 1).trim();
        fields.locationSeen = true;
    }
    return true;
}

void addEndOfData(ResponseFields& fields) {
    fields.cut = fields.linesRead > 0;
}
