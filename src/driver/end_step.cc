#include "driver/end_step.h"

#include <cstdio>

#include "driver/output_file.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace {

constexpr int32_t kExitFileFailed = 3;

}  // namespace

int32_t finishRun(RunState& run) {
    // A failed receive leaves status alone but is on the socket error record.
    // A complete file's 416 announces the length of its own error text, never read.
    const bool shortBody = run.bytesReceived < run.contentLength && !run.fileComplete;
    const bool failed = run.connectionUrl->status != 0 || shortBody || run.transferFailed ||
                        platform::sock_errno() != 0;
    // A fresh file that got nothing goes, unless that nothing was the whole
    // body: an empty resource is saved as an empty file. Removed while it is
    // still ours: the lock goes with the close. A file whose write failed is
    // kept, whatever it holds.
    const bool emptyBodyTaken = run.bodyAccepted && !failed;
    if (run.bytesReceived == 0 && run.resumeMode == 0 && !run.writeFailed && !emptyBodyTaken) {
        platform::removeOutput(run.outputName.text, run.outputFile);
    }
    if (fclose(run.outputFile) != 0 && !run.writeFailed) {
        reportWriteFailure(run);
    }
    run.outputFile = nullptr;
    if (run.writeFailed) {
        return kExitFileFailed;
    }
    return failed ? 1 : 0;
}
