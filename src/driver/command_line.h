// Reading the command line: fetchwick URL [-p proxy_url] [-o output_file]
#pragma once

#include "driver/run_state.h"

// Fills urlArgument, proxyArgument and outputName from argv[1..argc-1]. The
// option words are compared with ASCII case ignored; an option takes the next
// argument whatever it holds, the last value of an option or URL wins, and an
// option word with nothing after it is taken as the URL.
void readArguments(RunState& run, int argc, const char* const* argv);
