/*
 * Reduces what the phases of a run recorded to one Outcome, and that to an exit code. runOutcome
 * ranks a file failure above a transfer failure, and both above success. It leaves the record
 * unchanged, so finishRun can ask once before it sets sizeChanged and again after.
 */
#include "driver/outcome.h"

#include "driver/end_reports.h"
#include "driver/exit_codes.h"

bool bodyTaken(const Verdict& verdict) {
    return verdict.body == Verdict::Body::kTake || verdict.body == Verdict::Body::kEmpty;
}

bool bodyIncomplete(const Verdict& verdict, int64_t bytesReceived, bool lastChunkSeen) {
    // With a length of 100, 99 bytes are incomplete. With a length of 0 this test cannot hold, so
    // a chunked body is judged by its last chunk instead.
    return bytesReceived < verdict.length ||
           (verdict.chunked && verdict.length == 0 && !lastChunkSeen) || verdict.rangeShort ||
           verdict.headerCut;
}

Outcome runOutcome(const RunRecord& record) {
    // The most any end report due makes of the run.
    EndReport::Fails reported = EndReport::Fails::kNothing;
    for (const EndReport& report : kEndReports) {
        // Relies on the declared order kNothing, kTransfer, kFile; reordering Fails would change
        // outcomes.
        if (report.fails > reported && report.due(record)) {
            reported = report.fails;
        }
    }
    // A file that failed is kept as it is and named in the exit code, whatever
    // else went wrong.
    if (record.open != Step::kDone || reported == EndReport::Fails::kFile || record.sizeChanged ||
        record.closeFailed) {
        return Outcome::kFileFailed;
    }
    if (record.send != Step::kDone || reported == EndReport::Fails::kTransfer ||
        record.receiveFailed) {
        return Outcome::kTransferFailed;
    }
    return bodyTaken(record.verdict) ? Outcome::kBodyTaken : Outcome::kNoBody;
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
    // Each enumerator returns above, so this serves only a value outside the enum.
    return kExitTransferFailed;
}
