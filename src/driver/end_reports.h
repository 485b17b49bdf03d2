// The end reports: what the response and the body copy came to, printed in
// one place.
#pragma once

#include "driver/outcome.h"
#include "driver/run_state.h"
#include "driver/verdict.h"

// After the body copy (when the verdict took a body, an empty one included):
// an empty line, then "Error: unable to write file " and outputName when a
// write failed, or else "Error: connection closed before completion" when the
// body is incomplete (bodyIncomplete). Then, for a file already complete,
// only "Nothing to resume: the file is already complete"; otherwise in the
// verdict's order a header too long, a refused transfer coding, a length
// that is no number, differing lengths, a header cut off (when no body was
// taken), an HTTP error status with the server's error text, a server
// version below 1.1, and a refused resume. The error text runs to its first
// empty line, the end of the data, or the end of the verdict's length when
// that is above 0; there is none after a length of 0. "connection closed" is
// not printed after a failed receive, whose own report told why. copy is
// what the body copy saw; nothing for a verdict that took no body. Decides
// nothing about the run's outcome: runOutcome does.
void printEndReports(RunState& run, const Verdict& verdict, const BodyCopy& copy);
