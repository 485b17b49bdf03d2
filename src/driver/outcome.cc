#include "driver/outcome.h"

#include "driver/exit_codes.h"

namespace {

// Whether the verdict reports a failure of the run: each of its reports is
// one, but the version's.
bool reportsFailure(const Verdict& verdict) {
    return verdict.headerTooLong || verdict.codingRefused || verdict.lengthInvalid ||
           verdict.lengthsConflict || verdict.headerCut || verdict.httpError ||
           verdict.resumeRefused;
}

}  // namespace

bool bodyTaken(const Verdict& verdict) {
    return verdict.body == Verdict::Body::kTake || verdict.body == Verdict::Body::kEmpty;
}

bool bodyIncomplete(const Verdict& verdict, int64_t bytesReceived, bool lastChunkSeen) {
    return bytesReceived < verdict.length ||
           (verdict.chunked && verdict.length == 0 && !lastChunkSeen) || verdict.rangeShort ||
           verdict.headerCut;
}

Outcome runOutcome(const RunRecord& record) {
    // A file that failed is kept as it is and named in the exit code, whatever
    // else went wrong.
    if (record.open != Step::kDone || record.copy.writeFailed || record.sizeChanged ||
        record.closeFailed) {
        return Outcome::kFileFailed;
    }
    if (record.send != Step::kDone) {
        return Outcome::kTransferFailed;
    }
    const Verdict& verdict = record.verdict;
    const bool taken = bodyTaken(verdict);
    if (reportsFailure(verdict) || record.receiveFailed ||
        (taken && bodyIncomplete(verdict, record.copy.bytesReceived, record.copy.lastChunkSeen))) {
        return Outcome::kTransferFailed;
    }
    return taken ? Outcome::kBodyTaken : Outcome::kNoBody;
}

int32_t exitCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::kBodyTaken:
        case Outcome::kNoBody:
        case Outcome::kShown:
            return kExitSuccess;
        case Outcome::kNoUrl:
        case Outcome::kBadValue:
        case Outcome::kTransferFailed:
            return kExitTransferFailed;
        case Outcome::kHostUnresolved:
        case Outcome::kInvalidUrl:
            return kExitHostUnresolved;
        case Outcome::kFileFailed:
            return kExitFileFailed;
    }
    return kExitTransferFailed;
}
