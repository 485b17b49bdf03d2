#include "fake_socket.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/socket.h"

namespace {

constexpr int32_t kHandle = 3;  // a plausible descriptor number; nothing opens it
constexpr size_t kAddressBytes = sizeof fake::kResolvedAddress;

struct Peer {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    int32_t pieceSize = 1;
    bool endWithReset = false;
    size_t sent = 0;
    int32_t reports = 0;
    std::vector<size_t> pauses;
};

Peer peer;
int32_t recordedError = 0;

int32_t fail(int32_t error) {
    recordedError = error;
    return -1;
}

}  // namespace

namespace fake {

void startRun(const uint8_t* data, size_t size, int32_t pieceSize, bool endWithReset) {
    peer = Peer{};
    peer.data = data;
    peer.size = size;
    // A piece size of 0 would make recv return 0 with bytes still left, which a caller reads as a
    // close.
    peer.pieceSize = pieceSize < 1 ? 1 : pieceSize;
    peer.endWithReset = endWithReset;
    recordedError = 0;
}

void pauseAt(size_t position) {
    peer.pauses.push_back(position);
}

size_t bytesSent() {
    return peer.sent;
}

int32_t errorReports() {
    return peer.reports;
}

}  // namespace fake

namespace platform {

int32_t socket(int32_t, int32_t, int32_t) {
    return kHandle;
}

int32_t resolve(const char* name, bool, int32_t, Address* addresses, int32_t room) {
    if (name == nullptr || *name == '\0' || room < 1) {
        set_sock_errno(not_found_error());
        return 0;
    }
    addresses[0] = Address{};
    addresses[0].family = AF_INET;
    std::memcpy(addresses[0].bytes, fake::kResolvedAddress, kAddressBytes);
    return 1;
}

int32_t connect_start(int32_t, const Address&, uint16_t) {
    return 0;
}

int32_t connect_wait(const int32_t*, int32_t, int32_t, int32_t*) {
    return -1;
}

int32_t set_idle_limit(int32_t, int32_t) {
    return 0;
}

int32_t timed_out_error() {
    return ETIMEDOUT;
}

int32_t try_again_error() {
    return EAGAIN;
}

int32_t not_found_error() {
    return ENOENT;
}

int32_t send(int32_t, const char* data, int32_t length, int32_t) {
    if (data == nullptr || length < 0) {
        return fail(EINVAL);
    }
    peer.sent += static_cast<size_t>(length);
    return length;
}

int32_t recv(int32_t, char* buffer, int32_t size, int32_t) {
    if (buffer == nullptr || size < 0) {
        return fail(EINVAL);
    }
    const size_t left = peer.size - peer.position;
    if (left == 0) {
        return peer.endWithReset ? fail(fake::kResetError) : 0;
    }
    size_t count = static_cast<size_t>(size < peer.pieceSize ? size : peer.pieceSize);
    if (count > left) {
        count = left;
    }
    for (const size_t pause : peer.pauses) {
        if (pause > peer.position && pause - peer.position < count) {
            count = pause - peer.position;
        }
    }
    std::memcpy(buffer, peer.data + peer.position, count);
    peer.position += count;
    return static_cast<int32_t>(count);
}

int32_t soclose(int32_t) {
    return 0;
}

int32_t sock_errno() {
    return recordedError;
}

void set_sock_errno(int32_t error) {
    recordedError = error;
}

void psock_errno(const char*) {
    std::fflush(stdout);
    ++peer.reports;
}

}  // namespace platform
