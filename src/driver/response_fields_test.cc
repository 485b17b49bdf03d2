#include "driver/response_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusLine, SplitsIntoVersionCodeAndReason) {
    struct Row {
        const char* line;
        const char* version;
        const char* code;
        const char* reason;
    };
    static const Row rows[] = {
        {"HTTP/1.1 206 Partial Content", "1.1", "206", "Partial Content"},
        {"HTTP/1.1 100", "1.1", "100", ""},
        {"http/1.0 404 Not Found", "1.0", "404", "Not Found"},
        {"HTTP/1.1 200 OK and more words", "1.1", "200", "OK and more words"},
        {"HTTP/1.1 200 ", "1.1", "200", ""},
        {"HTTP/1.1 200", "1.1", "200", ""},
        {"HTTP/1.1  200 OK", "1.1", "", "200 OK"},
        {"HTTP 200 OK", "", "200", "OK"},
        {"HTTP/ 200 OK", "", "200", "OK"},
        {"HTTP1.0 200 OK", "1.0", "200", "OK"},
        {"HTTP//1.1 200 OK", "/1.1", "200", "OK"},
        {"HTTP/1.1", "", "/1.1", ""},
        {"HTTP", "", "", ""},
        {"HTTP-Version: x", "-Version:", "x", ""},
        {"HTTP/1.1 200 \xC3\xA9t\xE9", "1.1", "200", "\xC3\xA9t\xE9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ResponseFields fields;
        splitStatusLine(fields, row.line);
        EXPECT_STREQ(row.version, fields.httpVersion.text);
        EXPECT_STREQ(row.code, fields.statusCode.text);
        EXPECT_STREQ(row.reason, fields.reasonPhrase.text);
    }
}

// Feeds text to addLine a line at a time as URL::readLine splits it (at LF,
// the CRs at its end dropped) until the block ends or the text does; returns
// what is left after the block.
std::string readBlock(ResponseFields& fields, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!addLine(fields, Estring(line.c_str()))) {
            return text.substr(at);
        }
    }
    addEndOfData(fields);
    return "";
}

const char* codingName(Coding coding) {
    return coding == Coding::kNone ? "none" : coding == Coding::kChunked ? "chunked" : "other";
}

TEST(ResponseFields, EachHeaderRuleRecordsItsField) {
    struct Row {
        const char* text;  // the data from the status line on; it ends where the text does
        const char* code;
        const char* coding;
        int64_t length;
        bool differ;
        int64_t rangeStart;
        int64_t rangeLast;
        int64_t completeLength;
        bool cut;
        const char* rest;  // what follows the block
        const char* note;
    };
    static const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200", "none", 5, false, -1, -1, -1,
         false, "hello", "a plain response"},
        {"HTTP/1.1 200 OK\n\nab\r\n", "200", "none", 0, false, -1, -1, -1, false, "ab\r\n",
         "LF alone ends lines; no length"},
        // Only the first line of a response is its status line.
        {"HTTP/1.1 200 OK\r\nHTTP/1.1 404 Not Found\r\n\r\n", "200", "none", 0, false, -1, -1, -1,
         false, "", "a second status line is a header line"},
        {"FTP/1.1 404 x\r\n\r\n", "", "none", 0, false, -1, -1, -1, false, "",
         "a first line not starting HTTP gives no status"},
        {"http/1.0 206 ok\r\n\r\n", "206", "none", 0, false, -1, -1, -1, false, "",
         "HTTP in any case"},
        // Interim responses (1xx but 101) are skipped, their fields with them.
        {"HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 103 Early\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
         "200", "none", 3, false, -1, -1, -1, false, "abc",
         "two interim responses, then the final"},
        {"HTTP/1.1 101 Switching\r\n\r\nx", "101", "none", 0, false, -1, -1, -1, false, "x",
         "101 is final"},
        {"HTTP/1.1 1000 x\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "1000", "none", 0, false, -1, -1, -1,
         false, "HTTP/1.1 200 OK\r\n\r\n", "four digits are not interim"},
        {"HTTP/1.1 1x0 x\r\n\r\n", "1x0", "none", 0, false, -1, -1, -1, false, "",
         "nor a code that is not three digits"},
        // Content-Length: every line and every item of a list.
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5, 5\r\n\r\n", "200", "none", 5,
         false, -1, -1, -1, false, "", "repeated lengths that agree, the name in any case"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "200", "none", 6,
         true, -1, -1, -1, false, "", "lines that differ"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7,5\r\n\r\n", "200", "none", 5, true, -1, -1, -1,
         false, "", "items of one line that differ"},
        {"HTTP/1.1 200 OK\r\nContent-Length : 5\r\nX-Content-Length: 6\r\n\r\n", "200", "none", 0,
         false, -1, -1, -1, false, "", "other names are no length"},
        // Transfer-Encoding: identity items, then chunked last.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "200", "chunked", 0, false, -1,
         -1, -1, false, "", "chunked"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, ,\tCHUNKED \r\n\r\n", "200", "chunked", 0,
         false, -1, -1, -1, false, "", "after identity, empty items skipped, any case"},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: identity\r\nTransfer-Encoding: chunked\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         "200", "chunked", 0, false, -1, -1, -1, false, "", "over several lines, chunked repeated"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", "200", "none", 0, false, -1, -1,
         -1, false, "", "identity alone is none"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n", "200", "other", 0,
         false, -1, -1, -1, false, "", "chunked not last"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "200", "other", 0, false,
         -1, -1, -1, false, "", "a coding we cannot undo"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedx\r\nTransfer-Encoding: chunked\r\n\r\n",
         "200", "other", 0, false, -1, -1, -1, false, "", "a longer word, and it stays refused"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunk\xE9\r\n\r\n", "200", "other", 0, false, -1,
         -1, -1, false, "", "a byte above 0x7F"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding : gzip\r\n\r\n", "200", "none", 0, false, -1, -1, -1,
         false, "", "a space before the colon names another field"},
        // Content-Range: the last line counts.
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 10-19/20\r\n\r\n", "206", "none", 0, false, 10, 19,
         -1, false, "", "a range"},
        {"HTTP/1.1 206 P\r\nContent-Range:\t BYTES 10-/20\r\n\r\n", "206", "none", 0, false, 10, -1,
         -1, false, "", "white space, any case, no last position"},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 10-19/20\r\nContent-Range: bytes 5-x\r\n\r\n",
         "206", "none", 0, false, 5, -1, -1, false, "", "the last line wins"},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 9223372036854775808-9/10\r\n\r\n", "206", "none",
         0, false, -1, -1, -1, false, "", "a position past 63 bits is none"},
        {"HTTP/1.1 416 R\r\nContent-Range: bytes */10 \r\n\r\n", "416", "none", 0, false, -1, -1,
         10, false, "", "a complete length"},
        {"HTTP/1.1 416 R\r\nContent-Range: bytes */10x\r\n\r\n", "416", "none", 0, false, -1, -1,
         -1, false, "", "text after a complete length"},
        {"HTTP/1.1 416 R\r\nContent-Range: bytes=*/10\r\n\r\n", "416", "none", 0, false, -1, -1, -1,
         false, "", "no unit"},
        // The data ends inside the block.
        {"", "", "none", 0, false, -1, -1, -1, false, "", "no line at all is no cut"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", "200", "none", 5, false, -1, -1, -1, true, "",
         "a cut after a line"},
        {"HTTP/1.1 100 Continue\r\n\r\n", "100", "none", 0, false, -1, -1, -1, true, "",
         "a cut after an interim response"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        EXPECT_EQ(row.rest, readBlock(fields, row.text));
        EXPECT_STREQ(row.code, fields.statusCode.text);
        EXPECT_STREQ(row.coding, codingName(fields.coding));
        EXPECT_EQ(row.length, fields.contentLength);
        EXPECT_EQ(row.differ, fields.lengthsDiffer);
        EXPECT_EQ(row.rangeStart, fields.rangeStart);
        EXPECT_EQ(row.rangeLast, fields.rangeLast);
        EXPECT_EQ(row.completeLength, fields.completeLength);
        EXPECT_EQ(row.cut, fields.cut);
    }
}

// Whether the final response has a status line at all: a line starting
// "HTTP" first, whatever the rest of it holds.
TEST(ResponseFields, StatusLineIsTheFinalResponsesFirstLineStartingHttp) {
    static const struct {
        const char* text;
        bool statusLine;
        const char* note;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, "a status line"},
        {"HTTP/1.1  200 OK\r\n\r\n", true, "one without a code is still one"},
        {"http\r\n\r\n", true, "HTTP alone, any case"},
        {"", false, "no line at all"},
        {"\r\n", false, "an empty line first"},
        {"hello\nworld\n\n", false, "lines that are no status line"},
        {"HTT", false, "cut before HTTP"},
        {"HTTP/1.1 100 Continue\r\n\r\nhello\r\n\r\n", false,
         "an interim response, then no status line"},
        {"HTTP/1.1 100 Continue\r\n\r\n", true, "cut after an interim response"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        readBlock(fields, row.text);
        EXPECT_EQ(row.statusLine, fields.statusLine);
    }
}

}  // namespace
