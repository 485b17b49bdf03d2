#include "driver/response_header.h"

#include <cstdio>
#include <ctime>

#include "driver/server_text.h"

Verdict readResponseHeader(RunState& run) {
    URL& connection = *run.connectionUrl;
    ResponseFields& fields = run.response;
    run.startTime = static_cast<uint32_t>(time(nullptr));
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

    const Verdict verdict = judgeResponse(fields, run.resumeMode, run.existingSize);
    run.contentLength = verdict.length;
    run.chunkedMode = verdict.chunked ? 1 : 0;
    return verdict;
}
