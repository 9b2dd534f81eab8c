/*
 * Turns the command line into a PresenterOptions value and holds the help text. Parse walks the
 * arguments once, from left to right, and a repeated option overwrites the earlier one. It prints
 * nothing and does not exit: flags such as version and help are only recorded, and the first
 * unusable argument stops the walk with a text in `error`. The caller therefore looks at `error`
 * before it uses the rest.
 */
#include "presenter/PresenterOptions.h"

#include "common/net/Capabilities.h"

#include <cstdlib>
#include <cstring>

namespace {

// Accepts a decimal number only when the whole text is used up and it lies within lo and hi, so
// "25x" fails. A number too large for long comes back from strtol as its limit and then fails the
// range check. `out` is written on success only.
bool ParseInt(const std::string& text, int lo, int hi, int& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi)
        return false;
    out = int(v);
    return true;
}

} // namespace

// The options are listed here, in Parse's chain and in its error text; a new one has to be added
// to all three.
const char* PresenterOptions::Usage() {
    return "Usage: OrvanePresenter [options]\n"
           "Shows this desktop on a projector through OrvaneStation. Without --connect the settings sheet opens\n"
           "first; OK connects.\n"
           "  --server ADDR          the station's address (a name or an IPv4 address)\n"
           "  --password PW          the station's password (at most 32 characters)\n"
           "  --code NNNN            the 4-digit code the station shows on its projector, when it asks for one\n"
           "  --name NAME            the name the station shows for this presenter (default: the user's full name,\n"
           "                         else login@host)\n"
           "  --fps 1|2|4|6|12|25|30|60  frame rate (default 25)\n"
           "  --cpu 30|40|50|60|70|100  CPU budget for screen compression in percent (default 60)\n"
           "  --audio[=SOURCE]       send sound, from the PulseAudio source SOURCE when given\n"
           "  --monitor NAME         present only this monitor (xrandr --listmonitors)\n"
           "  --capture x11|portal|dxgi|gdi  the capture backend (Linux: x11, portal; Windows: dxgi, gdi; default: "
           "from\n"
           "                         the session)\n"
           "  --connect              connect at once, without showing the settings sheet\n"
           "  --plain                speak the plain protocol, without encryption\n"
           "  --port N               the station's TCP port (default 9779)\n"
           "  --discovery-port N     the station's discovery port (default 7025)\n"
           "  --find                 print the stations found on the local networks and exit\n"
           "  --list-servers         print the station addresses built into this program and exit\n"
           "  --verbose              diagnostics on standard error\n"
           "  --version              print the version and exit\n"
           "  --help                 print this help and exit\n";
}

PresenterOptions PresenterOptions::Parse(int argc, char** argv) {
    PresenterOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only the first "=" splits, so "--password=a=b" gives the value "a=b". Arguments that do
        // not start with "--" are left whole.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Gives the option's value: the part after "=" when there was one, else the next argument,
        // which is consumed by moving i. It must stand after the name test in each condition,
        // because && then keeps options that don't match from eating an argument.
        auto next = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        int n = 0;
        if (arg == "--version") {
            o.version = true;
        } else if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--connect") {
            // The test and the stored value both use the cut name, so a name of which nothing
            // would be left is refused.
            o.connect = true;
        } else if (arg == "--name" && next(v) && !wire::DisplayNameFrom(v).empty()) {
            o.name = wire::DisplayNameFrom(v);
        } else if (arg == "--plain") {
            o.plain = true;
        } else if (arg == "--list-servers") {
            o.listServers = true;
        } else if (arg == "--find") {
            o.find = true;
        } else if (arg == "--audio") {
            // The source is taken only from the "=" form. In "--audio mic" the word "mic" is read
            // as an argument of its own and refused.
            o.audio = true;
            if (hasValue)
                o.audioSource = value;
        } else if (arg == "--server" && next(v)) {
            o.server = v;
        } else if (arg == "--password" && next(v)) {
            // A longer password is cut to its first 32 bytes, not refused.
            o.password = v.substr(0, 32);
        } else if (arg == "--code" && next(v) && v.size() == 4 &&
                   v.find_first_not_of("0123456789") == std::string::npos) {
            // Kept as text, because leading zeros count: "0042" is not "42".
            o.code = v;
        } else if (arg == "--fps" && next(v) && ParseInt(v, 1, 60, n) &&
                   (n == 1 || n == 2 || n == 4 || n == 6 || n == 12 || n == 25 || n == 30 || n == 60)) {
            o.fps = n;
        } else if (arg == "--cpu" && next(v) && ParseInt(v, 30, 100, n) &&
                   (n == 30 || n == 40 || n == 50 || n == 60 || n == 70 || n == 100)) {
            o.cpu = n;
        } else if (arg == "--monitor" && next(v) && !v.empty()) {
            o.monitor = v;
        } else if (arg == "--capture" && next(v) && ParseCaptureBackend(v)) {
            o.capture = ParseCaptureBackend(v);
        } else if (arg == "--port" && next(v) && ParseInt(v, 1, 65535, n)) {
            o.port = n;
        } else if (arg == "--discovery-port" && next(v) && ParseInt(v, 1, 65535, n)) {
            o.discoveryPort = n;
        } else {
            // i may already have moved to the value, so the text names what was read last: "--fps
            // 7" reports "7", while "--fps=7" reports the whole argument.
            o.error = "unusable argument: " + std::string(argv[i]) +
                      " (options: --server ADDR --password PW --code NNNN --name NAME --fps 1|2|4|6|12|25|30|60 --cpu "
                      "30|40|50|60|70|100"
                      " --audio[=SOURCE] --monitor NAME --capture x11|portal|dxgi|gdi --connect --plain --port N "
                      "--discovery-port N"
                      " --find --list-servers --verbose --version --help)";
            break;
        }
    }
    return o;
}
