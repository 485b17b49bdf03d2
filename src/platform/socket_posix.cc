// The socket interface of socket.h over POSIX sockets.
#include "platform/socket.h"
#include "platform/tls.h"

// The system headers below define AF_INET and INADDR_NONE as macros, which
// would hide socket.h's constants of the same names; take their values first.
namespace {

constexpr int32_t kOurInet = platform::AF_INET;
constexpr int32_t kOurInet6 = platform::AF_INET6;
constexpr int32_t kOurStream = platform::SOCK_STREAM;
constexpr int32_t kOurTcp = platform::IPPROTO_TCP;

}  // namespace

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kIpv4Bytes = 4;
constexpr int32_t kIpv6Bytes = 16;

// What sock_errno() reports: set only where one of our socket calls fails, so
// that file and library calls, which change errno freely, leave it alone.
thread_local int32_t recordedError = 0;

int32_t fail(int error) {
    recordedError = error;
    return -1;
}

// The platform's number for one of our family, type or protocol numbers; the
// numbers agree on most systems, but SOCK_STREAM for one is not 1 everywhere.
int32_t systemDomain(int32_t domain) {
    return domain == kOurInet ? AF_INET : domain == kOurInet6 ? AF_INET6 : domain;
}
int32_t systemType(int32_t type) {
    return type == kOurStream ? SOCK_STREAM : type;
}
int32_t systemProtocol(int32_t protocol) {
    return protocol == kOurTcp ? IPPROTO_TCP : protocol;
}

// The system's socket address of `address` and port, in *target; its length.
socklen_t systemAddress(const platform::Address& address, uint16_t port, sockaddr_storage* target) {
    std::memset(target, 0, sizeof *target);
    if (address.family == kOurInet6) {
        auto* record = reinterpret_cast<::sockaddr_in6*>(target);
        record->sin6_family = AF_INET6;
        record->sin6_port = port;
        std::memcpy(&record->sin6_addr, address.bytes, kIpv6Bytes);
        record->sin6_scope_id = address.scopeId;
        return sizeof *record;
    }
    auto* record = reinterpret_cast<::sockaddr_in*>(target);
    record->sin_family = AF_INET;
    record->sin_port = port;
    std::memcpy(&record->sin_addr, address.bytes, kIpv4Bytes);
    return sizeof *record;
}

// The record of one resolver answer; false for a family we do not speak.
bool ourAddress(const ::addrinfo& found, platform::Address* address) {
    *address = platform::Address{};
    if (found.ai_family == AF_INET && found.ai_addrlen >= sizeof(::sockaddr_in)) {
        address->family = kOurInet;
        std::memcpy(address->bytes,
                    &reinterpret_cast<const ::sockaddr_in*>(found.ai_addr)->sin_addr, kIpv4Bytes);
        return true;
    }
    if (found.ai_family == AF_INET6 && found.ai_addrlen >= sizeof(::sockaddr_in6)) {
        const auto* record = reinterpret_cast<const ::sockaddr_in6*>(found.ai_addr);
        address->family = kOurInet6;
        std::memcpy(address->bytes, &record->sin6_addr, kIpv6Bytes);
        address->scopeId = record->sin6_scope_id;
        return true;
    }
    return false;
}

bool sameAddress(const platform::Address& one, const platform::Address& other) {
    return one.family == other.family && one.scopeId == other.scopeId &&
           std::memcmp(one.bytes, other.bytes, sizeof one.bytes) == 0;
}

// Switches O_NONBLOCK of a descriptor on or off; false on failure (recorded).
bool setNonBlocking(int32_t socketHandle, bool on) {
    const int flags = ::fcntl(socketHandle, F_GETFL);
    if (flags < 0 ||
        ::fcntl(socketHandle, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0) {
        fail(errno);
        return false;
    }
    return true;
}

// An idle limit's failure reads as what it is: with SO_RCVTIMEO or
// SO_SNDTIMEO set, a blocking call that waited that long gives EAGAIN.
int timedOutAsSuch(int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
}

}  // namespace

namespace platform {

int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    const int handle = ::socket(systemDomain(domain), systemType(type), systemProtocol(protocol));
    return handle < 0 ? fail(errno) : handle;
}

int32_t resolve(const char* name, bool ipv6Literal, Address* addresses, int32_t room) {
    if (name == nullptr || room <= 0) {
        return 0;
    }
    ::addrinfo hints{};
    hints.ai_family = ipv6Literal ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ipv6Literal ? AI_NUMERICHOST : 0;
    ::addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return 0;
    }
    int32_t count = 0;
    for (const ::addrinfo* entry = found; entry != nullptr && count < room;
         entry = entry->ai_next) {
        Address address;
        if (!ourAddress(*entry, &address)) {
            continue;
        }
        bool seen = false;
        for (int32_t i = 0; i < count && !seen; ++i) {
            seen = sameAddress(addresses[i], address);
        }
        if (!seen) {
            addresses[count++] = address;
        }
    }
    ::freeaddrinfo(found);
    return count;
}

int32_t connect_start(int32_t socketHandle, const Address& address, uint16_t port) {
    if (!setNonBlocking(socketHandle, true)) {
        return -1;
    }
    sockaddr_storage target;
    const socklen_t length = systemAddress(address, port, &target);
    if (::connect(socketHandle, reinterpret_cast<const ::sockaddr*>(&target), length) == 0) {
        return 0;
    }
    // A signal that cuts the connect short leaves it going on, as a
    // non-blocking one does.
    return errno == EINPROGRESS || errno == EINTR ? 1 : fail(errno);
}

int32_t connect_wait(const int32_t* handles, int32_t count, int32_t timeoutMs, int32_t* error) {
    if (count < 1 || count > kMaxAddresses) {
        fail(EINVAL);
        return -2;
    }
    pollfd waiters[kMaxAddresses] = {};
    for (int32_t i = 0; i < count; ++i) {
        waiters[i].fd = handles[i];
        waiters[i].events = POLLOUT;
    }
    const int ready = ::poll(waiters, static_cast<nfds_t>(count), timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return -1;
        }
        fail(errno);
        return -2;
    }
    for (int32_t i = 0; i < count && ready > 0; ++i) {
        if (waiters[i].revents == 0) {
            continue;
        }
        int outcome = 0;
        socklen_t outcomeLength = sizeof outcome;
        if (::getsockopt(handles[i], SOL_SOCKET, SO_ERROR, &outcome, &outcomeLength) != 0) {
            outcome = errno;
        }
        *error = outcome;
        return i;
    }
    return -1;
}

int32_t set_idle_limit(int32_t socketHandle, int32_t idleSeconds) {
    if (!setNonBlocking(socketHandle, false)) {
        return -1;
    }
    ::timeval limit{};
    limit.tv_sec = idleSeconds > 0 ? idleSeconds : 0;
    if (::setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(socketHandle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return fail(errno);
    }
    return 0;
}

int32_t timed_out_error() {
    return ETIMEDOUT;
}

int32_t send(int32_t socketHandle, const char* data, int32_t length, int32_t flags) {
    if (length < 0) {
        return fail(EINVAL);
    }
    if (tls_active(socketHandle)) {
        int32_t error = 0;
        const int32_t sent = tls_send(socketHandle, data, length, &error);
        return sent < 0 ? fail(error) : sent;
    }
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE here instead of a SIGPIPE
    // that would end the program.
    ssize_t sent;
    do {
        sent = ::send(socketHandle, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? fail(timedOutAsSuch(errno)) : static_cast<int32_t>(sent);
}

int32_t recv(int32_t socketHandle, char* buffer, int32_t size, int32_t flags) {
    if (size < 0) {
        return fail(EINVAL);
    }
    if (tls_active(socketHandle)) {
        int32_t error = 0;
        const int32_t received = tls_recv(socketHandle, buffer, size, &error);
        return received < 0 ? fail(error) : received;
    }
    ssize_t received;
    do {
        received = ::recv(socketHandle, buffer, static_cast<size_t>(size), flags);
    } while (received < 0 && errno == EINTR);
    return received < 0 ? fail(timedOutAsSuch(errno)) : static_cast<int32_t>(received);
}

int32_t soclose(int32_t socketHandle) {
    tls_close(socketHandle);
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    return ::close(socketHandle) == 0 ? 0 : fail(errno);
}

int32_t sock_errno() {
    return recordedError;
}

void set_sock_errno(int32_t error) {
    recordedError = error;
}

void psock_errno(const char* text) {
    std::fflush(stdout);
    const char* tlsDescription = tls_describe(recordedError);
    std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "",
                 tlsDescription != nullptr ? tlsDescription : std::strerror(recordedError));
}

}  // namespace platform
