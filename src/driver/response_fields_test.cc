/*
 * Feeds raw response heads to the header parser and compares the fields it leaves with expected
 * values held in tables. One test calls splitStatusLine directly; the others send text through
 * readBlock, which stands in for the connection by cutting it into lines for addLine and reporting
 * an early end through addEndOfData. The parser keeps its place in ResponseFields between lines,
 * so each table row starts from a fresh one. The Content-Length texts are also passed on to
 * readContentLengths, so the parser and the verdict's reading of its output are checked together.
 */
#include "driver/response_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/verdict.h"

namespace {

// Calling splitStatusLine directly reaches input that addLine holds back: "HTTP" and "HTTP/1.1"
// alone fail statusFollowsVersion there and are not split.
TEST(StatusLine, SplitsIntoVersionCodeAndReason) {
    struct Row {
        const char* line;
        const char* version;
        const char* code;
        const char* reason;
    };
    // With no space after the first four characters, the whole rest becomes the code: "HTTP/1.1"
    // leaves "/1.1", find gives -1, so the code is mid(0), "/1.1", and the version is empty. With
    // two spaces, the first ends the version and the second ends an empty code, which pushes "200
    // OK" into the reason. Just one leading slash is dropped from the version, hence "/1.1" from
    // "HTTP//1.1".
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
        // The rows share the same assertions, so the trace is what tells which input failed.
        SCOPED_TRACE(row.line);
        ResponseFields fields;
        splitStatusLine(fields, row.line);
        // The comparison is on the raw text, byte for byte; Estring's own == ignores case, as the
        // header names rely on, and would let a change of case pass.
        EXPECT_STREQ(row.version, fields.httpVersion.text);
        EXPECT_STREQ(row.code, fields.statusCode.text);
        EXPECT_STREQ(row.reason, fields.reasonPhrase.text);
    }
}

// Feeds text to addLine a line at a time as URL::readLine splits it (at LF,
// the CRs at its end dropped) until the block ends or the text does; returns
// what is left after the block.
std::string readBlock(ResponseFields& fields, const std::string& text) {
    // Offset of the first character not yet handed to the parser.
    size_t at = 0;
    // Empty text skips the loop altogether, so no line is counted and addEndOfData leaves cut
    // false.
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A last line without LF is still passed on as a line: "Content-Length: 5" at the end of
        // the text is recorded before the block is marked as cut.
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Moved past the LF before addLine is called, so that when the block ends here, at already
        // points at the first byte of the body.
        at = end == std::string::npos ? text.size() : end + 1;
        // This turns a bare CR LF into the empty line that addLine takes as the end of a block.
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // False comes just for the empty line after a final response; the one after an interim
        // response returns true, and the loop goes on into the next response.
        if (!addLine(fields, Estring(line.c_str()))) {
            return text.substr(at);
        }
    }
    // Reached when the text runs out first. "HTTP/1.1 100 Continue" and its empty line end up here
    // too: one line was read and no final response followed, so the block counts as cut.
    addEndOfData(fields);
    return "";
}

// Words instead of enumerators let a table row state its coding as text and make a failure
// readable. Inside Row the member of the same name hides this function; the test loop, outside
// Row, calls it.
const char* codingName(Coding coding) {
    return coding == Coding::kNone ? "none" : coding == Coding::kChunked ? "chunked" : "other";
}

// One row of the header table: the data from the status line on (it ends
// where the text does), then the fields expected of it, each set by name; a
// field a row does not name is expected as a plain 200 without lengths,
// coding or range leaves it.
struct Row {
    // The setters below return the row itself, so a table entry can chain them on a temporary,
    // which is then copied into the array. The copy shares the pointers, which is fine for string
    // literals but would not be for text built on the spot.
    Row(const char* note, const char* text) : note(note), text(text) {}
    // An empty string expects that no status code was recorded, as after a first line that is no
    // status line.
    Row& status(const char* statusCode) {
        code = statusCode;
        return *this;
    }
    // Takes one of the words codingName returns: "none", "chunked" or "other".
    Row& coding(const char* name) {
        codingName = name;
        return *this;
    }
    // The Content-Length items' texts as the fields keep them: "5,5,".
    Row& items(const char* texts) {
        lengthItems = texts;
        return *this;
    }
    // What the verdict reads from them: the last number, and whether two
    // differ.
    Row& lengths(int64_t last, bool conflict = false) {
        length = last;
        lengthsConflict = conflict;
        return *this;
    }
    // A last of -1 expects a start without a usable rest, as in "bytes 10-/20". The total is not
    // compared in this table; ContentRangeHasATotalOrAStar does that.
    Row& range(int64_t start, int64_t last) {
        rangeStart = start;
        rangeLast = last;
        return *this;
    }
    Row& unsatisfied(int64_t total) {
        unsatisfiedTotal = total;
        return *this;
    }
    // The Location that the fields keep; nullptr for none.
    Row& location(const char* value) {
        locationValue = value;
        return *this;
    }
    // Expects the text to run out before the empty line that ends the final response's block.
    Row& cut() {
        cutOff = true;
        return *this;
    }
    Row& retryAfter(const char* value) {
        retryAfterValue = value;
        return *this;
    }
    // The values of ETag, Last-Modified and Date, as the fields keep them.
    Row& validators(const char* tag, const char* modified, const char* dated) {
        etag = tag;
        lastModified = modified;
        date = dated;
        return *this;
    }
    // What follows the block.
    Row& rest(const char* after) {
        // Expected to start right after the LF of the block's empty line, with the body's own line
        // ends untouched.
        afterBlock = after;
        return *this;
    }

    const char* note;
    const char* text;
    // A row with any other status has to name it, even where the status is not its point.
    const char* code = "200";
    const char* codingName = "none";
    const char* lengthItems = "";
    int64_t length = 0;
    bool lengthsConflict = false;
    // These three start at -1 as in ResponseFields, because 0 is a valid position and a valid
    // total.
    int64_t rangeStart = -1;
    int64_t rangeLast = -1;
    int64_t unsatisfiedTotal = -1;
    // A null pointer expects no Location line at all, while "" expects one with an empty value.
    const char* locationValue = nullptr;
    bool cutOff = false;
    const char* etag = "";
    const char* lastModified = "";
    const char* date = "";
    const char* retryAfterValue = "";
    const char* afterBlock = "";
};

// Each row is checked against all the expected fields, not just those it names, so a header that
// spills into another field fails as well.
TEST(ResponseFields, EachHeaderRuleRecordsItsField) {
    // Some rows depend on state carried between lines. "bytes 5-x" after "bytes 10-19/20" gives 5
    // and -1, not 5 and 19, because bytePositions resets its results before reading. "chunkedx"
    // makes the coding unsupported, and a later "chunked" cannot bring it back. "1000" has four
    // digits, so it is not interim: its empty line ends the block and the second response is left
    // over. 9223372036854775808 is one more than an int64_t holds, so no start is recorded.
    static const Row rows[] = {
        Row("a plain response", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
            .items("5,")
            .lengths(5)
            .rest("hello"),
        Row("LF alone ends lines; no length", "HTTP/1.1 200 OK\n\nab\r\n").rest("ab\r\n"),
        // Only the first line of a response is its status line.
        Row("a second status line is a header line",
            "HTTP/1.1 200 OK\r\nHTTP/1.1 404 Not Found\r\n\r\n"),
        Row("a first line not starting HTTP gives no status", "FTP/1.1 404 x\r\n\r\n").status(""),
        Row("HTTP in any case", "http/1.0 206 ok\r\n\r\n").status("206"),
        // Interim responses (1xx but 101) are skipped, their fields with them.
        Row("two interim responses, then the final",
            "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 103 Early\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")
            .items("3,")
            .lengths(3)
            .rest("abc"),
        Row("101 is final", "HTTP/1.1 101 Switching\r\n\r\nx").status("101").rest("x"),
        Row("four digits are not interim", "HTTP/1.1 1000 x\r\n\r\nHTTP/1.1 200 OK\r\n\r\n")
            .status("1000")
            .rest("HTTP/1.1 200 OK\r\n\r\n"),
        Row("nor a code that is not three digits", "HTTP/1.1 1x0 x\r\n\r\n").status("1x0"),
        // Content-Length: every line and every item of a list.
        Row("repeated lengths that agree, the name in any case",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5, 5\r\n\r\n")
            .items("5,5,5,")
            .lengths(5),
        Row("lines that differ",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n")
            .items("5,6,")
            .lengths(6, true),
        Row("items of one line that differ", "HTTP/1.1 200 OK\r\nContent-Length: 7,5\r\n\r\n")
            .items("7,5,")
            .lengths(5, true),
        Row("other names are no length",
            "HTTP/1.1 200 OK\r\nContent-Length : 5\r\nX-Content-Length: 6\r\n\r\n"),
        // Transfer-Encoding: identity items, then chunked last.
        Row("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n").coding("chunked"),
        Row("after identity, empty items skipped, any case",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, ,\tCHUNKED \r\n\r\n")
            .coding("chunked"),
        Row("over several lines, chunked repeated",
            "HTTP/1.1 200 OK\r\ntransfer-encoding: identity\r\nTransfer-Encoding: chunked\r\n"
            "Transfer-Encoding: chunked\r\n\r\n")
            .coding("chunked"),
        Row("identity alone is none", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n"),
        Row("chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n")
            .coding("other"),
        Row("a coding we cannot undo",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
            .coding("other"),
        Row("a longer word, and it stays refused",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedx\r\nTransfer-Encoding: chunked\r\n\r\n")
            .coding("other"),
        Row("a byte above 0x7F", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunk\xE9\r\n\r\n")
            .coding("other"),
        Row("a space before the colon names another field",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding : gzip\r\n\r\n"),
        // Content-Range: the last line counts.
        Row("a range", "HTTP/1.1 206 P\r\nContent-Range: bytes 10-19/20\r\n\r\n")
            .status("206")
            .range(10, 19),
        Row("white space, any case, no last position",
            "HTTP/1.1 206 P\r\nContent-Range:\t BYTES 10-/20\r\n\r\n")
            .status("206")
            .range(10, -1),
        Row("the last line wins",
            "HTTP/1.1 206 P\r\nContent-Range: bytes 10-19/20\r\nContent-Range: bytes 5-x\r\n\r\n")
            .status("206")
            .range(5, -1),
        Row("a position past 63 bits is none",
            "HTTP/1.1 206 P\r\nContent-Range: bytes 9223372036854775808-9/10\r\n\r\n")
            .status("206"),
        Row("a complete length", "HTTP/1.1 416 R\r\nContent-Range: bytes */10 \r\n\r\n")
            .status("416")
            .unsatisfied(10),
        Row("text after a complete length", "HTTP/1.1 416 R\r\nContent-Range: bytes */10x\r\n\r\n")
            .status("416"),
        Row("no unit", "HTTP/1.1 416 R\r\nContent-Range: bytes=*/10\r\n\r\n").status("416"),
        // ETag, Last-Modified and Date: the last line of each, trimmed.
        Row("each value trimmed of spaces and tabs, names in any case",
            "HTTP/1.1 200 OK\r\netag: \t\"v 1\" \r\nLast-Modified:Sun, 06 Nov 1994 08:49:37 "
            "GMT\t\r\n"
            "DATE:  Mon, 07 Nov 1994 08:49:37 GMT\r\n\r\n")
            .validators("\"v 1\"", "Sun, 06 Nov 1994 08:49:37 GMT",
                        "Mon, 07 Nov 1994 08:49:37 GMT"),
        Row("the last line counts, a weak tag kept as it came",
            "HTTP/1.1 200 OK\r\nETag: \"a\"\r\nETag: W/\"b\"\r\n\r\n")
            .validators("W/\"b\"", "", ""),
        Row("Retry-After, trimmed", "HTTP/1.1 503 Busy\r\nretry-after:  120 \r\n\r\n")
            .status("503")
            .retryAfter("120"),
        Row("other names, and an interim response's, are none",
            "HTTP/1.1 103 Early\r\nETag: \"i\"\r\n\r\nHTTP/1.1 200 OK\r\nETag : \"a\"\r\n"
            "X-ETag: \"b\"\r\nDates: x\r\n\r\n"),
        // Location: the last line counts, trimmed.
        Row("a location", "HTTP/1.1 302 F\r\nLocation: \t/next?a b \r\n\r\n")
            .status("302")
            .location("/next?a b"),
        Row("the last line wins, any case",
            "HTTP/1.1 301 M\r\nLocation: /a\r\nlocation:http://h/b\r\n\r\n")
            .status("301")
            .location("http://h/b"),
        Row("an empty one is there", "HTTP/1.1 302 F\r\nLocation:\r\n\r\n")
            .status("302")
            .location(""),
        Row("an interim response's is not kept",
            "HTTP/1.1 103 E\r\nLocation: /a\r\n\r\nHTTP/1.1 302 F\r\n\r\n")
            .status("302"),
        Row("a longer name is another field", "HTTP/1.1 302 F\r\nLocations: /a\r\n\r\n")
            .status("302"),
        // The data ends inside the block.
        Row("no line at all is no cut", "").status(""),
        Row("a cut after a line", "HTTP/1.1 200 OK\r\nContent-Length: 5")
            .items("5,")
            .lengths(5)
            .cut(),
        Row("a cut after an interim response", "HTTP/1.1 100 Continue\r\n\r\n").status("100").cut(),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        // Has to come first: this call fills the fields that the checks below read.
        EXPECT_EQ(row.afterBlock, readBlock(fields, row.text));
        EXPECT_STREQ(row.code, fields.statusCode.text);
        EXPECT_STREQ(row.codingName, codingName(fields.coding));
        EXPECT_EQ(row.lengthItems, fields.lengthItems);
        // Derived from the item texts: "5,6," gives a last of 6 and a conflict, and no items are
        // expected to give 0 without one.
        const ContentLengths lengths = readContentLengths(fields);
        EXPECT_EQ(row.length, lengths.last);
        EXPECT_EQ(row.lengthsConflict, lengths.conflict);
        EXPECT_EQ(row.rangeStart, fields.rangeStart);
        EXPECT_EQ(row.rangeLast, fields.rangeLast);
        EXPECT_EQ(row.unsatisfiedTotal, fields.unsatisfiedTotal);
        // The flag is checked apart from the text, since an empty Location and a missing one both
        // leave the text empty.
        EXPECT_EQ(row.locationValue != nullptr, fields.locationSeen);
        // A null pointer is swapped for "" because EXPECT_STREQ treats the two as different.
        EXPECT_STREQ(row.locationValue != nullptr ? row.locationValue : "", fields.location.text);
        EXPECT_EQ(row.cutOff, fields.cut);
        EXPECT_STREQ(row.etag, fields.etag.text);
        EXPECT_STREQ(row.lastModified, fields.lastModified.text);
        EXPECT_STREQ(row.date, fields.date.text);
        EXPECT_STREQ(row.retryAfterValue, fields.retryAfter.text);
    }
}

// Whether the final response has a status line at all: a line starting
// "HTTP" first, with something after its version, whatever that holds.
TEST(ResponseFields, StatusLineIsTheFinalResponsesFirstLineStartingHttp) {
    // The flag follows the latest first line. After a 100, "hello" opens the next response and
    // turns it false; if the data stops right after the 100, nothing overwrites it and it stays
    // true. "HTTP/1.1  200 OK" counts although its code comes out empty, because
    // statusFollowsVersion skips the whole run of spaces.
    static const struct {
        const char* text;
        bool statusLine;
        const char* note;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, "a status line"},
        {"HTTP/1.1  200 OK\r\n\r\n", true, "one without a code is still one"},
        {"http 200\r\n\r\n", true, "HTTP alone before the code, any case"},
        {"http\r\n\r\n", false, "HTTP alone is none"},
        {"HTTP/1.1\r\n\r\n", false, "nor is a version alone"},
        {"HTTP/1.1 \r\n\r\n", false, "or with a space after it"},
        {"HTTP/1.1   \r\nContent-Length: 5\r\n\r\n", false, "or spaces"},
        {"HTTP/1.1 x\r\n\r\n", true, "a code that is no number still makes one"},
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
        // The leftover text is ignored here; only the flag is of interest.
        readBlock(fields, row.text);
        EXPECT_EQ(row.statusLine, fields.statusLine);
    }
}

TEST(ResponseFields, ContentRangeHasATotalOrAStar) {
    // Hides the larger Row of the namespace inside this test.
    struct Row {
        const char* value;
        int64_t start;
        int64_t last;
        int64_t total;
        const char* note;
    };
    // The start is stored as soon as "N-" is read, the last position and total only once the whole
    // value has proved well formed. In "bytes 10-19/20x" the count stops at the x, so 10 stays
    // while the other two remain -1. A total of -1 alone is therefore ambiguous: with a last of 19
    // it means "*", with a last of -1 the value was unusable.
    static const Row rows[] = {
        {"bytes 10-19/20", 10, 19, 20, "a range and its total"},
        {"bytes 10-19/*", 10, 19, -1, "an unknown total"},
        {"bytes 10-19/20 \t", 10, 19, 20, "white space after it"},
        {"bytes 10-19/20x", 10, -1, -1, "text after the total: no usable range"},
        {"bytes 10-19/", 10, -1, -1, "no total"},
        {"bytes 10-19/*x", 10, -1, -1, "text after the star"},
        {"bytes 10-19", 10, -1, -1, "no slash"},
        {"bytes 11-9/10", 11, 9, 10, "an end below its start is read as it is"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        // The status line has to come first, since addLine takes the first line as the status line
        // and would not look for a range in it.
        readBlock(fields,
                  std::string("HTTP/1.1 206 P\r\nContent-Range: ") + row.value + "\r\n\r\n");
        EXPECT_EQ(row.start, fields.rangeStart);
        EXPECT_EQ(row.last, fields.rangeLast);
        EXPECT_EQ(row.total, fields.rangeTotal);
    }
}

}  // namespace
