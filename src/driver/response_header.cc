/*
 * Feeds header lines to addLine until it returns false, the byte budget reaches zero or reading
 * fails, then judges the filled fields against the run's resume state.
 */
#include "driver/response_header.h"

#include <cstdio>
#include <ctime>

#include "driver/server_text.h"

void readHeaderBlock(URL& connection, ResponseFields& fields) {
    // One byte past the limit: a block that takes it is too long, whatever
    // that byte is.
    int64_t budget = kMaxHeaderBytes + 1;
    Estring line;
    int32_t result;
    while ((result = connection.readLine(line, budget)) >= 0) {
        if (budget == 0) {
            fields.tooLong = true;
            break;
        }
        // A false return leaves result at zero or more, so addEndOfData is skipped for a block
        // that addLine itself ended.
        if (!addLine(fields, line)) {
            break;
        }
        if (result > 0) {
            printServerLine(">", line);
        }
    }
    if (result < 0) {
        addEndOfData(fields);
    }
    putchar('\n');
}

Verdict readResponseHeader(RunState& run) {
    run.startTime = static_cast<uint32_t>(time(nullptr));
    readHeaderBlock(*run.connectionUrl, run.response);
    return judgeResponse(run.response, run.resumeMode, run.existingSize, run.keptValidator);
}
