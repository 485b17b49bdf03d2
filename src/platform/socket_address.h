// The address record of socket.h, on its own: a header that the rest of the
// program may include beside the system's, whose AF_INET macros would clash
// with socket.h's constants.
#pragma once

#include <cstdint>

namespace platform {

// One address of a host, as the resolver gave it.
struct Address {
    int32_t family;     // AF_INET or AF_INET6 of socket.h
    uint8_t bytes[16];  // network byte order; the first 4 for AF_INET
    uint32_t scopeId;   // the interface of an IPv6 link-local address; 0 otherwise
};
// The most addresses that resolve() gives for one name.
constexpr int32_t kMaxAddresses = 16;

}  // namespace platform
