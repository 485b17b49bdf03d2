// What socket_posix.cc gives the other POSIX files of the platform layer.
#pragma once

#include <cstdint>

namespace platform::posix {

// One send on the socket itself, past any TLS session, for the plain
// socket calls and the TLS layer's records alike: with MSG_NOSIGNAL (a peer
// that has gone gives EPIPE, never a SIGPIPE), made again when a signal cuts
// it short, waiting for room no longer than the idle limit (set_idle_limit)
// from its start, which then fails it with ETIMEDOUT. The bytes sent, or -1
// with the error number in *error.
int32_t plainSend(int32_t socketHandle, const char* data, int32_t length, int32_t flags,
                  int32_t* error);
// One receive on the socket itself, likewise, waiting for bytes no longer
// than the idle limit from its start: the bytes received, 0 when the peer
// has closed, or -1 with the error number (ETIMEDOUT for the limit) in
// *error.
int32_t plainReceive(int32_t socketHandle, char* buffer, int32_t size, int32_t flags,
                     int32_t* error);

}  // namespace platform::posix
