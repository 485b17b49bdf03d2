// The end of every run that got as far as opening the output file.
#pragma once

#include <cstdint>

#include "driver/run_state.h"

// Closes the output file, removes it when it was created fresh and received
// no body byte, and returns the exit code: 0 when the transfer is complete
// and no failure was reported, else 1.
int32_t finishRun(RunState& run);
