// File-system queries the standard library does not offer.
#pragma once

#include <cstdint>

namespace platform {

// Stores in *size the size in bytes of the file called `name`, with 64-bit
// offsets on every build, and returns 0; returns -1 when the query fails (no
// such file, or a name the file system refuses).
int32_t fileSize(const char* name, int64_t* size);

}  // namespace platform
