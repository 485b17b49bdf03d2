// The end of every run that got as far as opening the output file.
#pragma once

#include <cstdint>

#include "driver/run_state.h"

// Removes the output file when it was created fresh and received no body
// byte, unless the run took a whole empty body; closes it (printing "Error: unable to write file "
// and the name when the close fails and no write failure was reported yet), and returns the exit
// code: 3 when writing the file failed; else 0 when the transfer is complete and no failure was
// reported, else 1.
int32_t finishRun(RunState& run);
