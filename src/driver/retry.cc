/*
 * Turns the record of a failed attempt into a yes or no, works out the pause and readies RunState
 * for the next attempt. waitBeforeRetry takes the wait from retryWait, which asks askedWait first;
 * both read run.response, so the reset has to come after them.
 */
#include "driver/retry.h"

#include <cstdio>
#include <ctime>

#include "driver/verdict.h"
#include "platform/file.h"
#include "text/digits.h"
#include "text/http_date.h"

namespace {

constexpr uint64_t kMostSeconds = 0xFFFFFFFFu;

// The statuses that tell of a passing trouble: a request timed out, too many
// requests, and the server's or a gateway's failures that may clear.
bool retriedStatus(const Estring& errorStatus) {
    static const char* const kStatuses[] = {"408", "429", "500", "502", "503", "504"};
    const Estring code = errorStatus.left(3);
    for (const char* status : kStatuses) {
        // A match on left(3) means at least three characters: "504 " passes through its space,
        // while "5030 Odd" has a digit there and does not.
        if (code == status && (errorStatus.length() == 3 || errorStatus.at(3) == ' ')) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool worthRetrying(const RunRecord& record, Outcome outcome) {
    // lookupAgain settles the answer alone, so a send marked kFailed, which the last return would
    // turn down, is still retried.
    if (record.lookupAgain) {
        return outcome == Outcome::kHostUnresolved || outcome == Outcome::kTransferFailed;
    }
    const Verdict& verdict = record.verdict;
    if (outcome != Outcome::kTransferFailed || verdict.fileChanged ||
        verdict.redirect != Redirect::kNone || verdict.headerTooLong || verdict.codingRefused ||
        verdict.lengthInvalid || verdict.lengthsConflict) {
        return false;
    }
    // The status outranks what follows: a 404 whose text was cut stays final, and a 503 to a
    // resume is retried although resumeRefused is set.
    if (verdict.httpError) {
        return retriedStatus(record.errorStatus);
    }
    // The data ended early: inside the header, or before the body's end.
    const bool cut = verdict.headerCut ||
                     (bodyTaken(verdict) && bodyIncomplete(verdict, record.copy.bytesReceived,
                                                           record.copy.lastChunkSeen));
    if (record.receiveFailed || cut) {
        return true;
    }
    // What is left: a refused resume, a TLS start or tunnel that failed, or
    // a connection lost.
    return !verdict.resumeRefused && record.send == Step::kLost;
}

int64_t askedWait(const ResponseFields& fields, int64_t now) {
    const char* value = fields.retryAfter.text;
    uint64_t seconds = 0;
    const char* end = readDigits(value, kMostSeconds, &seconds);
    if (end != nullptr && *end == '\0') {
        return static_cast<int64_t>(seconds > kMostSeconds ? kMostSeconds : seconds);
    }
    const int64_t at = readHttpDate(value);
    if (at < 0) {
        return -1;
    }
    const int64_t date = readHttpDate(fields.date.text);
    // Both times come from the server's clock when Date is there, so a wrong local clock does not
    // change the wait.
    const int64_t from = date >= 0 ? date : now;
    return at > from ? at - from : 0;
}

int64_t retryWait(const ResponseFields& fields, int32_t retry, int64_t now) {
    const int64_t asked = askedWait(fields, now);
    if (asked >= 0) {
        return asked;
    }
    int64_t wait = kFirstBackoff;
    // Retry 7 doubles six times to 64, which the return cuts to 60; stopping at the limit keeps
    // retry 1000000 from overflowing.
    for (int32_t i = 1; i < retry && wait < kLongestBackoff; ++i) {
        wait *= 2;
    }
    return wait < kLongestBackoff ? wait : kLongestBackoff;
}

bool waitBeforeRetry(RunState& run, int32_t retry) {
    const int64_t wait = retryWait(run.response, retry, static_cast<int64_t>(time(nullptr)));
    // Past this test wait lies in 0 to 600, so the cast to uint32_t below loses nothing.
    if (wait > kLongestRetryWait) {
        printf("Not retrying: the server asks to wait %lld s, more than %lld s\n",
               static_cast<long long>(wait), static_cast<long long>(kLongestRetryWait));
        return false;
    }
    printf("Retrying in %lld s (attempt %ld of %ld)\n", static_cast<long long>(wait),
           static_cast<long>(retry) + 1, static_cast<long>(run.tries) + 1);
    // Without the flush a buffered line could stay unseen until the sleep is over.
    fflush(stdout);
    platform::sleepSeconds(static_cast<uint32_t>(wait));
    // A new run: the file is opened and judged anew.
    run.resumeMode = 0;
    run.existingSize = 0;
    run.outputCreated = false;
    run.keptValidator = Estring();
    run.requestText = Estring();
    run.displayText = Estring();
    run.response = ResponseFields();
    run.startTime = 0;
    return true;
}
