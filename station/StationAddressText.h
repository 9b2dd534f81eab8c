#pragma once
// The texts that tell people where to connect: the tray tooltip, the line in About and Setup, and the idle
// screen's lines. Plain C++ (UTF-8 strings), so the rules are tested without a display.

#include <cstddef>
#include <string>
#include <vector>

namespace addresstext {

// The tray tooltip's record holds 128 characters with its terminator; the tooltip never grows past this.
constexpr size_t kTooltipMaxBytes = 127;

// "Orvane – Room 101 – 10.0.0.5:9779, 10.1.0.3:9779"; without a description "Orvane – 10.0.0.5:9779"; without
// an address "Orvane – no network address". Too long a text keeps as many whole addresses as fit (at least the
// first) and ends with "…"; the description is cut first when even that does not fit.
std::string Tooltip(const std::string& description, const std::vector<std::string>& addresses, unsigned port);

// "Presenters connect to 10.0.0.5:9779, 10.1.0.3:9779" or "No network address: presenters cannot reach this
// station (port 9779)." for About and the top of Setup.
std::string ConnectLine(const std::vector<std::string>& addresses, unsigned port);

// What the idle screen shows, top to bottom.
struct IdleLines {
    std::string title;                  // the description, or "Orvane" without one
    std::string connectHeading;         // "Connect a presenter to"
    std::vector<std::string> addresses; // "10.0.0.5", … (at most kIdleAddresses); "no network address" for none
    std::string port;                   // "port 9779"
    std::string password;               // "Password required" or "No password needed"
};
constexpr size_t kIdleAddresses = 4;
IdleLines IdleScreenLines(const std::string& description, const std::vector<std::string>& addresses, unsigned port,
                          bool needPassword);

} // namespace addresstext
