// Reading the command line:
// fetchwick URL [-p proxy_url] [-o output_file] [-t seconds] [-r tries] [-L]
#pragma once

#include "driver/run_state.h"

// What the command line asks for.
enum class Arguments {
    kDownload,  // a download, of the URL read (which may be empty)
    kHelp,      // "--help" or "-h" alone: the usage line and the options
    kVersion,   // "--version" alone: the banner alone
    kBadValue,  // a -t value that is not a number of seconds, or a -r value no count
};

// Fills urlArgument, proxyArgument (and proxyGiven), outputName, idleLimit and
// tries from argv[1..argc-1], and followRedirects for a -L, which takes no
// value. The option words are compared with ASCII case ignored; an option
// takes the next argument whatever it holds, the last value of an option or
// URL wins, and an option word with nothing after it is taken as the URL.
// "--help", "-h" or "--version" as the only argument asks for that instead;
// anywhere else it is taken as a URL too.
Arguments readArguments(RunState& run, int argc, const char* const* argv);

// The seconds that a -t value gives: all decimal digits, at least one, and
// no more than kLongestIdleLimit (a longer one counts as that); -1 for any
// other text. "300" gives 300, "0" gives 0, "", "5s", "+5", "-1" give -1.
int32_t idleLimitValue(const Estring& text);
// A -t value beyond this counts as this: about 24 days, the most that a
// wait of whole milliseconds in 32 bits can take.
constexpr int32_t kLongestIdleLimit = 2147483;

// The attempts after the first that a -r value gives, read as -t's value is
// (digits only; one past kMostTries counts as that).
int32_t triesValue(const Estring& text);
constexpr int32_t kMostTries = 1000000;

// "Usage: fetchwick URL [-p proxy_url] [-o output_file] [-t seconds]
// [-r tries] [-L]", one line.
void printUsage();
// The usage line and one line for each option.
void printHelp();

// Prints the refusal and returns true when the URL asks for what this build
// cannot do: an https URL in a build without TLS, refused before anything is
// resolved, opened or sent, so that it never goes out in the clear.
bool refuseUnsupportedScheme(const RunState& run);
