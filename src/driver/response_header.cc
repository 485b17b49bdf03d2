#include "driver/response_header.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "driver/server_text.h"
#include "text/decimal.h"

namespace {

constexpr uint32_t kStatusPrefixLength = 4;        // "HTTP"
constexpr uint32_t kContentLengthNameLength = 15;  // "Content-Length:"
constexpr uint32_t kContentRangeNameLength = 14;   // "Content-Range:"
constexpr uint32_t kBytesUnitLength = 6;           // "bytes "
constexpr int32_t kStatusCodeLength = 3;
constexpr size_t kLongestCodingName = 8;  // "identity"

bool isWhiteSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

bool isDigit(char ch) {
    return isdigit(static_cast<unsigned char>(ch)) != 0;
}

// What the Transfer-Encoding lines listed so far leave the body in.
enum class Coding {
    kNone,         // nothing, or identity only
    kChunked,      // identity items, then one or more chunked
    kUnsupported,  // anything else: a coding we cannot undo, or chunked not last
};

// Adds one list item, already trimmed and not empty, to the codings before it.
// Peers accept chunked after identity and chunked repeated; nothing else.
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

// Adds the items of a Transfer-Encoding value: separated by ",", each trimmed
// of spaces and tabs, empty ones skipped (RFC 9110, section 5.6.1).
Coding addCodings(Coding before, const char* value) {
    Coding coding = before;
    for (const char* p = value; *p != '\0';) {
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
            coding = addCoding(coding, start, static_cast<size_t>(end - start));
        }
        if (*p == ',') {
            ++p;
        }
    }
    return coding;
}

// True for a status code of three digits beginning with 1 but 101: an
// interim response, which the final one follows. 101 switches protocols.
bool isInterim(const Estring& code) {
    return code.length() == kStatusCodeLength && code.at(0) == '1' && isDigit(code.at(1)) &&
           isDigit(code.at(2)) && code != "101";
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

// Reads the decimal digits at p into *number and returns the position after
// them; null when there is no digit or the number passes the largest signed
// 64-bit value.
const char* readPosition(const char* p, int64_t* number) {
    if (!isDigit(*p)) {
        return nullptr;
    }
    uint64_t value = 0;
    for (; isDigit(*p); ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
            return nullptr;
        }
        value = value * 10 + digit;
    }
    *number = static_cast<int64_t>(value);
    return p;
}

// N of a Content-Range value "bytes */N" (a 416's complete length): white
// space before it, "bytes " in any case, then digits with nothing after them
// but white space; -1 when the value does not read that way.
int64_t unsatisfiedLength(const Estring& value) {
    const char* p = afterBytesUnit(value);
    int64_t length = -1;
    if (p == nullptr || p[0] != '*' || p[1] != '/' ||
        (p = readPosition(p + 2, &length)) == nullptr) {
        return -1;
    }
    while (isWhiteSpace(*p)) {
        ++p;
    }
    return *p == '\0' ? length : -1;
}

// The positions of a Content-Range value "bytes N-M/L": *first is N, or -1
// when the value does not begin "bytes N-"; *last is M when "M/" follows,
// else -1.
void bytePositions(const Estring& value, int64_t* first, int64_t* last) {
    *first = -1;
    *last = -1;
    const char* p = afterBytesUnit(value);
    int64_t position = -1;
    if (p == nullptr || (p = readPosition(p, &position)) == nullptr || *p != '-') {
        return;
    }
    *first = position;
    p = readPosition(p + 1, &position);
    if (p != nullptr && *p == '/') {
        *last = position;
    }
}

// The Content-Length values seen so far: every line counts, and a value may
// be a list ("5, 5", as a proxy joins repeated lines), each item read by
// decimalValue. They frame a body only when they all agree (RFC 9112,
// section 6.3).
struct Lengths {
    int64_t value = 0;  // the last item; 0 when there was none
    bool seen = false;
    bool differ = false;

    void add(const char* list) {
        for (const char* item = list;; ++item) {
            const int64_t number = decimalValue(item);
            differ = differ || (seen && number != value);
            value = number;
            seen = true;
            if ((item = strchr(item, ',')) == nullptr) {
                break;
            }
        }
    }
};

}  // namespace

void splitStatusLine(RunState& run, const Estring& line) {
    Estring rest = line.mid(kStatusPrefixLength);
    int32_t space = rest.find(' ');
    run.statusCode = rest.mid(static_cast<uint32_t>(space + 1));
    run.httpVersion = rest.left(space);
    if (run.httpVersion.at(0) == '/') {
        run.httpVersion = run.httpVersion.mid(1);
    }
    space = run.statusCode.find(' ');
    if (space < 0) {
        run.reasonPhrase = "";
        return;
    }
    run.reasonPhrase = run.statusCode.mid(static_cast<uint32_t>(space + 1));
    run.statusCode = run.statusCode.left(space);
}

void readResponseHeader(RunState& run) {
    URL& connection = *run.connectionUrl;
    Estring& line = run.responseLine;
    run.startTime = static_cast<uint32_t>(time(nullptr));
    Coding coding = Coding::kNone;
    Lengths lengths;
    int64_t rangeLast = -1;  // M of the Content-Range "bytes N-M/L" that set contentRangeStart
    int64_t completeLength = -1;
    bool statusLineNext = true;
    bool interim = false;
    int32_t linesRead = 0;
    int32_t result;
    while ((result = connection.readLine(line)) >= 0) {
        if (result == 0) {
            if (!interim) {
                break;
            }
            // The final response follows its interim ones.
            interim = false;
            statusLineNext = true;
            continue;
        }
        ++linesRead;
        if (statusLineNext) {
            statusLineNext = false;
            run.httpVersion = "";
            run.statusCode = "";
            run.reasonPhrase = "";
            if (line.left(kStatusPrefixLength) == "HTTP") {
                splitStatusLine(run, line);
            }
            interim = isInterim(run.statusCode);
        } else if (!interim) {
            if (line.left(kContentLengthNameLength) == "Content-Length:") {
                lengths.add(line.text + kContentLengthNameLength);
            }
            const int32_t colon = line.find(':');
            if (colon >= 0 && line.left(colon) == "Transfer-Encoding") {
                coding = addCodings(coding, line.text + colon + 1);
            }
            if (line.left(kContentRangeNameLength) == "Content-Range:") {
                const Estring value = line.mid(kContentRangeNameLength);
                bytePositions(value, &run.contentRangeStart, &rangeLast);
                completeLength = unsatisfiedLength(value);
            }
        }
        printServerLine(">", line);
    }
    run.headerCut = result < 0 && linesRead > 0;
    putchar('\n');

    // A transfer coding decides where the body ends, not the length (RFC
    // 9112, section 6.3); so does a 204, which ends at its header whatever
    // length it announces. Lengths that differ frame nothing.
    run.contentLength =
        coding == Coding::kNone && !lengths.differ && run.statusCode != "204" ? lengths.value : 0;
    run.chunkedMode = coding == Coding::kChunked ? 1 : 0;
    if (run.resumeMode == 0) {
        run.bodyAccepted = run.statusCode == "200";
    } else {
        // A 206 for any other range would be appended at the wrong offset.
        run.bodyAccepted = run.statusCode == "206" && run.contentRangeStart == run.existingSize;
        // A 416 for the file's length, or a 200 of exactly its size from a
        // server that does not do ranges: the file is whole.
        run.fileComplete =
            !run.headerCut && ((run.statusCode == "416" && completeLength == run.existingSize) ||
                               (run.statusCode == "200" && coding == Coding::kNone &&
                                !lengths.differ && run.contentLength == run.existingSize));
    }
    if (run.bodyAccepted && coding == Coding::kUnsupported) {
        run.bodyAccepted = false;
        run.codingRefused = true;
    }
    if (run.bodyAccepted && coding == Coding::kNone && lengths.differ) {
        run.bodyAccepted = false;
        run.lengthRefused = true;
    }
    if (run.bodyAccepted && run.resumeMode != 0 && coding == Coding::kNone &&
        run.contentLength <= 0 && rangeLast >= run.contentRangeStart) {
        // A 206 without a length is as long as its range; the range starts
        // at existingSize, above 0, so the count fits.
        run.contentLength = rangeLast - run.contentRangeStart + 1;
    }
}
