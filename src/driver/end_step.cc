#include "driver/end_step.h"

#include <cstdio>

#include "driver/output_file.h"
#include "platform/file.h"

Outcome finishRun(RunState& run, Outcome transfer) {
    // A fresh file that got nothing goes, unless that nothing was the whole
    // body: an empty resource is saved as an empty file. Removed while it is
    // still ours: the lock goes with the close. A file whose write failed is
    // kept, whatever it holds.
    if (run.bytesReceived == 0 && run.resumeMode == 0 && transfer != Outcome::kFileFailed &&
        transfer != Outcome::kBodyTaken) {
        platform::removeOutput(run.outputName.text, run.outputFile);
    }
    if (fclose(run.outputFile) != 0 && transfer != Outcome::kFileFailed) {
        reportWriteFailure(run);
        transfer = Outcome::kFileFailed;
    }
    run.outputFile = nullptr;
    return transfer;
}
