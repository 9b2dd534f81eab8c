#include "station/StationOptions.h"

#include <charconv>
#include <string>

namespace {

bool ParsePort(const std::string& text, unsigned& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading space or plus sign and stops at the first non-digit, so the end
    // test is what rejects "80x". An empty text fails through ec, and 70000 through the range
    // test. On failure port keeps its old value.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

StationOptions ParseStationOptions(const std::vector<std::string>& args) {
    StationOptions options;
    std::string commandLine;
    for (size_t i = 0; i < args.size(); ++i) {
        commandLine += (i ? " " : "") + args[i];
        const std::string& a = args[i];
        if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--fingerprint") {
            options.fingerprint = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--port" || a == "--discovery-port") {
            unsigned& target = a == "--port" ? options.port : options.discoveryPort;
            if (i + 1 >= args.size() || !ParsePort(args[i + 1], target)) {
                options.error = a + " needs a port number (0 to 65535)";
            } else {
                commandLine += " " + args[++i];
            }
        } else if (!a.empty() && a[0] == '-' && options.error.empty()) {
            options.error = "unknown option " + a;
        }
    }
    // Like the original's check of its command line: the text anywhere, also inside another word.
    options.openSetup = commandLine.find("setup") != std::string::npos;
    return options;
}

std::string StationUsage() {
    return "Usage: OrvaneStation [setup] [--port N] [--discovery-port N] [--verbose] [--version] [--fingerprint]\n"
           "                     [--help]\n"
           "Shows presenters' screens on this computer's screen (a projector) and plays their sound.\n"
           "\n"
           "  setup                 open the Setup dialog at start\n"
           "  --port N              TCP port for presenters (default 9779)\n"
           "  --discovery-port N    UDP port for discovery queries (default 7025)\n"
           "                        (0: any free port; the ports it got are printed on standard error)\n"
           "  --verbose             print what the station does on standard error\n"
           "  --version             print the version and exit\n"
           "  --fingerprint         print this station's key fingerprint (presenters compare it) and exit\n"
           "  --help                print this help and exit\n";
}

bool ReportsPorts(const StationOptions& options) {
    return options.port == 0 || options.discoveryPort == 0 || options.verbose;
}

std::string StationPortsLine(unsigned tcpPort, unsigned discoveryPort) {
    return "OrvaneStation: listening on TCP port " + std::to_string(tcpPort) +
           (discoveryPort ? ", discovery on UDP port " + std::to_string(discoveryPort) : std::string(", no discovery"));
}
