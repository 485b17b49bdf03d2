// How a run ended, as its phases found it, and the exit code it gives.
#pragma once

#include <cstdint>

enum class Outcome {
    kBodyTaken,       // the whole body is in the file
    kNoBody,          // nothing to take and nothing wrong: a 204, a file already complete
    kNoUrl,           // the command line names no URL
    kBadValue,        // the command line gives an option a value it cannot have
    kShown,           // the help or the version was asked for and printed
    kTransferFailed,  // the transfer failed or is incomplete
    kHostUnresolved,  // the host of the URL to connect to cannot be resolved
    kInvalidUrl,      // a URL given is none: a port that is none, a '[' without its ']'
    kFileFailed,      // the output file could not be opened or written, or is in use
};

// The exit code of an outcome: 0 for kBodyTaken, kNoBody and kShown, 1 for
// kNoUrl, kBadValue and kTransferFailed, 2 for kHostUnresolved and
// kInvalidUrl, 3 for kFileFailed.
int32_t exitCode(Outcome outcome);
