#include "driver/outcome.h"

#include <gtest/gtest.h>

#include "driver/exit_codes.h"

namespace {

// What the phases of one run returned, built up from a run that opened its
// file and sent its request: a row names only what happened after that.
class Ran {
public:
    // The verdict took a body framed by a length (0: by the end of the data).
    static Ran body(int64_t length) {
        // Fields that a static function does not set keep RunRecord's defaults, with open and send
        // kDone and no bytes received. So body(5) alone stands for a body of which nothing has
        // arrived yet.
        Ran ran;
        ran.record.verdict.body = Verdict::Body::kTake;
        // A length of 0 leaves no count to measure against: body(0).received(7) is expected whole,
        // while body(5).received(3) is expected cut short.
        ran.record.verdict.length = length;
        return ran;
    }
    // The verdict took a chunked body, of a length for a resumed range.
    static Ran chunked(int64_t length) {
        // Starts from body, so the verdict is kTake here too. With length 0 only the last chunk
        // shows that the body is whole. With length 4 the count decides: four bytes pass without a
        // last chunk, and two bytes fail even with one.
        Ran ran = body(length);
        ran.record.verdict.chunked = true;
        return ran;
    }
    // The verdict took no body to copy: kEmpty, kNoContent, kFileComplete, kRefused.
    static Ran verdict(Verdict::Body kind) {
        Ran ran;
        ran.record.verdict.body = kind;
        // The verdict carries emptiness as a flag beside the kind. Setting it from kind keeps the
        // two in agreement, so a row cannot ask for kEmpty and forget the flag.
        ran.record.verdict.empty = kind == Verdict::Body::kEmpty;
        return ran;
    }
    static Ran openFailed() {
        Ran ran;
        ran.record.open = Step::kFailed;
        return ran;
    }
    static Ran sendFailed() {
        Ran ran;
        // The open stays kDone, so the expected outcome is kTransferFailed. Chaining closeFailed()
        // onto this moves it to kFileFailed.
        ran.record.send = Step::kFailed;
        return ran;
    }

    Ran& received(int64_t bytes) {
        record.copy.bytesReceived = bytes;
        return *this;
    }
    Ran& lastChunk() {
        record.copy.lastChunkSeen = true;
        return *this;
    }
    // One of the verdict's flags: a report, or rangeShort.
    Ran& with(bool Verdict::*flag) {
        record.verdict.*flag = true;
        return *this;
    }
    Ran& writeFailed() {
        record.copy.writeFailed = true;
        return *this;
    }
    // A redirect that is not followed.
    Ran& redirect(Redirect kind) {
        record.verdict.redirect = kind;
        return *this;
    }
    Ran& receiveFailed() {
        record.receiveFailed = true;
        return *this;
    }
    Ran& sizeChanged() {
        record.sizeChanged = true;
        return *this;
    }
    Ran& closeFailed() {
        record.closeFailed = true;
        return *this;
    }

    // No setter checks one field against another. A row has to describe a combination that makes
    // sense by itself.
    RunRecord record;
};

TEST(Outcome, EachWayARunEnds) {
    struct Row {
        const char* note;
        Ran ran;
        Outcome outcome;
    };
    using B = Verdict::Body;
    using V = Verdict;
    const Row rows[] = {
        {"a whole body of its length", Ran::body(5).received(5), Outcome::kBodyTaken},
        {"a body to the end of the data", Ran::body(0).received(7), Outcome::kBodyTaken},
        {"an empty body, taken whole", Ran::verdict(B::kEmpty), Outcome::kBodyTaken},
        {"a chunked body to its last chunk", Ran::chunked(0).received(3).lastChunk(),
         Outcome::kBodyTaken},
        {"a resumed chunked range to its end, no last chunk", Ran::chunked(4).received(4),
         Outcome::kBodyTaken},
        {"a resume answered by an old version", Ran::body(4).received(4).with(&V::oldVersion),
         Outcome::kBodyTaken},
        {"a 204", Ran::verdict(B::kNoContent), Outcome::kNoBody},
        {"a file already complete", Ran::verdict(B::kFileComplete), Outcome::kNoBody},

        {"a body cut short of its length", Ran::body(5).received(3), Outcome::kTransferFailed},
        {"a 206 cut short", Ran::body(90).received(10), Outcome::kTransferFailed},
        {"a 206 whose range ends before the file does",
         Ran::body(4).received(4).with(&V::rangeShort), Outcome::kTransferFailed},
        {"a chunked body without its last chunk", Ran::chunked(0).received(3),
         Outcome::kTransferFailed},
        {"a resumed chunked range cut, its last chunk early",
         Ran::chunked(4).received(2).lastChunk(), Outcome::kTransferFailed},
        {"a body to the end of the data, ended by a failed receive",
         Ran::body(0).received(7).receiveFailed(), Outcome::kTransferFailed},
        {"a complete file, a receive failed before the header's end",
         Ran::verdict(B::kFileComplete).receiveFailed(), Outcome::kTransferFailed},
        {"a body after a header cut off", Ran::body(0).with(&V::headerCut),
         Outcome::kTransferFailed},
        {"a header cut off, no body", Ran::verdict(B::kRefused).with(&V::headerCut),
         Outcome::kTransferFailed},
        {"a header too long", Ran::verdict(B::kRefused).with(&V::headerTooLong),
         Outcome::kTransferFailed},
        {"a coding refused", Ran::verdict(B::kRefused).with(&V::codingRefused),
         Outcome::kTransferFailed},
        {"a length that is no number", Ran::verdict(B::kRefused).with(&V::lengthInvalid),
         Outcome::kTransferFailed},
        {"lengths that differ", Ran::verdict(B::kRefused).with(&V::lengthsConflict),
         Outcome::kTransferFailed},
        {"an HTTP error", Ran::verdict(B::kRefused).with(&V::httpError), Outcome::kTransferFailed},
        {"a resume refused", Ran::verdict(B::kRefused).with(&V::resumeRefused),
         Outcome::kTransferFailed},
        {"the file on the server changed", Ran::verdict(B::kRefused).with(&V::fileChanged),
         Outcome::kTransferFailed},
        {"a failed connect, send or tunnel", Ran::sendFailed(), Outcome::kTransferFailed},
        {"too many redirects", Ran::verdict(B::kRefused).redirect(Redirect::kTooMany),
         Outcome::kTransferFailed},
        {"a redirect from https to http",
         Ran::verdict(B::kRefused).redirect(Redirect::kToClearText), Outcome::kTransferFailed},
        {"a redirect to another scheme", Ran::verdict(B::kRefused).redirect(Redirect::kOtherScheme),
         Outcome::kTransferFailed},
        {"a redirect with user-info", Ran::verdict(B::kRefused).redirect(Redirect::kUserInfo),
         Outcome::kTransferFailed},
        {"a redirect to no URL", Ran::verdict(B::kRefused).redirect(Redirect::kInvalidUrl),
         Outcome::kTransferFailed},
        {"a redirect to a port that is none",
         Ran::verdict(B::kRefused).redirect(Redirect::kInvalidPort), Outcome::kTransferFailed},

        {"no output file", Ran::openFailed(), Outcome::kFileFailed},
        {"a failed write after a cut", Ran::body(5).received(3).writeFailed(),
         Outcome::kFileFailed},
        {"a failed write of the last block", Ran::body(5).received(5).writeFailed(),
         Outcome::kFileFailed},
        {"a failed close after success", Ran::body(5).received(5).closeFailed(),
         Outcome::kFileFailed},
        {"a failed close of an empty body", Ran::verdict(B::kEmpty).closeFailed(),
         Outcome::kFileFailed},
        {"a failed close after a failed transfer", Ran::body(5).received(3).closeFailed(),
         Outcome::kFileFailed},
        {"a failed close after a failed send", Ran::sendFailed().closeFailed(),
         Outcome::kFileFailed},
        {"a file changed by another hand", Ran::body(5).received(5).sizeChanged(),
         Outcome::kFileFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.outcome, runOutcome(row.ran.record));
    }
}

// The numbers a caller sees, as the manual gives them.
TEST(Outcome, ExitCodes) {
    // Pins the constants themselves to their numbers, so that renumbering one in exit_codes.h
    // fails here by name.
    EXPECT_EQ(0, kExitSuccess);
    EXPECT_EQ(1, kExitTransferFailed);
    EXPECT_EQ(2, kExitHostUnresolved);
    EXPECT_EQ(3, kExitFileFailed);
    // The codes are literals, not the constants, so the table states the numbers independently of
    // exit_codes.h. It has a row for each enumerator of Outcome; a new one needs its row added by
    // hand, as nothing here notices a missing one.
    const struct {
        Outcome outcome;
        int32_t code;
    } rows[] = {
        {Outcome::kBodyTaken, 0},      {Outcome::kNoBody, 0},     {Outcome::kShown, 0},
        {Outcome::kNoUrl, 1},          {Outcome::kBadValue, 1},   {Outcome::kTransferFailed, 1},
        {Outcome::kHostUnresolved, 2}, {Outcome::kInvalidUrl, 2}, {Outcome::kFileFailed, 3},
    };
    for (const auto& row : rows) {
        // A scoped enum does not convert to an integer by itself, hence the cast. The number
        // printed is the position in the enum counted from 0, so 2 means kNoUrl.
        EXPECT_EQ(row.code, exitCode(row.outcome)) << static_cast<int>(row.outcome);
    }
}

// With a length, the count decides and the last chunk is ignored both ways: 3 of 3 is whole
// without it, 2 of 3 is incomplete with it. Without a length, a chunked body needs its last chunk,
// and any other body is whole with whatever came. A cut header or a short range makes the body
// incomplete even when the count is right.
TEST(Outcome, TakenBodyIsIncompleteShortOfItsEnd) {
    struct Row {
        int64_t length;
        bool chunked;
        bool cut;
        int64_t received;
        bool lastChunkSeen;
        bool incomplete;
        const char* note;
        // Last and with a default, so that only the row about a short range has to name it.
        bool rangeShort = false;
    };
    static const Row rows[] = {
        {5, false, false, 5, false, false, "all of its length"},
        {5, false, false, 4, false, true, "one byte short"},
        {0, false, false, 0, false, false, "no length: whatever arrived"},
        {0, true, false, 3, true, false, "chunked, to its last chunk"},
        {0, true, false, 3, false, true, "chunked, without its last chunk"},
        {3, true, false, 3, false, false, "chunked with a length: to its length"},
        {3, true, false, 2, true, true, "chunked with a length: its last chunk too early"},
        {0, false, true, 7, false, true, "after a cut header"},
        {3, false, false, 3, false, true, "a range short of the file's end", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // A new verdict for each row keeps the flags of one row out of the next. The kind is kTake
        // because bodyIncomplete is asked about taken bodies.
        Verdict verdict;
        verdict.body = Verdict::Body::kTake;
        verdict.length = row.length;
        verdict.chunked = row.chunked;
        verdict.headerCut = row.cut;
        verdict.rangeShort = row.rangeShort;
        EXPECT_EQ(row.incomplete, bodyIncomplete(verdict, row.received, row.lastChunkSeen));
    }
}

}  // namespace
