// The socket interface of socket.h over Winsock 2 (Windows, built with
// MinGW-w64). Winsock has no signals, so a send to a peer that has gone only
// fails; its sockets block unless asked otherwise; its last error is a
// per-thread value that every Windows call may change, so it is taken at the
// failing call and kept in our own record.
#include "platform/socket.h"
#include "platform/tls.h"

// socket.h comes before the Winsock headers: their AF_INET, SOCK_STREAM and
// INADDR_NONE macros would hide its constants of the same names.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h comes first: windows.h would pull in the old winsock.h.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

// The files of this layer that need the system's types, after them.
#include "platform/socket_bsd.h"
#include "platform/socket_win32.h"

// The calls that go with GetAddrInfoExW's OVERLAPPED form, in ws2_32 since
// Windows 8, which not every MinGW-w64 header declares.
extern "C" {
WINSOCK_API_LINKAGE INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);
WINSOCK_API_LINKAGE INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
}

namespace {

using platform::bsd::fail;

constexpr DWORD kMillisecondsPerSecond = 1000;
constexpr int32_t kMicrosecondsPerMillisecond = 1000;
// A longer limit than this many seconds is as good as none: a DWORD of
// milliseconds holds no more.
constexpr int32_t kLongestIdleSeconds = 4294967;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
constexpr DWORD kDescriptionSize = 512;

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

// Switches a socket between blocking and non-blocking mode; false on failure
// (recorded).
bool setNonBlocking(int32_t socketHandle, bool on) {
    u_long mode = on ? 1 : 0;
    if (::ioctlsocket(systemSocket(socketHandle), FIONBIO, &mode) != 0) {
        failWithLastError();
        return false;
    }
    return true;
}

// The socket whose receiving failed, reported once: a Windows stack fails
// every later receive on it again, where a POSIX one reports the end of the
// data.
SOCKET failedReceiver = INVALID_SOCKET;

}  // namespace

namespace platform::win32 {

int32_t closingError(SOCKET handle) {
    WSAPOLLFD state{};
    state.fd = handle;
    state.events = POLLRDNORM;
    if (::WSAPoll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0) {
        return WSAECONNRESET;
    }
    return 0;
}

}  // namespace platform::win32

namespace {

// One lookup handed to the system (GetAddrInfoExW with an OVERLAPPED): the
// request and what it fills in live here until it is done. One still going
// when its wait ends is called off; since the system may yet write to it, it
// is kept, in a list that lasts as long as the program.
struct PendingLookup {
    OVERLAPPED overlapped;
    ADDRINFOEXW* found;
    HANDLE cancel;
    PendingLookup* nextAbandoned;
};
PendingLookup* abandonedLookups = nullptr;

// resolve() waiting at most timeoutMs for the system's answer: the count, 0
// when the name cannot be resolved, -1 (recorded) when no answer came in
// time. A system whose GetAddrInfoExW takes no OVERLAPPED (before Windows 8)
// is asked the plain way, waiting as long as it takes.
int32_t lookUpWithin(const char* name, DWORD timeoutMs, platform::Address* addresses,
                     int32_t room) {
    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (wideLength <= 0) {
        return platform::bsd::noAddress(0);
    }
    std::wstring wideName(static_cast<size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name, -1, &wideName[0], wideLength);
    const ::addrinfo plainHints = platform::bsd::lookupHints(false);
    ADDRINFOEXW hints{};
    hints.ai_family = plainHints.ai_family;
    hints.ai_socktype = plainHints.ai_socktype;
    hints.ai_flags = plainHints.ai_flags;
    auto* pending = new PendingLookup{};
    pending->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pending->overlapped.hEvent == nullptr) {
        delete pending;
        return platform::bsd::lookUp(name, false, addresses, room);
    }
    timeval limit{};
    limit.tv_sec = static_cast<long>(timeoutMs / kMillisecondsPerSecond);
    limit.tv_usec =
        static_cast<long>(timeoutMs % kMillisecondsPerSecond) * kMicrosecondsPerMillisecond;
    int status =
        ::GetAddrInfoExW(wideName.c_str(), nullptr, NS_ALL, nullptr, &hints, &pending->found,
                         &limit, &pending->overlapped, nullptr, &pending->cancel);
    if (status == WSA_IO_PENDING) {
        if (::WaitForSingleObject(pending->overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            ::GetAddrInfoExCancel(&pending->cancel);
            pending->nextAbandoned = abandonedLookups;
            abandonedLookups = pending;
            return fail(WSAETIMEDOUT);
        }
        status = ::GetAddrInfoExOverlappedResult(&pending->overlapped);
    } else if (status == WSAEINVAL || status == WSAEOPNOTSUPP) {
        ::CloseHandle(pending->overlapped.hEvent);
        delete pending;
        return platform::bsd::lookUp(name, false, addresses, room);
    }
    int32_t count = 0;
    if (status == 0) {
        // MinGW-w64's header declares ai_next as a pointer to a struct of
        // another spelling, which is this one.
        for (const ADDRINFOEXW* entry = pending->found; entry != nullptr;
             entry = reinterpret_cast<const ADDRINFOEXW*>(entry->ai_next)) {
            count = platform::bsd::addAnswer(entry->ai_family, entry->ai_addr, entry->ai_addrlen,
                                             addresses, count, room);
        }
    }
    if (pending->found != nullptr) {
        ::FreeAddrInfoExW(pending->found);
    }
    ::CloseHandle(pending->overlapped.hEvent);
    delete pending;
    return status == WSAETIMEDOUT ? fail(WSAETIMEDOUT)
           : count > 0            ? count
                                  : platform::bsd::noAddress(status);
}

}  // namespace

namespace platform {

int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    const SOCKET handle =
        ::socket(bsd::systemDomain(domain), bsd::systemType(type), bsd::systemProtocol(protocol));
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

int32_t resolve(const char* name, bool ipv6Literal, int32_t timeoutMs, Address* addresses,
                int32_t room) {
    if (name == nullptr || room <= 0 || startWinsock() != 0) {
        return bsd::noAddress(0);
    }
    // A numeric address is read, not looked up: there is nothing to wait for.
    if (timeoutMs < 0 || ipv6Literal) {
        return bsd::lookUp(name, ipv6Literal, addresses, room);
    }
    const int32_t numeric = bsd::readNumeric(name, addresses, room);
    return numeric > 0 ? numeric
                       : lookUpWithin(name, static_cast<DWORD>(timeoutMs), addresses, room);
}

int32_t connect_start(int32_t socketHandle, const Address& address, uint16_t port) {
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    if (!setNonBlocking(socketHandle, true)) {
        return -1;
    }
    sockaddr_storage target;
    const socklen_t length = bsd::systemAddress(address, port, &target);
    if (::connect(systemSocket(socketHandle), reinterpret_cast<const ::sockaddr*>(&target),
                  length) == 0) {
        return 0;
    }
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 1 : fail(error);
}

int32_t connect_wait(const int32_t* handles, int32_t count, int32_t timeoutMs, int32_t* error) {
    if (count < 1 || count > kMaxAddresses || count > FD_SETSIZE) {
        fail(WSAEINVAL);
        return -2;
    }
    // A connect that succeeds makes the socket writable; one that fails
    // shows in the exception set (Winsock's own rule).
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (int32_t i = 0; i < count; ++i) {
        FD_SET(systemSocket(handles[i]), &writable);
        FD_SET(systemSocket(handles[i]), &failed);
    }
    timeval limit{};
    limit.tv_sec = timeoutMs / static_cast<int32_t>(kMillisecondsPerSecond);
    limit.tv_usec =
        timeoutMs % static_cast<int32_t>(kMillisecondsPerSecond) * kMicrosecondsPerMillisecond;
    const int ready = ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (ready == SOCKET_ERROR) {
        failWithLastError();
        return -2;
    }
    for (int32_t i = 0; i < count && ready > 0; ++i) {
        const SOCKET handle = systemSocket(handles[i]);
        if (FD_ISSET(handle, &failed)) {
            int outcome = 0;
            int outcomeLength = sizeof outcome;
            if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&outcome),
                             &outcomeLength) != 0) {
                outcome = ::WSAGetLastError();
            }
            *error = outcome != 0 ? outcome : WSAECONNREFUSED;
            return i;
        }
        if (FD_ISSET(handle, &writable)) {
            *error = 0;
            return i;
        }
    }
    return -1;
}

int32_t set_idle_limit(int32_t socketHandle, int32_t idleSeconds) {
    if (const int32_t error = startWinsock()) {
        return fail(error);
    }
    if (!setNonBlocking(socketHandle, false)) {
        return -1;
    }
    const DWORD limit = idleSeconds <= 0 || idleSeconds > kLongestIdleSeconds
                            ? 0
                            : static_cast<DWORD>(idleSeconds) * kMillisecondsPerSecond;
    const SOCKET handle = systemSocket(socketHandle);
    if (::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit) != 0 ||
        ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit) != 0) {
        return failWithLastError();
    }
    return 0;
}

int32_t timed_out_error() {
    return WSAETIMEDOUT;
}

int32_t try_again_error() {
    return WSATRY_AGAIN;
}

int32_t not_found_error() {
    return WSAHOST_NOT_FOUND;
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
        if (const int32_t error = win32::closingError(handle)) {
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

void psock_errno(const char* text) {
    std::fflush(stdout);
    const int32_t error = sock_errno();
    if (const char* tlsDescription = tls_describe(error)) {
        std::fprintf(stderr, "%s: %s\n", text != nullptr ? text : "", tlsDescription);
        return;
    }
    // The system's own wording, on one line: its messages end in CR LF, and
    // the console must show a line feed alone.
    char description[kDescriptionSize];
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(error), 0, description, kDescriptionSize, nullptr);
    while (length > 0 && (description[length - 1] == '\r' || description[length - 1] == '\n' ||
                          description[length - 1] == ' ')) {
        --length;
    }
    if (length == 0 && error == WSAETIMEDOUT) {
        // A stack without a text for it (Wine has none) still names the
        // idle limit's failure.
        std::snprintf(description, sizeof description, "Connection timed out");
    } else if (length == 0) {
        std::snprintf(description, sizeof description, "socket error %ld",
                      static_cast<long>(error));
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

}  // namespace platform
