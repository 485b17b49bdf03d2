// The byte order of the address record: bswap puts the port's high byte first
// in memory whatever the host's own order is.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(ByteOrder, BswapStoresThePortHighByteFirst) {
    const struct {
        uint16_t port;
        uint8_t first;
        uint8_t second;
        const char* note;
    } rows[] = {
        {80, 0x00, 0x50, "the default port"},
        {0x1234, 0x12, 0x34, "two different bytes"},
        {65535, 0xFF, 0xFF, "the highest port"},
        {256, 0x01, 0x00, "only the high byte set"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const uint16_t network = platform::bswap(row.port);
        uint8_t bytes[2];
        std::memcpy(bytes, &network, sizeof bytes);
        EXPECT_EQ(bytes[0], row.first);
        EXPECT_EQ(bytes[1], row.second);
    }
}

}  // namespace
