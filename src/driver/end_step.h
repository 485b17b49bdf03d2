// The end of every run that got as far as opening the output file.
#pragma once

#include "driver/outcome.h"
#include "driver/run_state.h"

// After a transfer that went well (runOutcome of the record so far), checks
// that a regular output file holds existingSize + bytesReceived bytes;
// otherwise prints "Error: the file changed during the download" and sets
// sizeChanged. Removes the output file when this run created it and it
// received no body byte, unless the run took a whole empty body (kBodyTaken)
// or its file failed (kFileFailed); closes it, and sets closeFailed when the
// close fails, after printing "Error: unable to write file " and the name
// (unless the file's failure was reported already).
void finishRun(RunState& run, RunRecord& record);
