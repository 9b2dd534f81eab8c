// Where Find sends its query on Windows, whose adapter list gives each address with its prefix length: the subnet's
// broadcast address, and none for the point-to-point prefixes that have no broadcast.
#include "common/net/InterfaceAddresses.h"

#include <gtest/gtest.h>

namespace {

uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(SubnetBroadcast, HostBitsAllOnesForEveryPrefixThatHasOne) {
    const struct {
        uint32_t address;
        unsigned prefix;
        std::optional<uint32_t> broadcast;
    } cases[] = {
        {Ip(192, 168, 1, 20), 24, Ip(192, 168, 1, 255)},
        {Ip(10, 1, 2, 3), 8, Ip(10, 255, 255, 255)},
        {Ip(172, 16, 5, 9), 20, Ip(172, 16, 15, 255)},
        {Ip(10, 0, 0, 5), 30, Ip(10, 0, 0, 7)},
        {Ip(1, 2, 3, 4), 0, Ip(255, 255, 255, 255)},
        {Ip(10, 0, 0, 5), 31, std::nullopt},
        {Ip(10, 0, 0, 5), 32, std::nullopt},
        {Ip(10, 0, 0, 5), 255, std::nullopt}, // a length no adapter reports: no address, no overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(netaddr::SubnetBroadcast(c.address, c.prefix), c.broadcast)
            << netaddr::FormatIpv4(c.address) << "/" << c.prefix;
}

} // namespace
