// The response header: reading and echoing it, then judging it.
#pragma once

#include "driver/response_fields.h"
#include "driver/run_state.h"
#include "driver/verdict.h"
#include "net/url.h"

// Reads header lines from connection up to the first empty one of the final
// response or the end of the data, echoing each line that is not empty as
// ">" and the line, then prints an empty line. Each line goes to addLine,
// which fills fields; addEndOfData notes a block that the data cut off.
// Reading stops once kMaxHeaderBytes have gone by without the block's end
// (fields.tooLong): the line that passes the limit is not echoed.
void readHeaderBlock(URL& connection, ResponseFields& fields);

// readHeaderBlock into run.response from the connection URL, after noting
// startTime; the verdict is judgeResponse's for it and the resume state.
Verdict readResponseHeader(RunState& run);
