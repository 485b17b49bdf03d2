// The TCP/IP socket interface that the rest of fetchwick is written against:
// a BSD-style stack with the calls and conventions of a 32-bit OS/2 one.
// One implementation per platform (socket_posix.cc here); nothing outside
// src/platform/ includes an operating system header.
//
// Every call blocks until it is done or fails, except a connect begun by
// connect_start, and lookups, sends and receives that a time limit ends
// (with timed_out_error()). A call that fails records its
// error number for sock_errno(); nothing else, file and library calls
// included, changes that record.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/socket_address.h"

namespace platform {

constexpr int32_t AF_INET = 2;
// Our number for IPv6, whatever the system's is.
constexpr int32_t AF_INET6 = 24;
constexpr int32_t SOCK_STREAM = 1;
constexpr int32_t IPPROTO_TCP = 6;

// A new stream socket: its number, or a negative value on failure.
int32_t socket(int32_t domain, int32_t type, int32_t protocol);

// The addresses of `name`, a host name or a numeric address of either family
// (only a numeric IPv6 address when ipv6Literal is set), in the resolver's
// order, each once, at most `room` of them: their count, 0 when the name
// cannot be resolved. The resolver is asked for both families at once and
// waited for up to timeoutMs (-1: no limit); when it has not answered by
// then, -1, with timed_out_error() recorded. A system whose resolver has no
// call that can be waited for that way waits as long as it takes. A 0 records
// why: try_again_error() when the resolver answered "try again" (no name
// server answered, or one failed: the next lookup may succeed),
// not_found_error() for any other reason (the name does not exist, or has no
// address of ours).
int32_t resolve(const char* name, bool ipv6Literal, int32_t timeoutMs, Address* addresses,
                int32_t room);

// Starts connecting socketHandle to address and port (network byte order)
// without waiting for it: the socket becomes non-blocking. 1 when the
// connect is under way, 0 when it is already made, negative on failure.
int32_t connect_start(int32_t socketHandle, const Address& address, uint16_t port);
// Waits up to timeoutMs (-1: no limit) for one of the `count` sockets whose
// connect is under way to finish, and returns its index, with 0 in *error
// when it connected and the error number of its failure otherwise. -1 when
// none finished in that time (or a signal cut the wait short), -2 when the
// wait itself failed (recorded).
int32_t connect_wait(const int32_t* handles, int32_t count, int32_t timeoutMs, int32_t* error);
// Makes a connected socket blocking again, with every send and receive
// failing with timed_out_error() once it has waited idleSeconds without
// moving a byte; 0 for no limit. A send returns as soon as the system has
// taken some of its bytes, so that the wait of the next one counts from
// them. 0, or negative on failure.
int32_t set_idle_limit(int32_t socketHandle, int32_t idleSeconds);
// The platform's error number for a wait that ran out ("timed out").
int32_t timed_out_error();
// The error numbers that a resolve() finding no address records.
int32_t try_again_error();
int32_t not_found_error();

// Bytes accepted (at least 1), or negative on failure. Never raises a signal
// when the peer has gone.
int32_t send(int32_t socketHandle, const char* data, int32_t length, int32_t flags);
// Bytes received, 0 when the peer has closed, negative on failure.
int32_t recv(int32_t socketHandle, char* buffer, int32_t size, int32_t flags);
// Closes a socket; 0, or negative on failure.
int32_t soclose(int32_t socketHandle);

// The error number of this thread's last failed socket call; 0 when none failed.
int32_t sock_errno();
// Records `error` as sock_errno() gives it, for a failure found above this
// layer (a connect that ran out of time) or one to be reported again.
void set_sock_errno(int32_t error);
// Flushes standard output, then writes `text`, ": ", a description of
// sock_errno() and a line feed to standard error.
void psock_errno(const char* text);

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
