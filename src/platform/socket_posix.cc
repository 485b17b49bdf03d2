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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

// The files of this layer that need the system's types, after them.
#include "platform/socket_bsd.h"
#include "platform/socket_posix.h"

namespace {

using platform::bsd::fail;

constexpr int32_t kLookupErrorBase = 0x7D000000;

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

using Clock = std::chrono::steady_clock;

// The milliseconds from now to deadline, rounded up so that a wait of them
// does not end before it; 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

#ifdef FETCHWICK_HAVE_GETADDRINFO_A
// One lookup handed to the resolver's own thread (getaddrinfo_a): the
// request and what it points to live here until it is done. One that is
// still running when its wait ends cannot always be called off; it is kept,
// in a list that lasts as long as the program, for the resolver to finish
// with.
struct PendingLookup {
    std::string name;
    ::addrinfo hints;
    ::gaicb request;
    PendingLookup* nextAbandoned;
};
PendingLookup* abandonedLookups = nullptr;

// resolve() with the wait bounded: the count, 0 when the name cannot be
// resolved, -1 (recorded) when the resolver has not answered by deadline.
int32_t lookUpUntil(const char* name, Clock::time_point deadline, platform::Address* addresses,
                    int32_t room) {
    auto* pending = new PendingLookup{name, platform::bsd::lookupHints(false), {}, nullptr};
    pending->request.ar_name = pending->name.c_str();
    pending->request.ar_request = &pending->hints;
    ::gaicb* list[] = {&pending->request};
    if (const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr)) {
        delete pending;
        return platform::bsd::noAddress(started);
    }
    int status;
    while ((status = ::gai_error(&pending->request)) == EAI_INPROGRESS) {
        const int left = millisecondsUntil(deadline);
        if (left == 0) {
            break;
        }
        ::timespec wait{};
        wait.tv_sec = left / 1000;
        wait.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
        // Ends when the lookup is done, at the time-out, or for a signal;
        // the loop looks again in each case.
        ::gai_suspend(list, 1, &wait);
    }
    if (status == EAI_INPROGRESS) {
        const int cancelled = ::gai_cancel(&pending->request);
        if (cancelled == EAI_NOTCANCELED) {
            pending->nextAbandoned = abandonedLookups;
            abandonedLookups = pending;
            return fail(ETIMEDOUT);
        }
        if (cancelled == EAI_CANCELED) {
            delete pending;
            return fail(ETIMEDOUT);
        }
        // EAI_ALLDONE: it ended just now.
        status = ::gai_error(&pending->request);
    }
    int32_t count = 0;
    if (status == 0) {
        for (const ::addrinfo* entry = pending->request.ar_result; entry != nullptr;
             entry = entry->ai_next) {
            count = platform::bsd::addAnswer(entry->ai_family, entry->ai_addr, entry->ai_addrlen,
                                             addresses, count, room);
        }
        ::freeaddrinfo(pending->request.ar_result);
    }
    delete pending;
    return count > 0 ? count : platform::bsd::noAddress(status);
}
#endif

// Waits until the socket is ready for `events` (POLLOUT: room for more
// bytes; POLLIN: bytes or their end) or the idle limit that set_idle_limit
// gave it as `limitOption` (SO_SNDTIMEO, SO_RCVTIMEO) has passed since
// `since`: 0 when it is ready (or has something to report, which the next
// call gets), otherwise the error number: ETIMEDOUT for the limit, or that of
// the failure. poll's time-out is kept to the millisecond, where the
// kernel's timer behind SO_RCVTIMEO and SO_SNDTIMEO may end a long limit
// seconds late.
int waitUntilReady(int32_t socketHandle, short events, int limitOption, Clock::time_point since) {
    ::timeval limit{};
    socklen_t limitLength = sizeof limit;
    if (::getsockopt(socketHandle, SOL_SOCKET, limitOption, &limit, &limitLength) != 0) {
        return errno;
    }
    const bool limited = limit.tv_sec != 0 || limit.tv_usec != 0;
    const Clock::time_point deadline =
        since + std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
    for (;;) {
        const int left = limited ? millisecondsUntil(deadline) : -1;
        if (left == 0) {
            return ETIMEDOUT;
        }
        pollfd waiter{socketHandle, events, 0};
        const int ready = ::poll(&waiter, 1, left);
        if (ready > 0) {
            return 0;
        }
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
    }
}

// One send or receive that never waits in the call (`move`, made with
// MSG_DONTWAIT), made again until it moves a byte, meets the end or fails:
// while nothing can move, it waits for `events` within the idle limit
// `limitOption`, counted from the start. The bytes moved, or -1 with the
// error number in *error.
template <typename Move>
int32_t movedWithinIdleLimit(int32_t socketHandle, short events, int limitOption, int32_t* error,
                             const Move& move) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const ssize_t moved = move();
        if (moved >= 0) {
            return static_cast<int32_t>(moved);
        }
        const int failure = errno;
        if (failure == EINTR) {
            continue;
        }
        const int waitError = failure == EAGAIN || failure == EWOULDBLOCK
                                  ? waitUntilReady(socketHandle, events, limitOption, start)
                                  : failure;
        if (waitError != 0) {
            *error = waitError;
            return -1;
        }
    }
}

}  // namespace

namespace platform::posix {

int32_t plainSend(int32_t socketHandle, const char* data, int32_t length, int32_t flags,
                  int32_t* error) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE here instead of a SIGPIPE
    // that would end the program. MSG_DONTWAIT: the send takes what fits and
    // returns; only when nothing fits does it wait, for as long as the idle
    // limit from its start, which is when the last bytes were taken. (A
    // blocking send under SO_SNDTIMEO would return a part only after a whole
    // limit without room, and the next send would wait a whole limit again.)
    return movedWithinIdleLimit(socketHandle, POLLOUT, SO_SNDTIMEO, error, [&] {
        return ::send(socketHandle, data, static_cast<size_t>(length),
                      flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

int32_t plainReceive(int32_t socketHandle, char* buffer, int32_t size, int32_t flags,
                     int32_t* error) {
    // As a send: nothing waits in the receive itself, so that the limit is
    // poll's, from the start of the receive.
    return movedWithinIdleLimit(socketHandle, POLLIN, SO_RCVTIMEO, error, [&] {
        return ::recv(socketHandle, buffer, static_cast<size_t>(size), flags | MSG_DONTWAIT);
    });
}

}  // namespace platform::posix

namespace platform {

int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    const int handle =
        ::socket(bsd::systemDomain(domain), bsd::systemType(type), bsd::systemProtocol(protocol));
    return handle < 0 ? fail(errno) : handle;
}

int32_t resolve(const char* name, bool ipv6Literal, int32_t timeoutMs, Address* addresses,
                int32_t room) {
    if (name == nullptr || room <= 0) {
        return bsd::noAddress(0);
    }
#ifdef FETCHWICK_HAVE_GETADDRINFO_A
    // A numeric address is read, not looked up: there is nothing to wait
    // for, and no thread of the resolver's to start.
    if (timeoutMs >= 0 && !ipv6Literal) {
        const int32_t numeric = bsd::readNumeric(name, addresses, room);
        return numeric > 0 ? numeric
                           : lookUpUntil(name, Clock::now() + std::chrono::milliseconds(timeoutMs),
                                         addresses, room);
    }
#else
    static_cast<void>(timeoutMs);
#endif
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

// No errno tells a lookup's failure: numbers of our own, beyond the system's
// and below those of the TLS layer.
int32_t try_again_error() {
    return kLookupErrorBase;
}

int32_t not_found_error() {
    return kLookupErrorBase + 1;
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
