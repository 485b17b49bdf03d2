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
};

ResponseFields responseFields(const Row& in) {
    ResponseFields fields;
    fields.statusCode = in.code;
    fields.httpVersion = in.version;
    fields.coding = in.coding;
    fields.contentLength = in.contentLength;
    fields.lengthSeen = in.contentLength != 0 || in.differ;
    fields.lengthsDiffer = in.differ;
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
        case Verdict::Body::kRefused:
            return "refused";
    }
    return "?";
}

// The reports as letters in their order: c coding refused, l lengths
// conflicting, x header cut, e HTTP error, v old version, r resume refused.
std::string reports(const Verdict& verdict) {
    std::string letters;
    letters += verdict.codingRefused ? "c" : "";
    letters += verdict.lengthsConflict ? "l" : "";
    letters += verdict.headerCut ? "x" : "";
    letters += verdict.httpError ? "e" : "";
    letters += verdict.oldVersion ? "v" : "";
    letters += verdict.resumeRefused ? "r" : "";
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
        {10, "206", "1.1", kNone, 0, false, 10, 9, -1, false, "take", 0, false, "",
         "a range that ends before it starts gives no length"},
        {10, "206", "1.1", kNone, 0, false, 10, -1, -1, false, "take", 0, false, "",
         "a range without its last position gives no length"},
        {10, "206", "1.1", kNone, 4, false, 10, 19, -1, false, "take", 4, false, "",
         "a length wins over the range"},
        {10, "206", "1.1", kNone, -3, false, 10, 19, -1, false, "take", 10, false, "",
         "a length below 0 is as none"},
        {10, "206", "1.1", kChunked, 0, false, 10, 19, -1, false, "take", 0, true, "",
         "a chunked 206 ends at its last chunk, not at its range"},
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
        {0, "", "", kNone, 0, false, -1, -1, -1, false, "refused", 0, false, "e", "no status line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        expectVerdict(row, judgeTunnelAnswer(responseFields(row), row.existingSize > 0 ? 1 : 0));
    }
}

TEST(Verdict, TakenBodyIsIncompleteShortOfItsEnd) {
    struct Row {
        int64_t length;
        bool chunked;
        bool cut;
        int64_t received;
        bool lastChunkSeen;
        bool incomplete;
        const char* note;
    };
    static const Row rows[] = {
        {5, false, false, 5, false, false, "all of its length"},
        {5, false, false, 4, false, true, "one byte short"},
        {0, false, false, 0, false, false, "no length: whatever arrived"},
        {0, true, false, 3, true, false, "chunked, to its last chunk"},
        {0, true, false, 3, false, true, "chunked, without its last chunk"},
        {0, false, true, 7, false, true, "after a cut header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        Verdict verdict;
        verdict.body = Verdict::Body::kTake;
        verdict.length = row.length;
        verdict.chunked = row.chunked;
        verdict.headerCut = row.cut;
        EXPECT_EQ(row.incomplete, bodyIncomplete(verdict, row.received, row.lastChunkSeen));
    }
}

}  // namespace
