// What socket_posix.cc gives the other POSIX files of the platform layer.
#pragma once

namespace platform::posix {

// An idle limit's failure read as what it is: with SO_RCVTIMEO or SO_SNDTIMEO
// set, a blocking call that waited that long fails with EAGAIN (EWOULDBLOCK),
// which is ETIMEDOUT here; any other error number stays.
int timedOutAsSuch(int error);

}  // namespace platform::posix
