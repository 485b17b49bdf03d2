// The end reports: what the response and the body copy came to, as one
// ordered table that the printer and runOutcome both read, so that no report
// prints without counting for the run's outcome.
#pragma once

#include <cstddef>

#include "driver/outcome.h"
#include "driver/run_state.h"

// One report after the header: when it is due, its text, what follows the
// text on its line, and what it makes of the run.
struct EndReport {
    // What the report makes of the run's outcome (runOutcome).
    enum class Fails {
        kNothing,   // the run may still succeed
        kTransfer,  // kTransferFailed
        kFile,      // kFileFailed
    };
    // What follows the text.
    enum class Detail {
        kNone,
        kOutputName,   // the output file's name (RunState::outputName), quoted
        kErrorStatus,  // an HTTP error's code and reason (RunRecord::errorStatus), quoted
    };
    bool (*due)(const RunRecord& record);
    const char* text;
    Detail detail;
    Fails fails;
};

constexpr size_t kEndReportCount = 20;

// Every end report, in the order they are printed:
//   an empty line after a body taken (an empty one included), ending the
//     progress line
//   "Error: unable to write file " and outputName: a write of the body failed
//   "Error: connection closed before completion": a taken body is incomplete
//     (bodyIncomplete) and no write failed
//   "Nothing to resume: the file is already complete" (kFileComplete)
//   the verdict's reports in its order: a header too long, a refused transfer
//     coding, a length that is no number, differing lengths, a header cut off
//     (when no body was taken: "connection closed" again), an HTTP error
//     status with the server's error text (echoErrorText) and, when that
//     went on past kMaxErrorTextBytes, "(the rest of the error text is left
//     out)", a server version below 1.1, a refused resume, and "Error: the
//     file on the server changed since the download began"
//   a redirect not followed, one line for each kind (Redirect): "Error: too
//     many redirects", "Error: redirect from https to http refused", "Error:
//     redirect to an unsupported scheme refused", "Error: redirect to a URL
//     with user-info refused", "Error: invalid URL", "Error: invalid port in
//     URL".
// "connection closed" is not printed after a failed receive, whose own report
// told why. Each is a failure of the transfer but the empty line, the file
// already complete and the old version; the write's is the file's.
extern const EndReport kEndReports[kEndReportCount];

// The end reports in two parts: those up to an HTTP error's status line, and
// those after the server's error text, which echoErrorText echoes between
// them as it comes (so that a failed receive in the text reports where it is
// met, as in the header).
enum class ReportPart { kToErrorText, kAfterErrorText };

// Prints the end reports of the part that are due for record, in their
// order. Reads nothing and decides nothing: runOutcome decides from the same
// table.
void printEndReports(const RunState& run, const RunRecord& record, ReportPart part);
