// The response header: reading and echoing it, then judging it.
#pragma once

#include "driver/run_state.h"
#include "driver/verdict.h"

// Reads header lines from connection up to the first empty one of the final
// response or the end of the data, echoing each line that is not empty as
// ">" and the line, then prints an empty line. Each line goes to addLine,
// which fills fields; addEndOfData notes a block that the data cut off.
void readHeaderBlock(URL& connection, ResponseFields& fields);

// readHeaderBlock into run.response; the verdict is judgeResponse's for it
// and the resume state, and sets the body's framing (contentLength,
// chunkedMode) for the copy.
Verdict readResponseHeader(RunState& run);
