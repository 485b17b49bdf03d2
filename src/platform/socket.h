// The TCP/IP socket interface that the rest of fetchwick is written against:
// a BSD-style stack with the calls and conventions of a 32-bit OS/2 one.
// One implementation per platform (socket_posix.cc here); nothing outside
// src/platform/ includes an operating system header.
//
// Every call blocks until it is done or fails. A call that fails records its
// error number for sock_errno(); nothing else, file and library calls
// included, changes that record.
#pragma once

#include <cstdint>
#include <cstring>

namespace platform {

constexpr int32_t AF_INET = 2;
constexpr int32_t SOCK_STREAM = 1;
constexpr int32_t IPPROTO_TCP = 6;
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;

// The 16-byte IPv4 socket address record handed to connect().
struct sockaddr_in {
    uint16_t sin_family;  // AF_INET
    uint16_t sin_port;    // network byte order
    uint8_t sin_addr[4];  // network byte order
    uint8_t sin_zero[8];  // all 0
};
static_assert(sizeof(sockaddr_in) == 16, "the address record is 16 bytes");

// A resolved host: h_addr_list points at 4-byte IPv4 addresses in network byte
// order, ended by a null entry. Lives until the next gethostbyname call.
struct hostent {
    char** h_addr_list;
};

// A new stream socket: its number, or a negative value on failure.
int32_t socket(int32_t domain, int32_t type, int32_t protocol);
// 0 when connected, negative on failure.
int32_t connect(int32_t socketHandle, const sockaddr_in* address, int32_t length);
// Bytes accepted (at least 1), or negative on failure. Never raises a signal
// when the peer has gone.
int32_t send(int32_t socketHandle, const char* data, int32_t length, int32_t flags);
// Bytes received, 0 when the peer has closed, negative on failure.
int32_t recv(int32_t socketHandle, char* buffer, int32_t size, int32_t flags);
// Closes a socket; 0, or negative on failure.
int32_t soclose(int32_t socketHandle);

// The error number of this thread's last failed socket call; 0 when none failed.
int32_t sock_errno();
// Flushes standard output, then writes `text`, ": ", a description of
// sock_errno() and a line feed to standard error.
void psock_errno(const char* text);

// The 4-byte address of a dotted-decimal text, in network byte order, or
// INADDR_NONE when the text is not one (255.255.255.255 gives INADDR_NONE too).
uint32_t inet_addr(const char* text);
// The host entry of a name, or null when it cannot be resolved. IPv4 only.
hostent* gethostbyname(const char* name);

// The 16-bit value in network byte order (high byte first in memory), on a
// host of either byte order: the two bytes are laid out in that order and read
// back as the host reads a 16-bit value. On a little-endian host that
// exchanges them; on a big-endian one it leaves the value as it is.
inline uint16_t bswap(uint16_t value) {
    const uint8_t networkOrder[2] = {static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value & 0xFFu)};
    uint16_t stored;
    std::memcpy(&stored, networkOrder, sizeof stored);
    return stored;
}

}  // namespace platform
