// The socket interface of socket.h over POSIX sockets.
#include "platform/socket.h"
#include "platform/tls.h"

// socket.h comes before the system headers: their AF_INET and INADDR_NONE
// macros would hide its constants of the same names.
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

// The files of this layer that need the system's types, after them.
#include "platform/socket_bsd.h"
#include "platform/socket_posix.h"

namespace {

using platform::bsd::fail;

// An idle limit's EAGAIN as the ETIMEDOUT it is (socket_posix.h).
int timedOutAsSuch(int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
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

}  // namespace

namespace platform::posix {

int32_t plainSend(int32_t socketHandle, const char* data, int32_t length, int32_t flags,
                  int32_t* error) {
    ssize_t sent;
    do {
        sent = ::send(socketHandle, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        *error = timedOutAsSuch(errno);
        return -1;
    }
    return static_cast<int32_t>(sent);
}

int32_t plainReceive(int32_t socketHandle, char* buffer, int32_t size, int32_t flags,
                     int32_t* error) {
    ssize_t received;
    do {
        received = ::recv(socketHandle, buffer, static_cast<size_t>(size), flags);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        *error = timedOutAsSuch(errno);
        return -1;
    }
    return static_cast<int32_t>(received);
}

}  // namespace platform::posix

namespace platform {

int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    const int handle =
        ::socket(bsd::systemDomain(domain), bsd::systemType(type), bsd::systemProtocol(protocol));
    return handle < 0 ? fail(errno) : handle;
}

int32_t resolve(const char* name, bool ipv6Literal, Address* addresses, int32_t room) {
    if (name == nullptr || room <= 0) {
        return 0;
    }
    return bsd::lookUp(name, ipv6Literal, addresses, room);
}

int32_t connect_start(int32_t socketHandle, const Address& address, uint16_t port) {
    if (!setNonBlocking(socketHandle, true)) {
        return -1;
    }
    sockaddr_storage target;
    const socklen_t length = bsd::systemAddress(address, port, &target);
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
    int32_t error = 0;
    const int32_t sent = posix::plainSend(socketHandle, data, length, flags, &error);
    return sent < 0 ? fail(error) : sent;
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
    int32_t error = 0;
    const int32_t received = posix::plainReceive(socketHandle, buffer, size, flags, &error);
    return received < 0 ? fail(error) : received;
}

int32_t soclose(int32_t socketHandle) {
    tls_close(socketHandle);
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    return ::close(socketHandle) == 0 ? 0 : fail(errno);
}

void psock_errno(const char* text) {
    std::fflush(stdout);
    const char* tlsDescription = tls_describe(sock_errno());
    std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "",
                 tlsDescription != nullptr ? tlsDescription : std::strerror(sock_errno()));
}

}  // namespace platform
