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

bool isWhiteSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// The first-byte position of a Content-Range value "bytes N-M/L", or -1 when
// the value does not read that way.
int64_t firstBytePosition(const Estring& value) {
    const char* p = value.text;
    while (isWhiteSpace(*p)) {
        ++p;
    }
    if (Estring(p).left(kBytesUnitLength) != "bytes ") {
        return -1;
    }
    p += kBytesUnitLength;
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return -1;
    }
    uint64_t position = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (position > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
            return -1;
        }
        position = position * 10 + digit;
    }
    return *p == '-' ? static_cast<int64_t>(position) : -1;
}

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
    run.reasonPhrase = run.statusCode.mid(static_cast<uint32_t>(space + 1));
    run.statusCode = run.statusCode.left(space);
}

void readResponseHeader(RunState& run) {
    URL& connection = *run.connectionUrl;
    Estring& line = run.responseLine;
    run.startTime = static_cast<uint32_t>(time(nullptr));
    int32_t linesRead = 0;
    int32_t result;
    while ((result = connection.readLine(line)) > 0) {
        ++linesRead;
        if (line.left(kStatusPrefixLength) == "HTTP") {
            splitStatusLine(run, line);
        }
        if (line.left(kContentLengthNameLength) == "Content-Length:") {
            run.contentLength = decimalValue(line.text + kContentLengthNameLength);
        }
        if (line == "Transfer-Encoding: chunked") {
            run.chunkedMode = 1;
        }
        if (line.left(kContentRangeNameLength) == "Content-Range:") {
            run.contentRangeStart = firstBytePosition(line.mid(kContentRangeNameLength));
        }
        printServerLine(">", line);
    }
    run.headerCut = result < 0 && linesRead > 0;
    putchar('\n');

    if (run.resumeMode == 0) {
        run.bodyAccepted = run.statusCode == "200";
    } else {
        // A 206 for any other range would be appended at the wrong offset.
        run.bodyAccepted = run.statusCode == "206" && run.contentRangeStart == run.existingSize;
    }
}
