/*
 * Decides which closing lines a run prints. Each row of kEndReports joins a test on the RunRecord
 * to a text, an optional detail and the failure it stands for, and several rows can be due for one
 * record. printEndReports handles one ReportPart per call, with the kErrorStatus row as the
 * divider. Since runOutcome walks the same rows for their fails value, a change to a row here can
 * alter the exit code as well as the output.
 */
#include "driver/end_reports.h"

#include <cstdio>

#include "driver/output_file.h"
#include "driver/server_text.h"

namespace {

using Detail = EndReport::Detail;
using Fails = EndReport::Fails;

// Shared by the row for a cut body and the row for a cut header. One needs a taken body and the
// other needs none, so the line is printed at most once per record.
constexpr char kConnectionClosed[] = "Error: connection closed before completion";

// Gives bodyTaken the signature that a row's due pointer needs.
bool taken(const RunRecord& record) {
    return bodyTaken(record.verdict);
}

// A taken body that did not arrive whole, its write not failed.
bool bodyCut(const RunRecord& record) {
    // A failed write has its own row, so leaving it out here keeps one broken body from being
    // reported twice. With a length of 100, 40 bytes received and no failed write, the body counts
    // as cut.
    const Verdict& verdict = record.verdict;
    return taken(record) && !record.copy.writeFailed &&
           bodyIncomplete(verdict, record.copy.bytesReceived, record.copy.lastChunkSeen);
}

}  // namespace

// Row order is print order, and a row's place above or below the kErrorStatus row picks its part.
// Keep kEndReportCount equal to the number of rows: too small does not compile, while too large
// leaves rows with a null due, which printEndReports would call. The lambdas must stay without
// captures to convert to plain function pointers.
const EndReport kEndReports[kEndReportCount] = {
    {taken, "", Detail::kNone, Fails::kNothing},
    {[](const RunRecord& r) { return taken(r) && r.copy.writeFailed; }, kWriteFailed,
     Detail::kOutputName, Fails::kFile},
    // The report of a failed receive, when there was one, already told why.
    {[](const RunRecord& r) { return bodyCut(r) && !r.receiveFailed; }, kConnectionClosed,
     Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.body == Verdict::Body::kFileComplete; },
     "Nothing to resume: the file is already complete", Detail::kNone, Fails::kNothing},
    {[](const RunRecord& r) { return r.verdict.headerTooLong; }, "Error: response header too long",
     Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.codingRefused; },
     "Error: unsupported transfer coding", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.lengthInvalid; },
     "Error: invalid Content-Length value", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.lengthsConflict; },
     "Error: conflicting Content-Length values", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.headerCut && !taken(r) && !r.receiveFailed; },
     kConnectionClosed, Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.httpError; }, "HTTP Error: ", Detail::kErrorStatus,
     Fails::kTransfer},
    {[](const RunRecord& r) { return r.errorTextCut; }, "(the rest of the error text is left out)",
     Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.oldVersion; }, "Server does not support HTTP 1.1",
     Detail::kNone, Fails::kNothing},
    {[](const RunRecord& r) { return r.verdict.resumeRefused; }, "Could not resume transfer",
     Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.fileChanged; },
     "Error: the file on the server changed since the download began", Detail::kNone,
     Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.redirect == Redirect::kTooMany; },
     "Error: too many redirects", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.redirect == Redirect::kToClearText; },
     "Error: redirect from https to http refused", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.redirect == Redirect::kOtherScheme; },
     "Error: redirect to an unsupported scheme refused", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.redirect == Redirect::kUserInfo; },
     "Error: redirect to a URL with user-info refused", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.redirect == Redirect::kInvalidUrl; },
     "Error: invalid URL", Detail::kNone, Fails::kTransfer},
    {[](const RunRecord& r) { return r.verdict.redirect == Redirect::kInvalidPort; },
     "Error: invalid port in URL", Detail::kNone, Fails::kTransfer},
};

void printEndReports(const RunState& run, const RunRecord& record, ReportPart part) {
    bool after = false;  // past the HTTP error's row
    for (const EndReport& report : kEndReports) {
        // Worked out before after is updated, so the kErrorStatus row itself still belongs to
        // kToErrorText. With the two lines swapped, the status would print below the server's
        // error text.
        const bool inPart = after == (part == ReportPart::kAfterErrorText);
        // Must stay ahead of the continue: the divider counts even when no HTTP error is due, or
        // the later rows would never be reached in the second part.
        after = after || report.detail == Detail::kErrorStatus;
        if (!inPart || !report.due(record)) {
            continue;
        }
        if (report.detail == Detail::kNone) {
            puts(report.text);
        } else {
            // The name and the status can hold bytes from outside the program, so they go through
            // printServerLine, which quotes control bytes, and not through puts.
            printServerLine(report.text, report.detail == Detail::kOutputName ? run.outputName
                                                                              : record.errorStatus);
        }
    }
}
