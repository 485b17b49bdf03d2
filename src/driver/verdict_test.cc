#include "driver/verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fields a header block gave (-1 for a range number it did not give),
// then the verdict expected for them.
struct Row {
    int64_t existingSize;  // 0 for a fresh download
    const char* code;
    const char* version;
    Coding coding;
    int64_t contentLength;  // the last item
    bool differ;
    int64_t rangeStart;
    int64_t rangeLast;
    int64_t completeLength;
    bool cut;
    const char* body;  // the verdict: body, length, chunked and the reports
    int64_t length;
    bool chunked;
    const char* reports;
    const char* note;
    // Fields that few rows set.
    int64_t rangeTotal = -1;     // L of "bytes N-M/L", -1 for "*" or none
    bool lengthZero = false;     // a Content-Length of 0 was there
    bool lengthInvalid = false;  // an item that is no number
    bool tooLong = false;
};

ResponseFields responseFields(const Row& in) {
    ResponseFields fields;
    fields.statusCode = in.code;
    fields.httpVersion = in.version;
    fields.coding = in.coding;
    fields.contentLength = in.contentLength;
    fields.lengthSeen = in.contentLength != 0 || in.differ || in.lengthZero;
    fields.lengthsDiffer = in.differ;
    fields.lengthInvalid = in.lengthInvalid;
    fields.rangeTotal = in.rangeTotal;
    fields.tooLong = in.tooLong;
    fields.rangeStart = in.rangeStart;
    fields.rangeLast = in.rangeLast;
    fields.completeLength = in.completeLength;
    fields.cut = in.cut;
    // A row with neither a code nor a version stands for a response without
    // a status line.
    fields.statusLine = *in.code != '\0' || *in.version != '\0';
    return fields;
}

const char* bodyName(Verdict::Body body) {
    switch (body) {
        case Verdict::Body::kTake:
            return "take";
        case Verdict::Body::kNoContent:
            return "no content";
        case Verdict::Body::kComplete:
            return "complete";
        case Verdict::Body::kEmpty:
            return "empty";
        case Verdict::Body::kLastByte:
            return "last byte";
        case Verdict::Body::kRefused:
            return "refused";
    }
    return "?";
}

// The reports as letters in their order: h header too long, c coding
// refused, i length invalid, l lengths conflicting, x header cut, e HTTP
// error, v old version, r resume refused; then s for a range short of the
// file's end.
std::string reports(const Verdict& verdict) {
    std::string letters;
    letters += verdict.headerTooLong ? "h" : "";
    letters += verdict.codingRefused ? "c" : "";
    letters += verdict.lengthInvalid ? "i" : "";
    letters += verdict.lengthsConflict ? "l" : "";
    letters += verdict.headerCut ? "x" : "";
    letters += verdict.httpError ? "e" : "";
    letters += verdict.oldVersion ? "v" : "";
    letters += verdict.resumeRefused ? "r" : "";
    letters += verdict.rangeShort ? "s" : "";
    return letters;
}

// The verdict against the row's expectation.
void expectVerdict(const Row& row, const Verdict& verdict) {
    EXPECT_STREQ(row.body, bodyName(verdict.body));
    EXPECT_EQ(row.length, verdict.length);
    EXPECT_EQ(row.chunked, verdict.chunked);
    EXPECT_EQ(row.reports, reports(verdict));
}

constexpr Coding kNone = Coding::kNone;
constexpr Coding kChunked = Coding::kChunked;
constexpr Coding kOther = Coding::kUnsupported;

TEST(Verdict, OneRowPerRule) {
    static const Row rows[] = {
        // A fresh download takes only a 200; a 204 has no content.
        {0, "200", "1.1", kNone, 5, false, -1, -1, -1, false, "take", 5, false, "",
         "a plain body ends at its length"},
        {0, "200", "1.1", kNone, 0, false, -1, -1, -1, false, "take", 0, false, "",
         "without a length it ends at the data's end"},
        {0, "200", "1.0", kNone, 5, false, -1, -1, -1, false, "take", 5, false, "",
         "the version counts only for a resume"},
        {0, "204", "1.1", kNone, 5, false, -1, -1, -1, false, "no content", 0, false, "",
         "a 204's length never counts"},
        {0, "204", "1.1", kOther, 5, true, -1, -1, -1, false, "no content", 0, false, "",
         "nor its coding or its lengths that differ"},
        {0, "206", "1.1", kNone, 5, false, 0, 4, -1, false, "refused", 5, false, "e",
         "a fresh download's 206 is an error"},
        {0, "404", "1.1", kNone, 9, false, -1, -1, -1, false, "refused", 9, false, "e",
         "an error text as long as its length"},
        {0, "404", "1.1", kOther, 9, false, -1, -1, -1, false, "refused", 0, false, "e",
         "a coding refuses only a body that would be taken"},
        {0, "", "", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "x",
         "no status line: a header that never came"},
        {0, "", "1.1", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "e",
         "a status line without a code"},
        // Transfer codings: chunked last after identity only; it frames the body.
        {0, "200", "1.1", kChunked, 5, false, -1, -1, -1, false, "take", 0, true, "",
         "chunked, its length ignored"},
        {0, "200", "1.1", kChunked, 6, true, -1, -1, -1, false, "take", 0, true, "",
         "chunked, its lengths that differ ignored"},
        {0, "200", "1.1", kOther, 5, false, -1, -1, -1, false, "refused", 0, false, "c",
         "a coding we cannot undo"},
        // Lengths that differ frame nothing and refuse a plain body.
        {0, "200", "1.1", kNone, 6, true, -1, -1, -1, false, "refused", 0, false, "l",
         "differing lengths"},
        {0, "404", "1.1", kNone, 6, true, -1, -1, -1, false, "refused", 0, false, "e",
         "an error's lengths that differ frame nothing"},
        // A Content-Length that is there frames the body, 0 an empty one.
        {0, "200", "1.1", kNone, 0, false, -1, -1, -1, false, "empty", 0, false, "",
         "a length of 0: nothing to read", -1, true},
        {0, "404", "1.1", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "e",
         "an error text of length 0", -1, true},
        {0, "200", "1.1", kChunked, 0, false, -1, -1, -1, false, "take", 0, true, "",
         "a coding ignores a length of 0", -1, true},
        {0, "200", "1.1", kNone, 5, false, -1, -1, -1, false, "refused", 0, false, "i",
         "a length that is no number refuses a plain body", -1, false, true},
        {0, "200", "1.1", kNone, 5, true, -1, -1, -1, false, "refused", 0, false, "i",
         "no number is the one report beside lengths that differ", -1, false, true},
        {0, "200", "1.1", kChunked, 0, false, -1, -1, -1, false, "take", 0, true, "",
         "not a chunked one", -1, false, true},
        {0, "404", "1.1", kNone, 5, false, -1, -1, -1, false, "refused", 0, false, "e",
         "nor an error, whose text it does not frame", -1, false, true},
        {10, "200", "1.1", kNone, 10, false, -1, -1, -1, false, "refused", 0, false, "r",
         "nor a 200 of the file's size", -1, false, true},
        // A header past the limit is its one report.
        {0, "200", "1.1", kNone, 5, false, -1, -1, -1, false, "refused", 0, false, "h", "too long",
         -1, false, false, true},
        {10, "416", "1.1", kNone, 0, false, -1, -1, 10, false, "refused", 0, false, "h",
         "too long for a complete file too", -1, false, false, true},
        // A header cut off.
        {0, "200", "1.1", kNone, 5, false, -1, -1, -1, true, "take", 5, false, "x",
         "a body taken after a cut header"},
        {0, "", "", kNone, 0, false, -1, -1, -1, true, "refused", 0, false, "x",
         "cut inside the status line"},
        // A resume takes the 206 that continues the file at existingSize.
        {10, "206", "1.1", kNone, 10, false, 10, 19, -1, false, "take", 10, false, "",
         "a 206 at existingSize"},
        {10, "206", "1.1", kNone, 10, false, 5, 14, -1, false, "refused", 10, false, "r",
         "a 206 at another offset"},
        {10, "206", "1.1", kNone, 10, false, -1, -1, -1, false, "refused", 10, false, "r",
         "a 206 without a range"},
        {10, "206", "1.1", kNone, 0, false, 10, 19, -1, false, "take", 10, false, "",
         "a 206 without a length is as long as its range"},
        {10, "206", "1.1", kNone, 0, false, 10, 10, -1, false, "take", 1, false, "",
         "a range of one byte"},
        {10, "206", "1.1", kNone, 0, false, 10, 9, -1, false, "refused", 0, false, "r",
         "a range that ends before it starts is refused"},
        {10, "206", "1.1", kNone, 0, false, 10, -1, -1, false, "refused", 0, false, "r",
         "so is a range without its last position"},
        {10, "206", "1.1", kNone, 10, false, 10, 19, -1, false, "take", 10, false, "",
         "a range that ends at its total", 20},
        {10, "206", "1.1", kNone, 0, false, 10, 20, -1, false, "refused", 0, false, "r",
         "a range that ends at its total is refused", 20},
        {10, "206", "1.1", kNone, 0, false, 10, 12, -1, false, "take", 3, false, "s",
         "a range that ends short of its total: taken, and short", 20},
        {10, "206", "1.1", kNone, 4, false, 10, 19, -1, false, "refused", 4, false, "r",
         "a length that differs from the range is refused"},
        {10, "206", "1.1", kNone, 0, false, 10, 19, -1, false, "refused", 0, false, "r",
         "so is a length of 0", -1, true},
        {10, "206", "1.1", kNone, 0, false, 10, 19, -1, false, "refused", 0, false, "ir",
         "a length that is no number is refused", -1, false, true},
        {10, "206", "1.1", kChunked, 0, false, 10, 19, -1, false, "take", 10, true, "",
         "a chunked 206 is as long as its range"},
        {10, "206", "1.1", kOther, 0, false, 10, 19, -1, false, "refused", 0, false, "cr",
         "a 206 in a coding we cannot undo"},
        {10, "206", "1.1", kNone, 4, true, 10, 19, -1, false, "refused", 0, false, "lr",
         "a 206 with lengths that differ"},
        {10, "206", "1.0", kNone, 10, false, 10, 19, -1, false, "take", 10, false, "v",
         "a resume from a server below 1.1 is reported, not refused"},
        {10, "206", "1.1", kNone, 10, false, 10, 19, -1, true, "take", 10, false, "x",
         "a resumed body after a cut header"},
        // A resume of a file that is whole.
        {10, "416", "1.1", kNone, 5, false, -1, -1, 10, false, "complete", 5, false, "",
         "a 416 for existingSize"},
        {10, "416", "1.0", kNone, 0, false, -1, -1, 10, false, "complete", 0, false, "",
         "nothing else is reported for it"},
        {10, "416", "1.1", kNone, 0, false, -1, -1, 9, false, "refused", 0, false, "er",
         "a 416 for another length"},
        {10, "416", "1.0", kNone, 8, false, -1, -1, -1, false, "last byte", 8, false, "evr",
         "a 416 without a length: the last byte decides, the reports are ready"},
        {10, "416", "1.1", kNone, 0, false, -1, -1, -1, true, "refused", 0, false, "xer",
         "not after a cut header"},
        {10, "416", "1.1", kNone, 0, false, -1, -1, 10, true, "refused", 0, false, "xer",
         "a 416 for existingSize in a cut header"},
        {10, "200", "1.1", kNone, 10, false, -1, -1, -1, false, "complete", 10, false, "",
         "a 200 of exactly existingSize"},
        {10, "200", "1.1", kNone, 11, false, -1, -1, -1, false, "refused", 11, false, "r",
         "a 200 of another size"},
        {10, "200", "1.1", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "r",
         "a 200 without a length"},
        {10, "200", "1.1", kChunked, 10, false, -1, -1, -1, false, "refused", 0, true, "r",
         "a chunked 200 announcing existingSize"},
        {10, "200", "1.1", kNone, 10, true, -1, -1, -1, false, "refused", 0, false, "r",
         "a 200 whose lengths differ, the last existingSize"},
        {10, "200", "1.1", kNone, 10, false, -1, -1, -1, true, "refused", 10, false, "xr",
         "a 200 of existingSize in a cut header"},
        // Other answers to a resume.
        {10, "204", "1.1", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "r", "a 204"},
        {10, "404", "1.0", kNone, 7, false, -1, -1, -1, false, "refused", 7, false, "evr",
         "an error status from an old server"},
        {10, "", "", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "xr",
         "no status line: a cut header, and no version to judge"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        expectVerdict(row, judgeResponse(responseFields(row), row.existingSize > 0 ? 1 : 0,
                                         row.existingSize));
    }
}

// A proxy's answer to CONNECT: "take" is a tunnel that stands.
TEST(Verdict, TunnelAnswerOneRowPerRule) {
    static const Row rows[] = {
        {0, "200", "1.1", kNone, 0, false, -1, -1, -1, false, "take", 0, false, "",
         "a 200 opens the tunnel"},
        {10, "200", "1.0", kNone, 0, false, -1, -1, -1, false, "take", 0, false, "",
         "for a resume too, whatever the proxy's version"},
        {0, "299", "1.1", kOther, 7, true, -1, -1, -1, false, "take", 0, false, "",
         "any 2xx, its length and coding fields ignored"},
        {0, "204", "1.1", kNone, 0, false, -1, -1, -1, false, "take", 0, false, "",
         "a 204 is a 2xx"},
        {0, "200", "1.1", kNone, 0, false, -1, -1, -1, true, "refused", 0, false, "x",
         "a 2xx cut off inside its header"},
        {0, "407", "1.0", kNone, 12, false, -1, -1, -1, false, "refused", 12, false, "e",
         "a 407 is an error, its text framed by its length"},
        {10, "407", "1.0", kNone, 12, false, -1, -1, -1, false, "refused", 12, false, "er",
         "a resume refused too, with no word of the proxy's version"},
        {0, "403", "1.1", kChunked, 12, false, -1, -1, -1, false, "refused", 0, true, "e",
         "a chunked 403"},
        {0, "502", "1.1", kNone, 5, true, -1, -1, -1, true, "refused", 0, false, "xe",
         "a cut 502 whose lengths differ"},
        {10, "416", "1.1", kNone, 0, false, -1, -1, 10, false, "refused", 0, false, "er",
         "a 416 says nothing of the file"},
        {0, "2000", "1.1", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "e",
         "four digits"},
        {0, "2x0", "1.1", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "e",
         "a letter among the digits"},
        {0, "", "", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "x",
         "no status line: a header that never came"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        expectVerdict(row, judgeTunnelAnswer(responseFields(row), row.existingSize > 0 ? 1 : 0));
    }
}

TEST(Verdict, LastByteAnswerIsThatByteOfAFileOfThatSize) {
    struct Row {
        const char* code;
        Coding coding;
        int64_t contentLength;  // 0 for none
        bool invalid;
        int64_t rangeStart;
        int64_t rangeLast;
        int64_t rangeTotal;
        bool cut;
        bool answers;
        const char* note;
    };
    // The file holds 10 bytes: the request asked for "bytes=9-".
    static const Row rows[] = {
        {"206", kNone, 1, false, 9, 9, 10, false, true, "that byte"},
        {"206", kNone, 0, false, 9, 9, 10, false, true, "without a length"},
        {"206", kChunked, 7, false, 9, 9, 10, false, true, "chunked, its length ignored"},
        {"206", kOther, 1, false, 9, 9, 10, false, false, "a coding we cannot undo"},
        {"206", kNone, 2, false, 9, 9, 10, false, false, "a length of another size"},
        {"206", kNone, 1, true, 9, 9, 10, false, false, "a length that is no number"},
        {"206", kNone, 1, false, 9, 9, 11, false, false, "a longer resource"},
        {"206", kNone, 1, false, 9, 9, -1, false, false, "an unknown total"},
        {"206", kNone, 2, false, 9, 10, 11, false, false, "a longer range"},
        {"206", kNone, 1, false, 8, 8, 10, false, false, "another byte"},
        {"206", kNone, 1, false, 9, 9, 10, true, false, "a cut header"},
        {"200", kNone, 1, false, 9, 9, 10, false, false, "a 200"},
        {"416", kNone, 0, false, -1, -1, -1, false, false, "a 416"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        fields.statusCode = row.code;
        fields.coding = row.coding;
        fields.contentLength = row.contentLength;
        fields.lengthSeen = row.contentLength != 0;
        fields.lengthInvalid = row.invalid;
        fields.rangeStart = row.rangeStart;
        fields.rangeLast = row.rangeLast;
        fields.rangeTotal = row.rangeTotal;
        fields.cut = row.cut;
        EXPECT_EQ(row.answers, answersLastByte(fields, 10));
    }
}

}  // namespace
