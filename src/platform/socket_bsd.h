// What the POSIX and the Winsock socket files have alike, both being BSD
// sockets: the error record behind sock_errno(), our family, type and
// protocol numbers in the system's, the system's address records, and the
// resolver's answers. socket_bsd.cc holds it, built with either system's
// headers; a socket file includes this header after those headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_address.h"

namespace platform::bsd {

// Records `error` for sock_errno(); returns -1.
int32_t fail(int32_t error);

// The system's number for one of our family, type or protocol numbers; the
// numbers agree on most systems, but SOCK_STREAM for one is not 1 everywhere.
int32_t systemDomain(int32_t domain);
int32_t systemType(int32_t type);
int32_t systemProtocol(int32_t protocol);

// The system's socket address of `address` and port, in *target; its length.
socklen_t systemAddress(const Address& address, uint16_t port, sockaddr_storage* target);

// Whether name is a numeric IPv4 or IPv6 address (without brackets): the
// address's length in bytes (4 or 16), with the address in *address (its
// scopeId 0), or 0 for any other name. A TLS server name that is one gets no
// SNI and is checked against the certificate's IP entries.
int32_t addressLiteral(const char* name, Address* address);

// Sends each write of socketHandle as it is made (TCP_NODELAY): a TLS
// handshake is several small writes in turn with the server's answers, and
// without this each would wait for the acknowledgement of the one before
// (Nagle). A plain connection's request is one write and keeps the default.
void setNoDelay(int32_t socketHandle);

// The hints of every lookup: stream sockets of either family, or only a
// numeric IPv6 address when ipv6Literal is set. With either family the
// resolver asks for A and AAAA records at once.
::addrinfo lookupHints(bool ipv6Literal);
// Adds the resolver's answer of `family` at `address` (`length` bytes) to the
// `count` entries of addresses, unless it is of a family we do not speak or
// one of them already, or count has reached room; the new count.
int32_t addAnswer(int family, const ::sockaddr* address, size_t length, Address* addresses,
                  int32_t count, int32_t room);
// What resolve() records when it finds no address after the resolver's
// `status` (getaddrinfo's result; 0 when it answered with none of our
// families): try_again_error() for EAI_AGAIN, else not_found_error(). 0.
int32_t noAddress(int status);
// resolve() of socket.h once the stack is up, waiting as long as the
// resolver takes: getaddrinfo's answers of our families, each once.
int32_t lookUp(const char* name, bool ipv6Literal, Address* addresses, int32_t room);
// The address that `name` writes out as digits, of either family, when it
// does: 1 then, else 0 and nothing is looked up. What resolve() tries before
// it hands a name to the resolver to wait for.
int32_t readNumeric(const char* name, Address* addresses, int32_t room);

}  // namespace platform::bsd
