#include "fake_socket.h"

// clang-format off
// Before the system header, whose AF_INET and INADDR_NONE macros would
// otherwise rewrite the constants declared here.
#include "platform/socket.h"
#include <arpa/inet.h>
// clang-format on

#include <cstdio>
#include <cstring>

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
    peer.pieceSize = pieceSize < 1 ? 1 : pieceSize;
    peer.endWithReset = endWithReset;
    recordedError = 0;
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

int32_t connect(int32_t, const sockaddr_in* address, int32_t length) {
    if (address == nullptr || length < static_cast<int32_t>(sizeof(sockaddr_in))) {
        return fail(EINVAL);
    }
    return 0;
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

void psock_errno(const char*) {
    std::fflush(stdout);
    ++peer.reports;
}

uint32_t inet_addr(const char* text) {
    // The C library's parser only reads the text; it never asks the network.
    return text != nullptr ? ::inet_addr(text) : INADDR_NONE;
}

hostent* gethostbyname(const char* name) {
    static uint8_t address[kAddressBytes];
    static char* list[] = {reinterpret_cast<char*>(address), nullptr};
    static hostent entry = {list};
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    std::memcpy(address, fake::kResolvedAddress, kAddressBytes);
    return &entry;
}

}  // namespace platform
