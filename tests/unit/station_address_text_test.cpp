// Which addresses the station shows, and the texts that carry them (tooltip, About and Setup, idle screen).
#include "common/net/InterfaceAddresses.h"
#include "station/StationAddressText.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The defaults describe an ordinary reachable interface, so a row in the table spells out just the
// property that should exclude it. The address holds its first octet in the top byte, as Ip builds
// it.
netaddr::InterfaceAddress V4(const char* name, uint32_t address, bool up = true, bool loopback = false) {
    netaddr::InterfaceAddress a;
    a.interfaceName = name;
    a.up = up;
    a.loopback = loopback;
    a.ipv4 = true;
    a.address = address;
    return a;
}

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

} // namespace

TEST(StationAddresses, OnlyIpv4OfUpInterfacesWithoutLoopbackEachOnceInOrder) {
    // Everything but the ipv4 flag says this entry is usable, so the flag alone must exclude it.
    netaddr::InterfaceAddress v6 = V4("eth0", 0);
    v6.ipv4 = false;
    struct Case {
        const char* name;
        std::vector<netaddr::InterfaceAddress> list;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"loopback only", {V4("lo", Ip(127, 0, 0, 1), true, true)}, {}},
        {"127/8 on another interface", {V4("dummy", Ip(127, 1, 2, 3))}, {}},
        {"down interface", {V4("eth1", Ip(10, 0, 0, 7), false)}, {}},
        {"IPv6 entry", {v6}, {}},
        {"one address", {V4("lo", Ip(127, 0, 0, 1), true, true), V4("eth0", Ip(10, 0, 0, 5))}, {"10.0.0.5"}},
        {"numeric order, not text order or listing order",
         {V4("wlan0", Ip(192, 168, 1, 20)), V4("eth0", Ip(10, 0, 0, 5)), V4("eth1", Ip(9, 255, 255, 255))},
         {"9.255.255.255", "10.0.0.5", "192.168.1.20"}},
        {"same address twice", {V4("br0", Ip(10, 0, 0, 5)), V4("br0:1", Ip(10, 0, 0, 5))}, {"10.0.0.5"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, netaddr::ReachableAddresses(c.list)) << c.name;
    EXPECT_EQ("0.0.0.0", netaddr::FormatIpv4(0));
    EXPECT_EQ("255.255.255.255", netaddr::FormatIpv4(0xFFFFFFFFu));
}

TEST(StationAddresses, TooltipNamesDescriptionAddressesAndPortWithinItsField) {
    const std::string dash = " \u2013 ";
    struct Case {
        std::string description;
        std::vector<std::string> addresses;
        std::string tooltip; // empty: only the length and the first address are checked
    };
    const std::vector<std::string> many = {"10.0.0.1",     "10.0.0.2",     "10.0.0.3",      "10.0.0.4",
                                           "172.16.10.20", "172.16.10.21", "192.168.100.1", "192.168.100.2"};
    const Case cases[] = {
        {"Room 101", {"10.0.0.5"}, "Orvane" + dash + "Room 101" + dash + "10.0.0.5:9779"},
        {"", {"10.0.0.5"}, "Orvane" + dash + "10.0.0.5:9779"},
        {"Room 101",
         {"10.0.0.5", "192.168.1.20"},
         "Orvane" + dash + "Room 101" + dash + "10.0.0.5:9779, 192.168.1.20:9779"},
        {"Room 101", {}, "Orvane" + dash + "Room 101" + dash + "no network address"},
        {"", many, ""},
        {std::string(255, 'x'), {"10.0.0.5"}, ""},
        {std::string(255, 'x'), {}, ""},
        {std::string(120, 'x'), many, ""},
    };
    for (const Case& c : cases) {
        const std::string tip = addresstext::Tooltip(c.description, c.addresses, 9779);
        EXPECT_LE(tip.size(), addresstext::kTooltipMaxBytes) << tip;
        if (!c.tooltip.empty()) {
            EXPECT_EQ(c.tooltip, tip);
        }
        if (!c.addresses.empty()) {
            EXPECT_NE(std::string::npos, tip.find(c.addresses[0] + ":9779"))
                << "the first address always shows: " << tip;
        }
        EXPECT_EQ(0u, tip.rfind("Orvane", 0)) << tip;
    }
    // A long description of two-byte letters is cut between letters, never inside one.
    std::string umlauts;
    for (int i = 0; i < 100; ++i)
        umlauts += "\u00c4";
    const std::string cut = addresstext::Tooltip(umlauts, {"10.0.0.5"}, 9779);
    EXPECT_LE(cut.size(), addresstext::kTooltipMaxBytes);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\xc3'), std::count(cut.begin(), cut.end(), '\x84')) << cut;

    // Too many addresses: whole ones only, then an ellipsis.
    const std::string tip = addresstext::Tooltip("", many, 9779);
    EXPECT_NE(std::string::npos, tip.find("\u2026")) << tip;
    EXPECT_EQ(std::string::npos, tip.find("192.168.100.2")) << tip;
}

TEST(StationAddresses, ConnectLineAndIdleScreenLines) {
    EXPECT_EQ("Presenters connect to 10.0.0.5:19779, 10.0.0.6:19779",
              addresstext::ConnectLine({"10.0.0.5", "10.0.0.6"}, 19779));
    EXPECT_EQ("No network address: presenters cannot reach this station (port 9779).",
              addresstext::ConnectLine({}, 9779));

    struct Case {
        std::string description;
        std::vector<std::string> addresses;
        bool password;
        addresstext::IdleLines lines;
    };
    const Case cases[] = {
        {"Room 101",
         {"10.0.0.5"},
         true,
         {"Room 101", "Connect a presenter to", {"10.0.0.5"}, "port 9779", "Password required"}},
        {"",
         {},
         false,
         {"Orvane", "Connect a presenter to", {"no network address"}, "port 9779", "No password needed"}},
        {"",
         {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5"},
         false,
         {"Orvane",
          "Connect a presenter to",
          {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"},
          "port 9779",
          "No password needed"}},
    };
    for (const Case& c : cases) {
        const addresstext::IdleLines got = addresstext::IdleScreenLines(c.description, c.addresses, 9779, c.password);
        EXPECT_EQ(c.lines.title, got.title);
        EXPECT_EQ(c.lines.connectHeading, got.connectHeading);
        EXPECT_EQ(c.lines.addresses, got.addresses) << c.description;
        EXPECT_EQ(c.lines.port, got.port);
        EXPECT_EQ(c.lines.password, got.password);
    }
}
