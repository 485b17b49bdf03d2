// The exit codes of a run, named once: the program's exitCode (outcome.h)
// gives them, and the tests compare with them.
#pragma once

#include <cstdint>

// Success, or the help or the version printed.
constexpr int32_t kExitSuccess = 0;
// No URL or a bad option value, or the transfer failed or is incomplete.
constexpr int32_t kExitTransferFailed = 1;
// The host, or the proxy's host, cannot be resolved, or no valid URL is given.
constexpr int32_t kExitHostUnresolved = 2;
// The output file cannot be opened or written, another download uses it, or
// another hand changed it during the download.
constexpr int32_t kExitFileFailed = 3;
