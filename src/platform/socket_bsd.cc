// The parts of the socket layer that socket_posix.cc and socket_win32.cc
// share (socket_bsd.h), over the system's BSD socket calls.
#include "platform/socket.h"

// The system headers below define AF_INET as a macro, which would hide
// socket.h's constants of the same names; take their values first.
namespace {

constexpr int32_t kOurInet = platform::AF_INET;
constexpr int32_t kOurInet6 = platform::AF_INET6;
constexpr int32_t kOurStream = platform::SOCK_STREAM;
constexpr int32_t kOurTcp = platform::IPPROTO_TCP;

}  // namespace

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "platform/socket_bsd.h"

namespace {

constexpr int32_t kIpv4Bytes = 4;
constexpr int32_t kIpv6Bytes = 16;

// What sock_errno() reports: set only where one of our socket calls fails, so
// that file and library calls, which change the system's record freely, leave
// it alone.
thread_local int32_t recordedError = 0;

// The record of one resolver answer; false for a family we do not speak.
bool ourAddress(int family, const ::sockaddr* found, size_t length, platform::Address* address) {
    *address = platform::Address{};
    if (family == AF_INET && length >= sizeof(::sockaddr_in)) {
        address->family = kOurInet;
        std::memcpy(address->bytes, &reinterpret_cast<const ::sockaddr_in*>(found)->sin_addr,
                    kIpv4Bytes);
        return true;
    }
    if (family == AF_INET6 && length >= sizeof(::sockaddr_in6)) {
        const auto* record = reinterpret_cast<const ::sockaddr_in6*>(found);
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

// getaddrinfo's answers for name and hints, of our families, each once, at
// most room of them: their count, 0 when there are none (why recorded).
int32_t answersOf(const char* name, const ::addrinfo& hints, platform::Address* addresses,
                  int32_t room) {
    ::addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name, nullptr, &hints, &found);
    if (status != 0) {
        return platform::bsd::noAddress(status);
    }
    int32_t count = 0;
    for (const ::addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        count = platform::bsd::addAnswer(entry->ai_family, entry->ai_addr, entry->ai_addrlen,
                                         addresses, count, room);
    }
    ::freeaddrinfo(found);
    return count > 0 ? count : platform::bsd::noAddress(0);
}

}  // namespace

namespace platform {

int32_t sock_errno() {
    return recordedError;
}

void set_sock_errno(int32_t error) {
    recordedError = error;
}

}  // namespace platform

namespace platform::bsd {

int32_t fail(int32_t error) {
    recordedError = error;
    return -1;
}

int32_t systemDomain(int32_t domain) {
    return domain == kOurInet ? AF_INET : domain == kOurInet6 ? AF_INET6 : domain;
}
int32_t systemType(int32_t type) {
    return type == kOurStream ? SOCK_STREAM : type;
}
int32_t systemProtocol(int32_t protocol) {
    return protocol == kOurTcp ? IPPROTO_TCP : protocol;
}

socklen_t systemAddress(const Address& address, uint16_t port, sockaddr_storage* target) {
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

::addrinfo lookupHints(bool ipv6Literal) {
    ::addrinfo hints{};
    hints.ai_family = ipv6Literal ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ipv6Literal ? AI_NUMERICHOST : 0;
    return hints;
}

int32_t noAddress(int status) {
    recordedError = status == EAI_AGAIN ? try_again_error() : not_found_error();
    return 0;
}

int32_t addAnswer(int family, const ::sockaddr* address, size_t length, Address* addresses,
                  int32_t count, int32_t room) {
    Address found;
    if (count >= room || !ourAddress(family, address, length, &found)) {
        return count;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (sameAddress(addresses[i], found)) {
            return count;
        }
    }
    addresses[count] = found;
    return count + 1;
}

int32_t lookUp(const char* name, bool ipv6Literal, Address* addresses, int32_t room) {
    return answersOf(name, lookupHints(ipv6Literal), addresses, room);
}

int32_t readNumeric(const char* name, Address* addresses, int32_t room) {
    ::addrinfo hints = lookupHints(false);
    hints.ai_flags |= AI_NUMERICHOST;
    return answersOf(name, hints, addresses, room);
}

int32_t addressLiteral(const char* name, Address* address) {
    *address = Address{};
    if (name == nullptr) {
        return 0;
    }
    if (::inet_pton(AF_INET, name, address->bytes) == 1) {
        address->family = kOurInet;
        return kIpv4Bytes;
    }
    if (::inet_pton(AF_INET6, name, address->bytes) == 1) {
        address->family = kOurInet6;
        return kIpv6Bytes;
    }
    return 0;
}

void setNoDelay(int32_t socketHandle) {
    const int on = 1;
#ifdef _WIN32
    const SOCKET handle = static_cast<SOCKET>(static_cast<uint32_t>(socketHandle));
#else
    const int handle = socketHandle;
#endif
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace platform::bsd
