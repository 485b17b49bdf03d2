// The socket interface of socket.h over Winsock 2 (Windows, built with
// MinGW-w64). Winsock has no signals, so a send to a peer that has gone only
// fails; its sockets block unless asked otherwise; its last error is a
// per-thread value that every Windows call may change, so it is taken at the
// failing call and kept in our own record.
#include "platform/socket.h"
#include "platform/tls.h"

// The Winsock headers define AF_INET, SOCK_STREAM and INADDR_NONE as macros,
// which would hide socket.h's constants of the same names; take their values
// first.
namespace {

constexpr int32_t kOurInet = platform::AF_INET;
constexpr int32_t kOurStream = platform::SOCK_STREAM;
constexpr int32_t kOurTcp = platform::IPPROTO_TCP;
constexpr uint32_t kOurNoAddress = platform::INADDR_NONE;

}  // namespace

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h comes first: windows.h would pull in the old winsock.h.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kAddressBytes = 4;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
constexpr DWORD kDescriptionSize = 512;

// What sock_errno() reports: set only where one of our socket calls fails.
thread_local int32_t recordedError = 0;

int32_t fail(int error) {
    recordedError = error;
    return -1;
}

int32_t failWithLastError() {
    return fail(::WSAGetLastError());
}

// Winsock starts once per process, before the first socket call, and stays
// up until the process ends (its end releases what WSAStartup took). Returns
// 0, or the error number that WSAStartup gave, which each call then records.
int32_t startWinsock() {
    static const int32_t started = [] {
        WSADATA data;
        return static_cast<int32_t>(::WSAStartup(kWinsockVersion, &data));
    }();
    return started;
}

// Our socket numbers are Windows socket handles, which are small values that
// fit in 32 bits.
SOCKET systemSocket(int32_t socketHandle) {
    return static_cast<SOCKET>(static_cast<uint32_t>(socketHandle));
}

int32_t systemDomain(int32_t domain) {
    return domain == kOurInet ? AF_INET : domain;
}
int32_t systemType(int32_t type) {
    return type == kOurStream ? SOCK_STREAM : type;
}
int32_t systemProtocol(int32_t protocol) {
    return protocol == kOurTcp ? IPPROTO_TCP : protocol;
}

// The socket whose receiving failed, reported once: a Windows stack fails
// every later receive on it again, where a POSIX one reports the end of the
// data.
SOCKET failedReceiver = INVALID_SOCKET;

// The error with which the peer's side of `handle` ended, 0 for an orderly
// close. A reset that arrived before the receive call can come back as the
// end of the data (Wine does so), but the socket still shows it as an error
// condition, as a POSIX recv tells by itself.
int32_t closingError(SOCKET handle) {
    WSAPOLLFD state{};
    state.fd = handle;
    state.events = POLLRDNORM;
    if (::WSAPoll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0) {
        return WSAECONNRESET;
    }
    return 0;
}

}  // namespace

namespace platform {

int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    const SOCKET handle =
        ::socket(systemDomain(domain), systemType(type), systemProtocol(protocol));
    if (handle == INVALID_SOCKET) {
        return failWithLastError();
    }
    if (handle > static_cast<SOCKET>(INT32_MAX)) {
        // Not seen in practice; a number we cannot hand on is no socket.
        ::closesocket(handle);
        return fail(WSAEMFILE);
    }
    return static_cast<int32_t>(handle);
}

int32_t connect(int32_t socketHandle, const sockaddr_in* address, int32_t length) {
    if (address == nullptr || length < static_cast<int32_t>(sizeof(sockaddr_in))) {
        return fail(WSAEINVAL);
    }
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    ::sockaddr_in target{};
    target.sin_family = static_cast<ADDRESS_FAMILY>(systemDomain(address->sin_family));
    target.sin_port = address->sin_port;
    std::memcpy(&target.sin_addr, address->sin_addr, kAddressBytes);
    if (::connect(systemSocket(socketHandle), reinterpret_cast<const ::sockaddr*>(&target),
                  sizeof target) == 0) {
        return 0;
    }
    return failWithLastError();
}

int32_t send(int32_t socketHandle, const char* data, int32_t length, int32_t flags) {
    if (length < 0) {
        return fail(WSAEINVAL);
    }
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    if (tls_active(socketHandle)) {
        int32_t error = 0;
        const int32_t sent = tls_send(socketHandle, data, length, &error);
        return sent < 0 ? fail(error) : sent;
    }
    const int sent = ::send(systemSocket(socketHandle), data, length, flags);
    return sent == SOCKET_ERROR ? failWithLastError() : static_cast<int32_t>(sent);
}

int32_t recv(int32_t socketHandle, char* buffer, int32_t size, int32_t flags) {
    if (size < 0) {
        return fail(WSAEINVAL);
    }
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    if (tls_active(socketHandle)) {
        int32_t error = 0;
        const int32_t received = tls_recv(socketHandle, buffer, size, &error);
        return received < 0 ? fail(error) : received;
    }
    const SOCKET handle = systemSocket(socketHandle);
    const int received = ::recv(handle, buffer, size, flags);
    if (handle == failedReceiver) {
        // Reported once already; from then on the data has ended, as on POSIX.
        return received > 0 ? static_cast<int32_t>(received) : 0;
    }
    if (received == SOCKET_ERROR) {
        failedReceiver = handle;
        return failWithLastError();
    }
    if (received == 0) {
        if (const int32_t error = closingError(handle)) {
            failedReceiver = handle;
            return fail(error);
        }
    }
    return static_cast<int32_t>(received);
}

int32_t soclose(int32_t socketHandle) {
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    tls_close(socketHandle);
    if (systemSocket(socketHandle) == failedReceiver) {
        failedReceiver = INVALID_SOCKET;
    }
    return ::closesocket(systemSocket(socketHandle)) == 0 ? 0 : failWithLastError();
}

int32_t sock_errno() {
    return recordedError;
}

void psock_errno(const char* text) {
    std::fflush(stdout);
    if (const char* tlsDescription = tls_describe(recordedError)) {
        std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "", tlsDescription);
        return;
    }
    // The system's own wording, on one line: its messages end in CR LF, and
    // the console must show a line feed alone.
    char description[kDescriptionSize];
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(recordedError), 0, description,
                                    kDescriptionSize, nullptr);
    while (length > 0 && (description[length - 1] == '\r' || description[length - 1] == '\n' ||
                          description[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) {
        std::snprintf(description, sizeof description, "socket error %ld",
                      static_cast<long>(recordedError));
    } else {
        description[length] = '\0';
        for (DWORD i = 0; i < length; ++i) {
            if (description[i] == '\r' || description[i] == '\n') {
                description[i] = ' ';
            }
        }
    }
    std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "", description);
}

uint32_t inet_addr(const char* text) {
    static_assert(INADDR_NONE == kOurNoAddress, "the failure value is all ones");
    if (text == nullptr || startWinsock() != 0) {
        return kOurNoAddress;
    }
    return static_cast<uint32_t>(::inet_addr(text));
}

hostent* gethostbyname(const char* name) {
    static uint8_t firstAddress[kAddressBytes];
    static char* addressList[] = {reinterpret_cast<char*>(firstAddress), nullptr};
    static hostent entry = {addressList};

    if (name == nullptr || startWinsock() != 0) {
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
