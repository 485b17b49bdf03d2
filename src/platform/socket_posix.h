// What socket_posix.cc gives the other POSIX files of the platform layer.
#pragma once

#include <cstdint>

namespace platform::posix {

// One send on the socket itself, past any TLS session: with MSG_NOSIGNAL
// (a peer that has gone gives EPIPE, never a SIGPIPE), made again when a
// signal cuts it short. The bytes sent, or -1 with the error number in
// *error. An idle limit's failure is read as what it is: with SO_SNDTIMEO or
// SO_RCVTIMEO set, a blocking call that waited that long fails with EAGAIN
// (EWOULDBLOCK), which is ETIMEDOUT here; any other error number stays.
int32_t plainSend(int32_t socketHandle, const char* data, int32_t length, int32_t flags,
                  int32_t* error);
// One receive on the socket itself, likewise: the bytes received, 0 when the
// peer has closed, or -1 with the error number in *error.
int32_t plainReceive(int32_t socketHandle, char* buffer, int32_t size, int32_t flags,
                     int32_t* error);

}  // namespace platform::posix
