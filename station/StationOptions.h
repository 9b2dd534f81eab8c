#pragma once
// The station's command line:  OrvaneStation [setup] [--port N] [--discovery-port N] [--verbose] [--version]
// Plain C++ so the rules are testable.

#include <string>
#include <vector>

struct StationOptions {
    unsigned port = 9779;
    unsigned discoveryPort = 7025;
    // The word "setup" (case-sensitive) anywhere in the command line: Setup opens at the first display tick.
    bool openSetup = false;
    bool verbose = false;
    bool version = false;
    std::string error; // set when an option is malformed
};

// args: the command line without the program name.
StationOptions ParseStationOptions(const std::vector<std::string>& args);
