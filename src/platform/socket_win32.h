// What socket_win32.cc gives the other Windows files of the platform layer.
// Included after the Winsock headers.
#pragma once

#include <cstdint>

namespace platform::win32 {

// The error with which the peer's side of `handle` ended, 0 for an orderly
// close: for a receive that gave the end of the data. A reset that arrived
// before the receive call can come back as the end of the data (Wine does
// so), but the socket still shows it as an error condition, as a POSIX recv
// tells by itself.
int32_t closingError(SOCKET handle);

}  // namespace platform::win32
