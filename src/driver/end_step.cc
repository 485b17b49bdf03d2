#include "driver/end_step.h"

#include <cstdint>
#include <cstdio>

#include "driver/output_file.h"
#include "platform/file.h"

namespace {

// A file that is not what this run made of it (another hand truncated it or
// wrote to it meanwhile) is no success, and is kept as it is.
bool sizeChanged(const RunState& run, int64_t bytesReceived) {
    const int64_t size = platform::outputSize(run.outputFile);
    // Summed unsigned: no count a run meets makes it overflow.
    const uint64_t written =
        static_cast<uint64_t>(run.existingSize) + static_cast<uint64_t>(bytesReceived);
    if (size >= 0 && static_cast<uint64_t>(size) != written) {
        puts("Error: the file changed during the download");
        return true;
    }
    return false;
}

}  // namespace

void finishRun(RunState& run, RunRecord& record) {
    const Outcome transfer = runOutcome(record);
    if (transfer == Outcome::kBodyTaken || transfer == Outcome::kNoBody) {
        record.sizeChanged = sizeChanged(run, record.copy.bytesReceived);
    }
    const Outcome checked = runOutcome(record);
    // A file this run made that got nothing goes, unless that nothing was
    // the whole body: an empty resource is saved as an empty file. A file
    // that was there, empty or not, stays as it was. Removed while it is
    // still ours: the lock goes with the close. A file whose write failed is
    // kept, whatever it holds.
    if (run.outputCreated && record.copy.bytesReceived == 0 && checked != Outcome::kFileFailed &&
        checked != Outcome::kBodyTaken) {
        platform::removeOutput(run.outputName.text, run.outputFile);
    }
    if (fclose(run.outputFile) != 0) {
        record.closeFailed = true;
        if (checked != Outcome::kFileFailed) {
            reportWriteFailure(run);
        }
    }
    run.outputFile = nullptr;
}
