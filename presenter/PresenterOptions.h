#pragma once
// Command-line options of the presenter. They pre-fill the settings sheet; --connect confirms it without showing it.

#include "common/capture/CaptureBackendChoice.h"

#include <optional>
#include <string>

struct PresenterOptions {
    std::optional<std::string> server;
    std::optional<std::string> password;
    std::optional<std::string> code; // --code NNNN: the code shown on the station's projector
    std::string name;                // --name NAME: the name the station shows; empty: the user's own
    std::optional<int> fps;          // one of 1, 2, 4, 6, 12, 25, 30, 60
    std::optional<int> cpu;          // one of 30, 40, 50, 60, 70, 100
    bool audio = false;
    std::string audioSource; // empty: the preselected source
    std::string monitor;     // the monitor to present; empty: all monitors
    bool connect = false;
    bool plain = false;                    // --plain: the plain protocol, without encryption; otherwise TLS first
    std::optional<CaptureBackend> capture; // --capture x11|portal|dxgi|gdi; unset: from the session
    int port = 9779;
    int discoveryPort = 7025;
    bool verbose = false;
    bool version = false;
    bool help = false;        // --help, -h: print the usage and exit
    bool listServers = false; // print the embedded server list and exit
    bool find = false;        // print the stations found on the local networks and exit
    std::string error;        // not empty: the arguments could not be used

    static PresenterOptions Parse(int argc, char** argv);
    // What --help prints: every option, one line each.
    static const char* Usage();
};
