// The end of every run that got as far as opening the output file.
#pragma once

#include "driver/outcome.h"
#include "driver/run_state.h"

// After a transfer that succeeded, checks that a regular output file holds
// existingSize + bytesReceived bytes; otherwise prints "Error: the file
// changed during the download" and the outcome is kFileFailed. Removes the
// output file when this run created it and it received no body byte, unless
// the run took a whole empty body (kBodyTaken) or kFileFailed; closes it, and
// returns the run's outcome: the transfer's, or kFileFailed when the close
// fails, after printing "Error: unable to write file " and the name (unless a
// write failure was reported already).
Outcome finishRun(RunState& run, Outcome transfer);
