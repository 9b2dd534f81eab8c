/*
 * Builds the texts from the description, addresses and port alone, with no state kept between
 * calls. Only the tooltip has a size limit, so only Tooltip() measures and cuts.
 */
#include "station/StationAddressText.h"

#include "common/net/InterfaceAddresses.h"
#include "common/text/Utf8Cut.h"

namespace addresstext {

namespace {

// Sizes here are UTF-8 bytes, not characters: the dash with its spaces takes 5, the ellipsis 3.
const std::string kDash = " \u2013 ";
const std::string kEllipsis = "\u2026";

} // namespace

std::string Tooltip(const std::string& description, const std::vector<std::string>& addresses, unsigned port) {
    const std::string head = description.empty() ? std::string("Orvane") : "Orvane" + kDash + description;
    if (addresses.empty()) {
        const std::string tail = kDash + "no network address";
        if (head.size() + tail.size() <= kTooltipMaxBytes)
            return head + tail;
        return CutUtf8(head, kTooltipMaxBytes - tail.size() - kEllipsis.size()) + kEllipsis + tail;
    }
    // As many whole addresses as fit behind the head; at least the first one, for which the head is cut.
    std::string list = netaddr::AddressesWithPort({addresses[0]}, port);
    size_t shown = 1;
    for (; shown < addresses.size(); ++shown) {
        const std::string longer = list + ", " + netaddr::AddressesWithPort({addresses[shown]}, port);
        // While more addresses follow, 5 bytes stay free for ", " and the ellipsis; the last
        // address needs none.
        const size_t reserve = shown + 1 < addresses.size() ? kEllipsis.size() + 2 : 0;
        if (head.size() + kDash.size() + longer.size() + reserve > kTooltipMaxBytes)
            break;
        list = longer;
    }
    if (shown < addresses.size())
        list += ", " + kEllipsis;
    if (head.size() + kDash.size() + list.size() <= kTooltipMaxBytes)
        return head + kDash + list;
    const size_t room = kTooltipMaxBytes - kDash.size() - list.size() - kEllipsis.size();
    return CutUtf8(head, room) + kEllipsis + kDash + list;
}

std::string ConnectLine(const std::vector<std::string>& addresses, unsigned port) {
    if (addresses.empty())
        return "No network address: presenters cannot reach this station (port " + std::to_string(port) + ").";
    return "Presenters connect to " + netaddr::AddressesWithPort(addresses, port);
}

IdleLines IdleScreenLines(const std::string& description, const std::vector<std::string>& addresses, unsigned port,
                          bool needPassword) {
    IdleLines lines;
    lines.title = description.empty() ? std::string("Orvane") : description;
    lines.connectHeading = "Connect a presenter to";
    // Addresses past the fourth are left out without a sign.
    for (size_t i = 0; i < addresses.size() && i < kIdleAddresses; ++i)
        lines.addresses.push_back(addresses[i]);
    // The list is never empty, so the screen has a line to show under the heading.
    if (lines.addresses.empty())
        lines.addresses.push_back("no network address");
    lines.port = "port " + std::to_string(port);
    lines.password = needPassword ? "Password required" : "No password needed";
    return lines;
}

} // namespace addresstext
