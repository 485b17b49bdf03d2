/*
 * Checks the response judging of verdict.h by tables: a row builds a ResponseFields through
 * chained setters and states what it expects, and the loop below the table hands the fields to the
 * function under test and compares. No socket or server takes part, so a rule can be tried with
 * fields that a real answer would seldom combine. Judging itself is checked twice, first with no
 * validator kept and then with one, followed by the proxy's answer and the two questions about a
 * file's last byte. Only the last test feeds header lines through addLine; the others set the
 * parsed fields directly and so rely on the setters to give them the form the parser would.
 */
#include "driver/verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of a rule table: the fields of a header block, each set by name
// (a field a row does not name keeps the value of a plain 200 of HTTP 1.1
// without lengths, coding or range), then what is expected of them.
struct Row {
    // The parameter hides the member inside the constructor, so note(note) sets the member from
    // the argument. Being explicit, it keeps a bare string in a table from turning into a row
    // unnoticed.
    explicit Row(const char* note) : note(note) {
        // These three go together: a statusCode without statusLine would be judged as a header
        // that never came. The range and total fields stay as ResponseFields starts them, and rows
        // such as the 416 without a length come out as "last byte" only because an unset total is
        // below 0.
        fields.statusCode = "200";
        fields.httpVersion = "1.1";
        fields.statusLine = true;
    }
    Row& resuming(int64_t size) {
        // The size also chooses the mode: the loops pass resumeMode 1 when it is above 0, so
        // resuming(0) would be a fresh download and not a resume of an empty file.
        existingSize = size;
        return *this;
    }
    // A row with neither a code nor a version stands for a response without
    // a status line.
    Row& status(const char* code, const char* version = "1.1") {
        // Both texts must be non-null, since their first characters are read below.
        fields.statusCode = code;
        fields.httpVersion = version;
        // One text is enough for a status line. status("") keeps the version "1.1", so statusLine
        // is true and a fresh download reports an HTTP error ("e"); status("", "") leaves it
        // false, and the same call reports a cut header ("x") instead.
        fields.statusLine = *code != '\0' || *version != '\0';
        return *this;
    }
    // Both fields are emptied, not just the flag. An empty version reads as 0, which is below 1.1,
    // so a resume row with this setter also shows that judgeResponse gives no version report when
    // there was no status line: it expects "xr", without a "v".
    Row& noStatusLine() { return status("", ""); }
    Row& coding(Coding coding) {
        fields.coding = coding;
        return *this;
    }
    // The Content-Length items' texts, separated by commas: "5,6".
    Row& lengths(const char* items) {
        // The closing comma is needed because readContentLengths takes an item only up to a comma.
        // "5,6" is stored as "5,6," and gives the items 5 and 6; without the added comma the 6
        // would be passed over and the two lengths would not conflict.
        fields.lengthItems = std::string(items) + ",";
        return *this;
    }
    // "bytes start-last/total", total -1 for "*".
    Row& range(int64_t start, int64_t last, int64_t total = -1) {
        // The numbers are stored unchecked, so a row can hold a range that contradicts itself.
        // range(10, 9, 20) ends before it starts, and range(10, -1) stands for a last position
        // that was not told; both fail the test that rangeLast is not below rangeStart.
        fields.rangeStart = start;
        fields.rangeLast = last;
        fields.rangeTotal = total;
        return *this;
    }
    // "bytes */total".
    Row& unsatisfied(int64_t total) {
        // judgeResponse looks at this total for a 206 only when rangeTotal is below 0, so a row
        // that calls both range with a total and this setter would have its 206 judged by the
        // range's total.
        fields.unsatisfiedTotal = total;
        return *this;
    }
    Row& cut() {
        // Only the flag is set; fields named earlier in the chain stay. That is how a row can have
        // a body that is still taken while the cut is reported: status 200, length 5 and cut give
        // "take", 5 and "x".
        fields.cut = true;
        return *this;
    }
    Row& tooLong() {
        // judgeResponse and judgeTunnelAnswer return on this flag before they frame the body, so
        // such a row expects length 0 and "h" whatever else it sets.
        fields.tooLong = true;
        return *this;
    }
    // The answer's ETag, Last-Modified and Date values.
    Row& validators(const char* etag, const char* lastModified = "", const char* date = "") {
        // The two dates may be left out separately because the functions need different ones:
        // answerValidator accepts a Last-Modified only beside a Date at least a second later,
        // while otherVersion and sameVersion compare the Last-Modified alone with the kept date.
        fields.etag = etag;
        fields.lastModified = lastModified;
        fields.date = date;
        return *this;
    }
    // The validator the file keeps, sent as If-Range.
    Row& keeping(const char* validator) {
        kept = validator;
        return *this;
    }
    // The validator the verdict sets before the body; null for none set.
    Row& stores(const char* validator) {
        // Null and "" are different expectations. stores("") says that storeValidator is set with
        // an empty validator, which removes one the file had; a row that never calls this says
        // that storeValidator stays false and the file's validator is left alone.
        stored = validator;
        return *this;
    }
    // The verdict: its body, length and reports (letters, see reports()).
    Row& expect(const char* verdictBody, int64_t verdictLength, const char* verdictReports) {
        // The length is expected for refused bodies as well, since it then frames the error text:
        // a 404 of length 9 is "refused", 9, "e".
        body = verdictBody;
        length = verdictLength;
        reports = verdictReports;
        return *this;
    }
    Row& chunkedBody() {
        // Stated by the row rather than derived from its coding, because the two can part: a
        // tunnel that stands and a header past the limit are returned before setFraming runs, so
        // their verdict has chunked false for any coding.
        chunked = true;
        return *this;
    }
    // answersLastByte's answer, for a file of 10 bytes.
    Row& answers(bool answer) {
        // Inside Row this name is the member, which hides the function of the same name; the tests
        // call the function from outside the class. The table for lastByteShowsChange uses the
        // same member for its own yes or no.
        answersLastByte = answer;
        return *this;
    }

    // The row borrows this and its other const char* texts and does not copy them. The tables pass
    // string literals and constant arrays, which outlive the static rows; a pointer into a local
    // string would dangle.
    const char* note;
    ResponseFields fields;
    int64_t existingSize = 0;  // 0 for a fresh download
    // The defaults from here on are those of a fresh Verdict, so a row without expect would demand
    // a refused body, length 0 and no report. The last-byte tables never call expect, and their
    // loops do not look at these members.
    const char* body = "refused";
    int64_t length = 0;
    bool chunked = false;
    const char* reports = "";
    bool answersLastByte = false;
    // The empty text means that no validator is kept. It becomes an Estring at the call, and its
    // length of 0 switches off the version checks in judgeResponse.
    const char* kept = "";
    const char* stored = nullptr;
};

// Gives the names that rows write in expect, so a changed text here must be changed in the tables
// too. The switch has no default, which lets a compiler that checks enum switches point out a Body
// value added without a name.
const char* bodyName(Verdict::Body body) {
    switch (body) {
        case Verdict::Body::kTake:
            return "take";
        case Verdict::Body::kNoContent:
            return "no content";
        case Verdict::Body::kFileComplete:
            return "complete";
        case Verdict::Body::kEmpty:
            return "empty";
        case Verdict::Body::kLastByte:
            return "last byte";
        case Verdict::Body::kRefused:
            return "refused";
    }
    // Reached only by a value that is none of the enumerators. No row expects "?", so such a
    // verdict fails its comparison instead of matching by chance.
    return "?";
}

// The reports as letters in their order: h header too long, c coding
// refused, i length invalid, l lengths conflicting, x header cut, e HTTP
// error, v old version, r resume refused, f the file on the server changed;
// then s for a range short of the file's end.
std::string reports(const Verdict& verdict) {
    // The letters are compared as one string, so their order is part of each expectation: a cut
    // 416 on a resume is "xer", and "rex" would fail. A report added to Verdict needs a letter
    // here before a row can see it; storeValidator and validator are compared apart, in
    // ValidatorRules.
    std::string letters;
    letters += verdict.headerTooLong ? "h" : "";
    letters += verdict.codingRefused ? "c" : "";
    letters += verdict.lengthInvalid ? "i" : "";
    letters += verdict.lengthsConflict ? "l" : "";
    letters += verdict.headerCut ? "x" : "";
    letters += verdict.httpError ? "e" : "";
    letters += verdict.oldVersion ? "v" : "";
    letters += verdict.resumeRefused ? "r" : "";
    letters += verdict.fileChanged ? "f" : "";
    letters += verdict.rangeShort ? "s" : "";
    return letters;
}

// The verdict against the row's expectation.
void expectVerdict(const Row& row, const Verdict& verdict) {
    // Compares the characters, not the pointers: the row's text and the name are separate literals
    // that need not share an address. EXPECT lets the remaining comparisons run after a mismatch,
    // so one failure shows the whole verdict.
    EXPECT_STREQ(row.body, bodyName(verdict.body));
    EXPECT_EQ(row.length, verdict.length);
    EXPECT_EQ(row.chunked, verdict.chunked);
    EXPECT_EQ(row.reports, reports(verdict));
}

constexpr Coding kChunked = Coding::kChunked;
// In the rows this coding does two things: it stops the Content-Length from framing, so the length
// is 0, and it adds "c" only where the status and range would have let the body be taken. A 404
// with it is plain "e".
constexpr Coding kOther = Coding::kUnsupported;

// Judges with no validator kept, so no row here can end in fileChanged. The rows keep the rules
// apart by changing few fields at a time, and several come in pairs on both sides of a limit: a
// range 10-19 of total 20 is taken, while 10-20 of total 20 is refused because the last position
// must lie below the total.
TEST(Verdict, OneRowPerRule) {
    // Three resumes of 10 bytes, traced. Range 10-12/20 has 12 - 10 + 1 = 3 bytes and is short, as
    // 12 is below 20 - 1. Range 10-9/10 cannot continue the file, but its total is the file's
    // size, so the last byte decides. Lengths "9,10" on a 200 end with the file's size, yet they
    // conflict, so they frame nothing and the file is not called complete.
    static const Row rows[] = {
        // A fresh download takes only a 200; a 204 has no content.
        Row("a plain body ends at its length").lengths("5").expect("take", 5, ""),
        Row("without a length it ends at the data's end").expect("take", 0, ""),
        Row("the version counts only for a resume")
            .status("200", "1.0")
            .lengths("5")
            .expect("take", 5, ""),
        Row("a 204's length never counts").status("204").lengths("5").expect("no content", 0, ""),
        Row("nor its coding or its lengths that differ")
            .status("204")
            .coding(kOther)
            .lengths("4,5")
            .expect("no content", 0, ""),
        Row("a fresh download's 206 is an error")
            .status("206")
            .lengths("5")
            .range(0, 4)
            .expect("refused", 5, "e"),
        Row("an error text as long as its length")
            .status("404")
            .lengths("9")
            .expect("refused", 9, "e"),
        Row("a coding refuses only a body that would be taken")
            .status("404")
            .coding(kOther)
            .lengths("9")
            .expect("refused", 0, "e"),
        Row("no status line: a header that never came").noStatusLine().expect("refused", 0, "x"),
        Row("a status line without a code").status("").expect("refused", 0, "e"),
        // Transfer codings: chunked last after identity only; it frames the body.
        Row("chunked, its length ignored")
            .coding(kChunked)
            .lengths("5")
            .expect("take", 0, "")
            .chunkedBody(),
        Row("chunked, its lengths that differ ignored")
            .coding(kChunked)
            .lengths("5,6")
            .expect("take", 0, "")
            .chunkedBody(),
        Row("a coding we cannot undo").coding(kOther).lengths("5").expect("refused", 0, "c"),
        // Lengths that differ frame nothing and refuse a plain body.
        Row("differing lengths").lengths("5,6").expect("refused", 0, "l"),
        Row("an error's lengths that differ frame nothing")
            .status("404")
            .lengths("5,6")
            .expect("refused", 0, "e"),
        // A Content-Length that is there frames the body, 0 an empty one.
        Row("a length of 0: nothing to read").lengths("0").expect("empty", 0, ""),
        Row("an error text of length 0").status("404").lengths("0").expect("refused", 0, "e"),
        Row("a coding ignores a length of 0")
            .coding(kChunked)
            .lengths("0")
            .expect("take", 0, "")
            .chunkedBody(),
        Row("a length that is no number refuses a plain body")
            .lengths("5x,5")
            .expect("refused", 0, "i"),
        Row("no number is the one report beside lengths that differ")
            .lengths("5x,4,5")
            .expect("refused", 0, "i"),
        Row("not a chunked one").coding(kChunked).lengths("5x").expect("take", 0, "").chunkedBody(),
        Row("nor an error, whose text it does not frame")
            .status("404")
            .lengths("5x,5")
            .expect("refused", 0, "e"),
        Row("nor a 200 of the file's size").resuming(10).lengths("5x,10").expect("refused", 0, "r"),
        // A header past the limit is its one report.
        Row("too long").lengths("5").tooLong().expect("refused", 0, "h"),
        Row("too long for a complete file too")
            .resuming(10)
            .status("416")
            .unsatisfied(10)
            .tooLong()
            .expect("refused", 0, "h"),
        // A header cut off.
        Row("a body taken after a cut header").lengths("5").cut().expect("take", 5, "x"),
        Row("cut inside the status line").noStatusLine().cut().expect("refused", 0, "x"),
        // A resume takes the 206 that continues the file at existingSize.
        Row("a 206 at existingSize")
            .resuming(10)
            .status("206")
            .lengths("10")
            .range(10, 19)
            .expect("take", 10, ""),
        Row("a 206 at another offset")
            .resuming(10)
            .status("206")
            .lengths("10")
            .range(5, 14, 20)
            .expect("refused", 10, "r"),
        Row("a 206 without a range tells no total: the last byte decides")
            .resuming(10)
            .status("206")
            .lengths("10")
            .expect("last byte", 10, "r"),
        Row("a 206 without a length is as long as its range")
            .resuming(10)
            .status("206")
            .range(10, 19)
            .expect("take", 10, ""),
        Row("a range of one byte").resuming(10).status("206").range(10, 10).expect("take", 1, ""),
        Row("a range that ends before it starts is refused")
            .resuming(10)
            .status("206")
            .range(10, 9, 20)
            .expect("refused", 0, "r"),
        Row("a range without its last position tells no total: the last byte decides")
            .resuming(10)
            .status("206")
            .range(10, -1)
            .expect("last byte", 0, "r"),
        // A range from the end of a complete file, answered with a 206 of no
        // range to take: the last byte decides when the total is the file's.
        Row("bytes N-(N-1)/N, of length 0")
            .resuming(10)
            .status("206")
            .lengths("0")
            .range(10, 9, 10)
            .expect("last byte", 0, "r"),
        Row("bytes */N, of length 0")
            .resuming(10)
            .status("206")
            .lengths("0")
            .unsatisfied(10)
            .expect("last byte", 0, "r"),
        Row("from a server below 1.1")
            .resuming(10)
            .status("206", "1.0")
            .range(10, 9, 10)
            .expect("last byte", 0, "vr"),
        Row("another total is refused")
            .resuming(10)
            .status("206")
            .lengths("0")
            .range(10, 9, 9)
            .expect("refused", 0, "r"),
        Row("so is another total of bytes */N")
            .resuming(10)
            .status("206")
            .lengths("0")
            .unsatisfied(11)
            .expect("refused", 0, "r"),
        Row("and the total of a file shorter than the local one")
            .resuming(11)
            .status("206")
            .lengths("0")
            .range(11, 10, 10)
            .expect("refused", 0, "r"),
        Row("a cut header asks nothing")
            .resuming(10)
            .status("206")
            .range(10, 9, 10)
            .cut()
            .expect("refused", 0, "xr"),
        Row("a range that ends at its total")
            .resuming(10)
            .status("206")
            .lengths("10")
            .range(10, 19, 20)
            .expect("take", 10, ""),
        Row("a range that ends at its total is refused")
            .resuming(10)
            .status("206")
            .range(10, 20, 20)
            .expect("refused", 0, "r"),
        Row("a range that ends short of its total: taken, and short")
            .resuming(10)
            .status("206")
            .range(10, 12, 20)
            .expect("take", 3, "s"),
        Row("a length that differs from the range is refused")
            .resuming(10)
            .status("206")
            .lengths("4")
            .range(10, 19)
            .expect("refused", 4, "r"),
        Row("so is a length of 0")
            .resuming(10)
            .status("206")
            .lengths("0")
            .range(10, 19)
            .expect("refused", 0, "r"),
        Row("a length that is no number is refused")
            .resuming(10)
            .status("206")
            .lengths("5x")
            .range(10, 19)
            .expect("refused", 0, "ir"),
        Row("a chunked 206 is as long as its range")
            .resuming(10)
            .status("206")
            .coding(kChunked)
            .range(10, 19)
            .expect("take", 10, "")
            .chunkedBody(),
        Row("a 206 in a coding we cannot undo")
            .resuming(10)
            .status("206")
            .coding(kOther)
            .range(10, 19)
            .expect("refused", 0, "cr"),
        Row("a 206 with lengths that differ")
            .resuming(10)
            .status("206")
            .lengths("3,4")
            .range(10, 19)
            .expect("refused", 0, "lr"),
        Row("a resume from a server below 1.1 is reported, not refused")
            .resuming(10)
            .status("206", "1.0")
            .lengths("10")
            .range(10, 19)
            .expect("take", 10, "v"),
        Row("a resumed body after a cut header")
            .resuming(10)
            .status("206")
            .lengths("10")
            .range(10, 19)
            .cut()
            .expect("take", 10, "x"),
        // A resume of a file that is whole.
        Row("a 416 for existingSize")
            .resuming(10)
            .status("416")
            .lengths("5")
            .unsatisfied(10)
            .expect("complete", 5, ""),
        Row("nothing else is reported for it")
            .resuming(10)
            .status("416", "1.0")
            .unsatisfied(10)
            .expect("complete", 0, ""),
        Row("a 416 for another length")
            .resuming(10)
            .status("416")
            .unsatisfied(9)
            .expect("refused", 0, "er"),
        Row("a 416 without a length: the last byte decides, the reports are ready")
            .resuming(10)
            .status("416", "1.0")
            .lengths("8")
            .expect("last byte", 8, "evr"),
        Row("not after a cut header").resuming(10).status("416").cut().expect("refused", 0, "xer"),
        Row("a 416 for existingSize in a cut header")
            .resuming(10)
            .status("416")
            .unsatisfied(10)
            .cut()
            .expect("refused", 0, "xer"),
        Row("a 200 of exactly existingSize").resuming(10).lengths("10").expect("complete", 10, ""),
        Row("a 200 of another size").resuming(10).lengths("11").expect("refused", 11, "r"),
        Row("a 200 without a length").resuming(10).expect("refused", 0, "r"),
        Row("a chunked 200 announcing existingSize")
            .resuming(10)
            .coding(kChunked)
            .lengths("10")
            .expect("refused", 0, "r")
            .chunkedBody(),
        Row("a 200 whose lengths differ, the last existingSize")
            .resuming(10)
            .lengths("9,10")
            .expect("refused", 0, "r"),
        Row("a 200 of existingSize in a cut header")
            .resuming(10)
            .lengths("10")
            .cut()
            .expect("refused", 10, "xr"),
        // Other answers to a resume.
        Row("a 204").resuming(10).status("204").expect("refused", 0, "r"),
        Row("an error status from an old server")
            .resuming(10)
            .status("404", "1.0")
            .lengths("7")
            .expect("refused", 7, "evr"),
        Row("no status line: a cut header, and no version to judge")
            .resuming(10)
            .noStatusLine()
            .expect("refused", 0, "xr"),
    };
    for (const Row& row : rows) {
        // Names the row in a failure. The comparisons sit in expectVerdict, at the same lines for
        // all rows, so without the note a failure would not tell which row it came from.
        SCOPED_TRACE(row.note);
        // The kept validator is left to its default, the empty one, so the version checks stay out
        // of these rows.
        expectVerdict(row,
                      judgeResponse(row.fields, row.existingSize > 0 ? 1 : 0, row.existingSize));
    }
}

// kMonday and kMondayLater are one second apart, the least gap at which a Last-Modified counts as
// strong. As Last-Modified and Date they give 1 and the date is used; kMonday twice gives 0, and
// the two swapped give -1, and neither is used.
constexpr char kMonday[] = "Mon, 07 Nov 1994 08:49:37 GMT";
constexpr char kMondayLater[] = "Mon, 07 Nov 1994 08:49:38 GMT";
constexpr char kTuesday[] = "Tue, 08 Nov 1994 08:49:37 GMT";

// The rows follow the order of choice in answerValidator: the ETag when it is strong, then the
// Last-Modified when the Date proves it old enough, then nothing. The row with both a strong tag
// and a good date shows that the tag wins, and the one with a weak tag that the date is still
// tried.
TEST(Verdict, AnAnswersValidatorIsAStrongTagElseAStrongDate) {
    static const struct {
        const char* note;
        // In "\xE9t\xE9" the t is no hexadecimal digit, so it ends the escape; a letter from a to
        // f there would be read as part of the byte. isStrongTag compares bytes as unsigned, so
        // 0xE9 is above 0x21 even where char is signed.
        const char* etag;
        const char* lastModified;
        const char* date;
        // An empty text means that the answer has no validator to give.
        const char* validator;
    } rows[] = {
        {"a strong tag", "\"v1\"", "", "", "\"v1\""},
        {"a tag of bytes above 0x7F and an empty one", "\"\xE9t\xE9\"", "", "", "\"\xE9t\xE9\""},
        {"the empty tag", "\"\"", "", "", "\"\""},
        {"a weak tag is none", "W/\"v1\"", "", "", ""},
        {"nor a tag without quotes", "v1", "", "", ""},
        {"nor one with a quote inside", "\"a\"b\"", "", "", ""},
        {"nor one with a space inside", "\"a b\"", "", "", ""},
        {"nor a lone quote", "\"", "", "", ""},
        {"a tag wins over a date", "\"v1\"", kMonday, kTuesday, "\"v1\""},
        {"a weak tag leaves the date", "W/\"v1\"", kMonday, kTuesday, kMonday},
        {"a date a second before the answer's", "", kMonday, kMondayLater, kMonday},
        {"a date of the answer's own second is weak", "", kMonday, kMonday, ""},
        {"a date after the answer's", "", kMondayLater, kMonday, ""},
        {"a date without the answer's Date", "", kMonday, "", ""},
        {"a date that is none", "", "yesterday", kTuesday, ""},
        {"against a Date that is none", "", kMonday, "tomorrow", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // A Row serves here only as a builder for its fields; nothing else in it is compared.
        Row fields(row.note);
        fields.validators(row.etag, row.lastModified, row.date);
        // The text belongs to the Estring the call returns, which lives until the whole comparison
        // has been made, so it may be read straight from the call but not kept for later.
        EXPECT_STREQ(row.validator, answerValidator(fields.fields).text);
    }
    // What a file may hold: only what this table gives is sent back.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const Estring given =
            answerValidator(Row(row.note).validators(row.etag, row.lastModified, row.date).fields);
        // Ties the two functions together: what answerValidator gives must pass isValidator, or a
        // validator stored by one run would be refused by the next. Where it gives the empty text,
        // isValidator must say no, since "" is shorter than two quotes and is no date.
        EXPECT_EQ(given.length() != 0, isValidator(given));
    }
    // These texts never come from answerValidator. The tag followed by a line end fails because
    // its last byte is 1 and not a quote; the date followed by one requires readHttpDate to accept
    // no text after the date.
    for (const char* other : {"", "W/\"v1\"", "\"v1\"\r\nX-Injected: 1", "v1", "yesterday",
                              "Sun, 06 Nov 1994 08:49:37 GMT\r\nX: 1"}) {
        EXPECT_FALSE(isValidator(other)) << other;
    }
    ResponseFields longTag;
    // Tries the limit from both sides. With kMaxValidatorLength 1024, 1022 letters and two quotes
    // make exactly 1024 bytes and the tag is given back; below, 1023 letters make 1025, and with
    // no date to fall back on the answer has none.
    longTag.etag = ("\"" + std::string(kMaxValidatorLength - 2, 'a') + "\"").c_str();
    EXPECT_STREQ(longTag.etag.text, answerValidator(longTag).text);
    longTag.etag = ("\"" + std::string(kMaxValidatorLength - 1, 'a') + "\"").c_str();
    EXPECT_STREQ("", answerValidator(longTag).text);
}

// With a validator kept, the resume sent it as If-Range: the answer tells
// whether the server's file is still that version.
TEST(Verdict, ValidatorRules) {
    // The burden of proof depends on the status. A 200 must show that it is the kept version, so
    // one without any validator is "changed"; a 206 or 416 must show that it is another, so a 206
    // without a tag, or with the weak W/"v2", still continues the file. Dates are compared as
    // times, not as text, so "Monday, 07-Nov-94 08:49:37 GMT" equals kMonday. A 503 with another
    // tag stays an ordinary error, because its status asks for neither check.
    static const Row rows[] = {
        // What a run keeps.
        Row("a fresh download keeps its answer's validator")
            .lengths("5")
            .validators("\"v1\"")
            .expect("take", 5, "")
            .stores("\"v1\""),
        Row("and an empty body too")
            .lengths("0")
            .validators("\"v1\"")
            .expect("empty", 0, "")
            .stores("\"v1\""),
        Row("a fresh download without one removes a kept one")
            .lengths("5")
            .validators("W/\"v1\"")
            .expect("take", 5, "")
            .stores(""),
        Row("a fresh download's error keeps nothing")
            .status("404")
            .validators("\"v1\"")
            .expect("refused", 0, "e"),
        Row("a resume of a file without one keeps the 206's")
            .resuming(10)
            .status("206")
            .range(10, 12, 13)
            .validators("\"v1\"")
            .expect("take", 3, "")
            .stores("\"v1\""),
        Row("a resume of a file without one, its 206 without one, sets nothing")
            .resuming(10)
            .status("206")
            .range(10, 12, 13)
            .expect("take", 3, ""),
        Row("a 206 of the kept tag continues, the kept one stays")
            .resuming(10)
            .keeping("\"v1\"")
            .status("206")
            .range(10, 12, 13)
            .validators("\"v1\"")
            .expect("take", 3, ""),
        Row("a 206 without a tag continues")
            .resuming(10)
            .keeping("\"v1\"")
            .status("206")
            .range(10, 12, 13)
            .expect("take", 3, ""),
        Row("a 206 with a weak tag continues")
            .resuming(10)
            .keeping("\"v1\"")
            .status("206")
            .range(10, 12, 13)
            .validators("W/\"v2\"")
            .expect("take", 3, ""),
        Row("a 206 with a new date for the kept tag continues, the tag kept")
            .resuming(10)
            .keeping("\"v1\"")
            .status("206")
            .range(10, 12, 13)
            .validators("", kTuesday, kTuesday)
            .expect("take", 3, ""),
        // Another version.
        Row("a 206 of another tag is refused")
            .resuming(10)
            .keeping("\"v1\"")
            .status("206")
            .range(10, 12, 13)
            .validators("\"v2\"")
            .expect("refused", 0, "r"),
        Row("tags compare with letter case")
            .resuming(10)
            .keeping("\"v1\"")
            .status("206")
            .range(10, 12, 13)
            .validators("\"V1\"")
            .expect("refused", 0, "r"),
        Row("a 206 of another date than the kept one is refused")
            .resuming(10)
            .keeping(kMonday)
            .status("206")
            .range(10, 12, 13)
            .validators("", kTuesday, kTuesday)
            .expect("refused", 0, "r"),
        Row("a 206 of the kept date in another form continues")
            .resuming(10)
            .keeping(kMonday)
            .status("206")
            .range(10, 12, 13)
            .validators("\"t\"", "Monday, 07-Nov-94 08:49:37 GMT")
            .expect("take", 3, ""),
        Row("a 200 to If-Range: changed, nothing else said")
            .resuming(10)
            .keeping("\"v1\"")
            .status("200", "1.0")
            .lengths("10")
            .validators("\"v2\"")
            .expect("refused", 0, "f"),
        Row("a 200 without any validator: changed")
            .resuming(10)
            .keeping("\"v1\"")
            .lengths("10")
            .expect("refused", 0, "f"),
        Row("a 200 of the kept tag from a server that does no ranges: whole")
            .resuming(10)
            .keeping("\"v1\"")
            .lengths("10")
            .validators("\"v1\"")
            .expect("complete", 10, ""),
        Row("or not whole: refused as today")
            .resuming(10)
            .keeping("\"v1\"")
            .lengths("12")
            .validators("\"v1\"")
            .expect("refused", 12, "r"),
        Row("a 200 of the kept date: whole")
            .resuming(10)
            .keeping(kMonday)
            .lengths("10")
            .validators("", kMonday, kMonday)
            .expect("complete", 10, ""),
        Row("a 200 cut off is no answer")
            .resuming(10)
            .keeping("\"v1\"")
            .lengths("10")
            .cut()
            .expect("refused", 10, "xr"),
        Row("a 416 of the file's size and the kept tag: whole")
            .resuming(10)
            .keeping("\"v1\"")
            .status("416")
            .unsatisfied(10)
            .validators("\"v1\"")
            .expect("complete", 0, ""),
        Row("a 416 of the file's size and another tag: changed")
            .resuming(10)
            .keeping("\"v1\"")
            .status("416")
            .unsatisfied(10)
            .validators("\"v2\"")
            .expect("refused", 0, "f"),
        Row("a 416 without a length and another tag: changed, no last byte asked")
            .resuming(10)
            .keeping("\"v1\"")
            .status("416")
            .validators("\"v2\"")
            .expect("refused", 0, "f"),
        Row("a 206 from the file's end of another date: changed")
            .resuming(10)
            .keeping(kMonday)
            .status("206")
            .range(10, 9, 10)
            .lengths("0")
            .validators("", kTuesday)
            .expect("refused", 0, "f"),
        Row("a 416 for another size: an error as today")
            .resuming(10)
            .keeping("\"v1\"")
            .status("416")
            .unsatisfied(11)
            .expect("refused", 0, "er"),
        Row("another status: as today")
            .resuming(10)
            .keeping("\"v1\"")
            .status("503")
            .validators("\"v2\"")
            .expect("refused", 0, "er"),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const Verdict verdict =
            judgeResponse(row.fields, row.existingSize > 0 ? 1 : 0, row.existingSize, row.kept);
        expectVerdict(row, verdict);
        // A null stored means that nothing may be set, which "" could not express, as it already
        // stands for removing the old validator.
        EXPECT_EQ(row.stored != nullptr, verdict.storeValidator);
        // When nothing is to be stored, the validator must be empty as well, so a validator left
        // in the verdict without its flag fails too.
        EXPECT_STREQ(row.stored != nullptr ? row.stored : "", verdict.validator.text);
    }
}

// A proxy's answer to CONNECT: "take" is a tunnel that stands.
TEST(Verdict, TunnelAnswerOneRowPerRule) {
    // A 2xx read whole returns before framing, which is why the row with lengths "6,7" and a
    // refused coding expects length 0 and no report. A cut 2xx goes on to the reports but is no
    // HTTP error, so it gives only "x". "2000" and "2x0" begin with 2 and are still errors: the
    // status must be exactly three digits.
    static const Row rows[] = {
        Row("a 200 opens the tunnel").expect("take", 0, ""),
        Row("for a resume too, whatever the proxy's version")
            .resuming(10)
            .status("200", "1.0")
            .expect("take", 0, ""),
        Row("any 2xx, its length and coding fields ignored")
            .status("299")
            .coding(kOther)
            .lengths("6,7")
            .expect("take", 0, ""),
        Row("a 204 is a 2xx").status("204").expect("take", 0, ""),
        Row("a 2xx cut off inside its header").cut().expect("refused", 0, "x"),
        Row("a 407 is an error, its text framed by its length")
            .status("407", "1.0")
            .lengths("12")
            .expect("refused", 12, "e"),
        Row("a resume refused too, with no word of the proxy's version")
            .resuming(10)
            .status("407", "1.0")
            .lengths("12")
            .expect("refused", 12, "er"),
        Row("a chunked 403")
            .status("403")
            .coding(kChunked)
            .lengths("12")
            .expect("refused", 0, "e")
            .chunkedBody(),
        Row("a cut 502 whose lengths differ")
            .status("502")
            .lengths("4,5")
            .cut()
            .expect("refused", 0, "xe"),
        Row("a 416 says nothing of the file")
            .resuming(10)
            .status("416")
            .unsatisfied(10)
            .expect("refused", 0, "er"),
        Row("four digits").status("2000").expect("refused", 0, "e"),
        Row("a letter among the digits").status("2x0").expect("refused", 0, "e"),
        Row("no status line: a header that never came").noStatusLine().expect("refused", 0, "x"),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // existingSize only chooses the mode here. judgeTunnelAnswer is given no size, so a
        // proxy's 416 with a total of 10 cannot be taken for a complete file, as the same fields
        // would be in judgeResponse.
        expectVerdict(row, judgeTunnelAnswer(row.fields, row.existingSize > 0 ? 1 : 0));
    }
}

// For 10 bytes the last offset is 10 - 1 = 9, so start and last must both be 9 and the total must
// be 10. An untold total, -1, is refused here although judgeResponse would accept it for a range
// that continues the file: this answer has to prove the size. Under chunked coding the length 7 is
// ignored; without a coding only 1 or no length fits.
TEST(Verdict, LastByteAnswerIsThatByteOfAFileOfThatSize) {
    // The file holds 10 bytes: the request asked for "bytes=9-".
    static const Row rows[] = {
        Row("that byte").status("206").lengths("1").range(9, 9, 10).answers(true),
        Row("without a length").status("206").range(9, 9, 10).answers(true),
        Row("chunked, its length ignored")
            .status("206")
            .coding(kChunked)
            .lengths("7")
            .range(9, 9, 10)
            .answers(true),
        Row("a coding we cannot undo")
            .status("206")
            .coding(kOther)
            .lengths("1")
            .range(9, 9, 10)
            .answers(false),
        Row("a length of another size").status("206").lengths("2").range(9, 9, 10).answers(false),
        Row("a length that is no number")
            .status("206")
            .lengths("5x,1")
            .range(9, 9, 10)
            .answers(false),
        Row("a longer resource").status("206").lengths("1").range(9, 9, 11).answers(false),
        Row("an unknown total").status("206").lengths("1").range(9, 9).answers(false),
        Row("a longer range").status("206").lengths("2").range(9, 10, 11).answers(false),
        Row("another byte").status("206").lengths("1").range(8, 8, 10).answers(false),
        Row("a cut header").status("206").lengths("1").range(9, 9, 10).cut().answers(false),
        Row("a 200").lengths("1").range(9, 9, 10).answers(false),
        Row("a 416").status("416").answers(false),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // The 10 is the file size that the rows are written for, and must change with them; their
        // own existingSize is not set.
        EXPECT_EQ(row.answersLastByte, answersLastByte(row.fields, 10));
    }
}

// The last-byte request carries If-Range too: "true" is an answer that shows
// another version.
TEST(Verdict, LastByteAnswerShowsAChangedFile) {
    // Rows that do not call answers expect false. A 200 without a validator counts as a change,
    // while a 206 without one does not, as in judgeResponse. The cut 200 shows that an answer not
    // read whole proves nothing, and the last row that without a kept validator there is nothing
    // to compare.
    static const Row rows[] = {
        Row("the byte of the kept tag")
            .status("206")
            .range(9, 9, 10)
            .validators("\"v1\"")
            .keeping("\"v1\""),
        Row("the byte without a tag").status("206").range(9, 9, 10).keeping("\"v1\""),
        Row("the byte of another tag")
            .status("206")
            .range(9, 9, 10)
            .validators("\"v2\"")
            .keeping("\"v1\"")
            .answers(true),
        Row("a 200 for If-Range").lengths("10").keeping("\"v1\"").answers(true),
        Row("a 200 of the kept tag").lengths("10").validators("\"v1\"").keeping("\"v1\""),
        Row("a 416 of another date")
            .status("416")
            .validators("", kTuesday)
            .keeping(kMonday)
            .answers(true),
        Row("a 200 cut off").lengths("10").cut().keeping("\"v1\""),
        Row("no validator kept, a 200").lengths("10"),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.answersLastByte, lastByteShowsChange(row.fields, row.kept));
    }
}

// The items as the header lines give them (addLine), read as numbers
// (readContentLengths).
TEST(Verdict, ContentLengthItemsAreNumbersOrInvalid) {
    // Hides the outer Row within this test. It is an aggregate, so the values in the table follow
    // the order of the members, and a member put in between would shift them.
    struct Row {
        const char* lines;  // Content-Length lines, each ending in CR LF
        bool seen;          // a valid item
        // The last valid item, or 0 when there was none; seen tells that 0 from a real length of
        // 0. An invalid item does not change it: 5 and then x leaves 5, with invalid set.
        int64_t length;
        bool conflict;
        bool invalid;
        const char* note;
    };
    // 18446744073709551621 is 2^64 + 5, so a reader that wrapped around would return a believable
    // 5; it must be invalid instead. "5, ,5" holds two equal values and so does not conflict,
    // while "5, 6" does and leaves 6 as the last.
    static const Row rows[] = {
        {"Content-Length: 5\r\n", true, 5, false, false, "digits"},
        {"Content-Length: 0\r\n", true, 0, false, false, "0 is a length"},
        {"Content-Length: \t 05 \t\r\n", true, 5, false, false, "spaces, tabs, leading zeros"},
        {"Content-Length: 5,\r\n", true, 5, false, false, "an empty item is skipped"},
        {"Content-Length: 5, ,5\r\n", true, 5, false, false, "empty items between"},
        {"Content-Length:\r\n", false, 0, false, false, "no item at all"},
        {"Content-Length: 9223372036854775807\r\n", true, INT64_MAX, false, false, "2^63 - 1"},
        {"Content-Length: 9223372036854775808\r\n", false, 0, false, true, "2^63"},
        {"Content-Length: 18446744073709551621\r\n", false, 0, false, true,
         "20 digits do not wrap around"},
        {"Content-Length: 5abc\r\n", false, 0, false, true, "letters after the digits"},
        {"Content-Length: -5\r\n", false, 0, false, true, "a sign"},
        {"Content-Length: +5\r\n", false, 0, false, true, "a plus sign"},
        {"Content-Length: 0x10\r\n", false, 0, false, true, "hexadecimal"},
        {"Content-Length: 5 5\r\n", false, 0, false, true, "a space inside"},
        {"Content-Length: \v5\r\n", false, 0, false, true, "white space that is no space or tab"},
        {"Content-Length: 5\r\nContent-Length: x\r\n", true, 5, false, true,
         "an invalid item beside a valid one"},
        {"Content-Length: 5, 6\r\n", true, 6, true, false, "items that differ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        // The status line goes in first, as in a real header block, so that the lines after it are
        // read as header fields.
        addLine(fields, "HTTP/1.1 200 OK");
        const std::string lines = row.lines;
        // Passes on the text before each CR LF and then steps over those two bytes. With
        // "Content-Length: 5" and "Content-Length: x" the ends are found at 17 and 36, and the
        // search from 38 finds none and stops. Text after the last CR LF would be dropped, so each
        // line in the table needs its own.
        for (size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos;
             at = end + 2) {
            // The string from substr lasts until this statement ends, so the pointer from c_str is
            // valid for the whole of the addLine call.
            addLine(fields, Estring(lines.substr(at, end - at).c_str()));
        }
        // Reads the items that addLine collected over all the lines, so a conflict or an invalid
        // item is found across separate Content-Length lines just as within one.
        const ContentLengths lengths = readContentLengths(fields);
        EXPECT_EQ(row.seen, lengths.seen);
        EXPECT_EQ(row.length, lengths.last);
        EXPECT_EQ(row.conflict, lengths.conflict);
        EXPECT_EQ(row.invalid, lengths.invalid);
    }
}

}  // namespace
