// A socket layer without a network, linked into the fuzz targets in place of
// the POSIX one: every call of platform/socket.h is answered in memory.
//
// Names resolve to one fixed address (the empty name to none) without a
// lookup; a connect succeeds at once; send takes every byte and keeps none; recv
// hands out the peer bytes set below, in pieces of a chosen size, and after
// them reports the end of the data or a connection reset. psock_errno prints
// nothing, so a run's console holds only the program's own text.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace fake {

// The fixed address every non-empty name resolves to (192.0.2.1, a
// documentation address), in network byte order.
constexpr uint8_t kResolvedAddress[4] = {192, 0, 2, 1};
// The error number recorded by a reset.
constexpr int32_t kResetError = ECONNRESET;

// Starts a new run: the error record and the counters are cleared, and recv
// serves `size` bytes from `data` (which must outlive the run), at most
// pieceSize (1 or more) per call. After the last byte every recv returns 0,
// or -1 with kResetError recorded when endWithReset is set.
void startRun(const uint8_t* data, size_t size, int32_t pieceSize, bool endWithReset);

// After startRun: recv hands out no piece that runs across byte `position`
// of the data, as a peer that waits there for the next request.
void pauseAt(size_t position);

// Bytes send has taken since startRun.
size_t bytesSent();
// psock_errno calls since startRun.
int32_t errorReports();

}  // namespace fake
