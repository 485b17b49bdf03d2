// Retries (-r): which failures are worth another attempt, the wait before
// it, and the line that tells it. An attempt runs as a new run would: it
// resumes from what the file holds by then.
#pragma once

#include <cstdint>

#include "driver/outcome.h"
#include "driver/response_fields.h"
#include "driver/run_state.h"

// The longest wait an answer may ask for; a longer one ends the run.
constexpr int64_t kLongestRetryWait = 600;
// The wait without one asked for: kFirstBackoff, doubled for each retry
// after the first, at most kLongestBackoff.
constexpr int64_t kFirstBackoff = 1;
constexpr int64_t kLongestBackoff = 60;

// Whether a run that failed its transfer (runOutcome kTransferFailed) or the
// lookup of its host (kHostUnresolved) as record says may succeed when tried
// again. Retried: a lookup that answered "try again" or timed out
// (lookupAgain; never one of a name that does not exist), a connection that
// could not be made or broke while sending (Step::kLost), a receive that failed or
// timed out (a TLS end without close_notify included), data that ended
// inside the header or before the body's end, and the statuses 408, 429,
// 500, 502, 503 and 504. Never retried, whatever else happened: any other
// HTTP error status, a refused resume ("Could not resume transfer"), a file
// changed on the server, a redirect refused (too many of them included), a
// header too long, a coding or length refused, a failed TLS start (a refused
// certificate included) or tunnel; nor any other outcome (a success, a file
// that failed: exit 3, an invalid URL).
bool worthRetrying(const RunRecord& record, Outcome outcome);

// The seconds the answer asks to wait before a retry (RFC 9110, section
// 10.2.3): its Retry-After in seconds, or an HTTP date less the answer's
// Date (less `now`, calendar seconds, when it has none), 0 for a date
// already past; -1 when it asks nothing (no Retry-After, or one that is
// neither). Seconds past 2^32 count as that.
int64_t askedWait(const ResponseFields& fields, int64_t now);

// The wait before retry number `retry` (1 for the first): askedWait when
// the answer asks one, else kFirstBackoff doubled retry - 1 times, at most
// kLongestBackoff.
int64_t retryWait(const ResponseFields& fields, int32_t retry, int64_t now);

// Before retry number `retry` of run.tries, after an attempt whose answer
// (if any) is run.response: prints "Retrying in N s (attempt K of T)" (K =
// retry + 1, T = run.tries + 1) and waits those seconds, then readies the
// run for the next attempt as a new run (the output file's resume state and
// the response forgotten). A wait longer than kLongestRetryWait is not
// waited: prints "Not retrying: the server asks to wait N s, more than 600
// s" and returns false.
bool waitBeforeRetry(RunState& run, int32_t retry);
