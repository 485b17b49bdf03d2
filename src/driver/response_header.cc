#include "driver/response_header.h"

#include <cstdio>
#include <ctime>

#include "driver/server_text.h"

void readHeaderBlock(URL& connection, ResponseFields& fields) {
    Estring line;
    int32_t result;
    while ((result = connection.readLine(line)) >= 0 && addLine(fields, line)) {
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
    const Verdict verdict = judgeResponse(run.response, run.resumeMode, run.existingSize);
    run.contentLength = verdict.length;
    run.chunkedMode = verdict.chunked ? 1 : 0;
    return verdict;
}
