/*
 * Feeds status lines to splitStatusLine and compares the version, code and reason it leaves in the
 * run state. The rows go beyond well-formed lines: a second space after the version ends an empty
 * code, the reason keeps its own spaces, and an absent part is an empty text.
 */
#include "driver/response_header.h"

#include <gtest/gtest.h>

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
        // A new state for each row, so that text left by the row before cannot hide a part that
        // was not set.
        RunState run;
        splitStatusLine(run, row.line);
        EXPECT_STREQ(row.version, run.httpVersion.text);
        EXPECT_STREQ(row.code, run.statusCode.text);
        EXPECT_STREQ(row.reason, run.reasonPhrase.text);
    }
}

}  // namespace
