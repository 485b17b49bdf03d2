// The fixed texts of every run, as the tests expect them: the banner and the
// User-agent line as the console shows them, built from the version CMake
// generates (fetchwick_version.h), and the exit codes. A test takes them from
// here, so a new version or a changed code is one edit.
#pragma once

#include <string>

#include "fetchwick_version.h"

inline const std::string kVersion = FETCHWICK_VERSION;
// The banner line and the empty line after it.
inline const std::string kBanner = "Fetchwick v" + kVersion + "\n\n";
// The request's User-agent line as the echo shows it (without the CR).
inline const std::string kUserAgent = "User-agent: Fetchwick/" + kVersion + " (OS/2)\n";

// The exit codes.
constexpr int kExitSuccess = 0;
// No URL given, or the transfer failed or ended early.
constexpr int kExitTransferFailed = 1;
// The host, or the proxy's host, cannot be resolved.
constexpr int kExitHostUnresolved = 2;
// The output file cannot be opened or written, or another download uses it.
constexpr int kExitFileFailed = 3;
