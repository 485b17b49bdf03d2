#include "driver/end_step.h"

#include <cstdio>

#include "platform/socket.h"

int32_t finishRun(RunState& run) {
    fclose(run.outputFile);
    run.outputFile = nullptr;
    if (run.bytesReceived == 0 && run.resumeMode == 0) {
        remove(run.outputName.text);
    }
    // A failed receive leaves status alone but is on the socket error record.
    bool failed = run.connectionUrl->status != 0 || run.bytesReceived < run.contentLength ||
                  run.transferFailed || platform::sock_errno() != 0;
    return failed ? 1 : 0;
}
