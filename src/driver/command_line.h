// Reading the command line: fetchwick URL [-p proxy_url] [-o output_file]
#pragma once

#include "driver/run_state.h"

// Fills urlArgument, proxyArgument and outputName from argv[1..argc-1]. The
// option words are compared with ASCII case ignored; an option takes the next
// argument whatever it holds, the last value of an option or URL wins, and an
// option word with nothing after it is taken as the URL.
void readArguments(RunState& run, int argc, const char* const* argv);

// Prints the refusal and returns true when the URL asks for what this build
// cannot do: an https URL in a build without TLS, refused before anything is
// resolved, opened or sent, so that it never goes out in the clear.
bool refuseUnsupportedScheme(const RunState& run);
