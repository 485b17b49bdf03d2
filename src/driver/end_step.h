// The end of every run that got as far as opening the output file.
#pragma once

#include "driver/outcome.h"
#include "driver/run_state.h"

// Removes the output file when it was created fresh and received no body
// byte, unless the run took a whole empty body (kBodyTaken) or a write failed
// (kFileFailed); closes it, and returns the run's outcome: the transfer's, or
// kFileFailed when the close fails, after printing "Error: unable to write
// file " and the name (unless a write failure was reported already).
Outcome finishRun(RunState& run, Outcome transfer);
