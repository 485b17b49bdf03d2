#include "driver/end_step.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/socket.h"

int32_t finishRun(RunState& run) {
    // Removed while it is still ours: the lock goes with the close.
    if (run.bytesReceived == 0 && run.resumeMode == 0) {
        platform::removeOutput(run.outputName.text, run.outputFile);
    }
    fclose(run.outputFile);
    run.outputFile = nullptr;
    // A failed receive leaves status alone but is on the socket error record.
    // A complete file's 416 announces the length of its own error text, never read.
    bool shortBody = run.bytesReceived < run.contentLength && !run.fileComplete;
    bool failed = run.connectionUrl->status != 0 || shortBody || run.transferFailed ||
                  platform::sock_errno() != 0;
    return failed ? 1 : 0;
}
