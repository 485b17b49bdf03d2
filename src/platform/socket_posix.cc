// The socket interface of socket.h over POSIX sockets.
#include "platform/socket.h"
#include "platform/tls.h"

// The system headers below define AF_INET and INADDR_NONE as macros, which
// would hide socket.h's constants of the same names; take their values first.
namespace {

constexpr int32_t kOurInet = platform::AF_INET;
constexpr int32_t kOurStream = platform::SOCK_STREAM;
constexpr int32_t kOurTcp = platform::IPPROTO_TCP;
constexpr uint32_t kOurNoAddress = platform::INADDR_NONE;

}  // namespace

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kAddressBytes = 4;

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
    return domain == kOurInet ? AF_INET : domain;
}
int32_t systemType(int32_t type) {
    return type == kOurStream ? SOCK_STREAM : type;
}
int32_t systemProtocol(int32_t protocol) {
    return protocol == kOurTcp ? IPPROTO_TCP : protocol;
}

// A connect cut short by a signal goes on in the background (POSIX); wait for
// it to end and take its outcome from the socket.
int32_t finishInterruptedConnect(int32_t socketHandle) {
    pollfd waiter{};
    waiter.fd = socketHandle;
    waiter.events = POLLOUT;
    int ready;
    do {
        ready = ::poll(&waiter, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return fail(errno);
    }
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (::getsockopt(socketHandle, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
        return fail(errno);
    }
    return error == 0 ? 0 : fail(error);
}

}  // namespace

namespace platform {

int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    const int handle = ::socket(systemDomain(domain), systemType(type), systemProtocol(protocol));
    return handle < 0 ? fail(errno) : handle;
}

int32_t connect(int32_t socketHandle, const sockaddr_in* address, int32_t length) {
    if (address == nullptr || length < static_cast<int32_t>(sizeof(sockaddr_in))) {
        return fail(EINVAL);
    }
    ::sockaddr_in target{};
    target.sin_family = static_cast<sa_family_t>(systemDomain(address->sin_family));
    target.sin_port = address->sin_port;
    std::memcpy(&target.sin_addr, address->sin_addr, kAddressBytes);
    if (::connect(socketHandle, reinterpret_cast<const ::sockaddr*>(&target), sizeof target) == 0) {
        return 0;
    }
    return errno == EINTR ? finishInterruptedConnect(socketHandle) : fail(errno);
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
    return sent < 0 ? fail(errno) : static_cast<int32_t>(sent);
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
    return received < 0 ? fail(errno) : static_cast<int32_t>(received);
}

int32_t soclose(int32_t socketHandle) {
    tls_close(socketHandle);
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    return ::close(socketHandle) == 0 ? 0 : fail(errno);
}

int32_t sock_errno() {
    return recordedError;
}

void psock_errno(const char* text) {
    std::fflush(stdout);
    const char* tlsDescription = tls_describe(recordedError);
    std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "",
                 tlsDescription != nullptr ? tlsDescription : std::strerror(recordedError));
}

uint32_t inet_addr(const char* text) {
    static_assert(sizeof(in_addr_t) == sizeof(uint32_t), "an IPv4 address is 32 bits");
    static_assert(INADDR_NONE == kOurNoAddress, "the failure value is all ones");
    return text != nullptr ? ::inet_addr(text) : kOurNoAddress;
}

hostent* gethostbyname(const char* name) {
    static uint8_t firstAddress[kAddressBytes];
    static char* addressList[] = {reinterpret_cast<char*>(firstAddress), nullptr};
    static hostent entry = {addressList};

    if (name == nullptr) {
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return nullptr;
    }
    const auto* first = reinterpret_cast<const ::sockaddr_in*>(found->ai_addr);
    std::memcpy(firstAddress, &first->sin_addr, kAddressBytes);
    ::freeaddrinfo(found);
    return &entry;
}

}  // namespace platform
