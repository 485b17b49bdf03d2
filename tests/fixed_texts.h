// The fixed texts of every run, as the tests expect them: the banner and the
// User-agent line as the console shows them, built from the version CMake
// generates (fetchwick_version.h). A test takes them from here, and the exit
// codes from the program's own names for them (driver/exit_codes.h, included
// here), so a new version is one edit.
#pragma once

#include <string>

#include "driver/exit_codes.h"
#include "fetchwick_version.h"

inline const std::string kVersion = FETCHWICK_VERSION;
// The banner line and the empty line after it.
inline const std::string kBanner = "Fetchwick v" + kVersion + "\n\n";
// The request's User-agent line as the echo shows it (without the CR).
inline const std::string kUserAgent = "User-agent: Fetchwick/" + kVersion + " (OS/2)\n";
