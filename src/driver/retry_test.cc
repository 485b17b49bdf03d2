/*
 * Checks the retry decision and the length of the wait with two tables, using no connection. In
 * the first, chained Ran calls build a RunRecord, outcome() derives the result of that run, and
 * both go to worthRetrying. The second fills only Retry-After and Date and calls retryWait with a
 * fixed time. waitBeforeRetry is not called, so no test sleeps.
 */
#include "driver/retry.h"

#include <gtest/gtest.h>

namespace {

// A run that opened its file and sent its request, then what a row says.
struct Ran {
    explicit Ran(const char* note) : note(note) {}
    // The setters return *this so that calls chain on a temporary; the array element is copied
    // from the result before that temporary ends.
    Ran& lost() {
        record.send = Step::kLost;
        return *this;
    }
    Ran& sendFailed() {
        // kFailed differs from kLost in the last return of worthRetrying: with nothing else set,
        // kLost is retried and kFailed is not.
        record.send = Step::kFailed;
        return *this;
    }
    Ran& status(const char* errorStatus) {
        // The flag goes with the text, as in runTransfer, which fills errorStatus just for a
        // verdict with httpError; worthRetrying reads the text under the same condition.
        record.verdict.httpError = true;
        record.errorStatus = errorStatus;
        return *this;
    }
    // A pointer to member lets one setter raise whichever bool of Verdict a row names.
    Ran& with(bool Verdict::*flag) {
        record.verdict.*flag = true;
        return *this;
    }
    // A body of `length` taken, `received` bytes of it copied.
    Ran& body(int64_t length, int64_t received) {
        // runTransfer copies a body for kTake alone, so a count of received bytes makes sense with
        // this value.
        record.verdict.body = Verdict::Body::kTake;
        record.verdict.length = length;
        record.copy.bytesReceived = received;
        return *this;
    }
    Ran& redirect(Redirect kind) {
        // Matches what runTransfer records for a refused redirect: a fresh Verdict with this one
        // field set.
        record.verdict.redirect = kind;
        return *this;
    }
    Ran& receiveFailed() {
        record.receiveFailed = true;
        return *this;
    }
    // The lookup of the host failed: one that answered "try again" or timed
    // out when `again`, else one of a name that does not exist.
    Ran& unresolved(bool again) {
        // Kept beside the record because the outcome is passed to worthRetrying separately. With
        // again false, that outcome alone fails the kTransferFailed test.
        hostUnresolved = true;
        record.lookupAgain = again;
        return *this;
    }
    // A redirect's host whose lookup answered "try again".
    Ran& hopLookupAgain() {
        // kFailed by itself would not be retried, so this row passes through lookupAgain.
        record.send = Step::kFailed;
        record.lookupAgain = true;
        return *this;
    }
    Outcome outcome() const {
        // Rows other than the unresolved ones take their outcome from runOutcome, so the table
        // also depends on how that function classifies a record.
        return hostUnresolved ? Outcome::kHostUnresolved : runOutcome(record);
    }
    Ran& writeFailed() {
        // worthRetrying does not read writeFailed. The row with body(10, 3) would be retried as a
        // cut body, so its false has to come from the outcome.
        record.copy.writeFailed = true;
        return *this;
    }
    Ran& retried(bool worth) {
        expected = worth;
        return *this;
    }

    const char* note;
    RunRecord record;
    bool hostUnresolved = false;
    // A row that does not call retried(true) expects no retry.
    bool expected = false;
};

using V = Verdict;

TEST(Retry, WhatIsWorthAnotherAttempt) {
    const Ran rows[] = {
        // Retried.
        Ran("a connect refused, failed or timed out, or a failed send").lost().retried(true),
        Ran("a receive that failed or timed out").receiveFailed().retried(true),
        Ran("a body that ended before its length").body(10, 3).retried(true),
        Ran("a TLS end without close_notify is a failed receive")
            .body(10, 10)
            .receiveFailed()
            .retried(true),
        Ran("data that ended inside the header").with(&V::headerCut).retried(true),
        Ran("a resumed range short of the file's end")
            .body(3, 3)
            .with(&V::rangeShort)
            .retried(true),
        Ran("a proxy's answer cut off").sendFailed().with(&V::headerCut).retried(true),
        Ran("408").status("408 Request Timeout").retried(true),
        Ran("429").status("429 Too Many Requests").retried(true),
        Ran("500").status("500 Internal Server Error").retried(true),
        Ran("502 from a proxy refusing the tunnel")
            .sendFailed()
            .status("502 Bad Gateway")
            .retried(true),
        Ran("503 to a resume")
            .status("503 Service Unavailable")
            .with(&V::resumeRefused)
            .retried(true),
        Ran("504 without a reason").status("504 ").retried(true),
        Ran("a lookup that answered try again or timed out").unresolved(true).retried(true),
        Ran("a redirect's lookup that answered try again").hopLookupAgain().retried(true),
        // Never retried.
        Ran("404").status("404 Not Found"),
        Ran("a name that does not exist").unresolved(false),
        Ran("401, a wrong password").status("401 Unauthorized"),
        Ran("407 from a proxy").sendFailed().status("407 Proxy Authentication Required"),
        Ran("a code that begins like one retried").status("5030 Odd"),
        Ran("a 404 whose text was cut").status("404 Not Found").receiveFailed(),
        Ran("a failed TLS start: a refused certificate").sendFailed(),
        Ran("Could not resume transfer").with(&V::resumeRefused),
        Ran("the file on the server changed").with(&V::fileChanged),
        Ran("a header too long").with(&V::headerTooLong),
        Ran("a coding refused").with(&V::codingRefused),
        Ran("a length that is no number").with(&V::lengthInvalid),
        Ran("lengths that differ").with(&V::lengthsConflict),
        Ran("a failed write: the file's failure").body(10, 3).writeFailed(),
        Ran("a body taken whole").body(10, 10),
        Ran("too many redirects").redirect(Redirect::kTooMany),
        Ran("a redirect from https to http").redirect(Redirect::kToClearText),
    };
    for (const Ran& row : rows) {
        // Adds the row's note to a failure message; EXPECT_EQ does not stop the loop, so the later
        // rows still run.
        SCOPED_TRACE(row.note);
        EXPECT_EQ(row.expected, worthRetrying(row.record, row.outcome()));
    }
    // The same lost() record is retried in the table, so here the outcome makes the difference.
    EXPECT_FALSE(worthRetrying(Ran("").lost().record, Outcome::kFileFailed))
        << "only a failed transfer is retried";
}

TEST(Retry, TheWaitIsTheAnswersElseOneSecondDoubling) {
    // A fixed time keeps the date rows repeatable: 08:50:37 less this 08:49:37 is 60.
    const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    static const struct {
        const char* note;
        const char* retryAfter;
        // Matters just where retryAfter is a date: 08:50:37 less a Date of 08:49:47 gives 50, not
        // the 60 counted from now.
        const char* date;
        // Counts when the answer asks nothing: "7" on retry 5 stays 7, where the backoff would
        // give 16.
        int32_t retry;
        // 601 comes back uncut because retryWait limits the backoff alone; kLongestRetryWait is
        // applied in waitBeforeRetry.
        int64_t wait;
    } rows[] = {
        {"seconds", "120", "", 1, 120},
        {"seconds on a later retry", "7", "", 5, 7},
        {"zero", "0", "", 3, 0},
        {"more than the longest wait is kept, for the caller to refuse", "601", "", 1, 601},
        {"seconds past 2^32", "99999999999999999999", "", 1, 4294967295},
        {"a date after the answer's Date", "Sun, 06 Nov 1994 08:50:37 GMT",
         "Sun, 06 Nov 1994 08:49:47 GMT", 1, 50},
        {"a date without a Date: from now", "Sun, 06 Nov 1994 08:50:37 GMT", "", 1, 60},
        {"a date past", "Sun, 06 Nov 1994 08:40:00 GMT", "", 1, 0},
        {"in another form", "Sunday, 06-Nov-94 08:49:40 GMT", "", 1, 3},
        {"nothing asked: 1 s", "", "", 1, 1},
        {"then 2 s", "", "", 2, 2},
        {"then 4 s", "", "", 3, 4},
        {"32 s", "", "", 6, 32},
        {"at most 60 s", "", "", 7, 60},
        {"and no overflow far on", "", "", 1000000, 60},
        {"a value that is neither asks nothing", "soon", "", 2, 2},
        {"nor signed seconds", "-5", "", 1, 1},
        {"nor seconds with a fraction", "1.5", "", 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        ResponseFields fields;
        fields.retryAfter = row.retryAfter;
        fields.date = row.date;
        EXPECT_EQ(row.wait, retryWait(fields, row.retry, now));
    }
}

}  // namespace
