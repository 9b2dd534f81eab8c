#pragma once
// command line: OrvaneStation [setup] [--port N] [--discovery-port N] [--verbose] [--version] [--fingerprint] [--help]
// Plain C++ so the rules are testable. An argument beginning with "-" that is none of these is an error (the program
// prints the usage and starts nothing); plain words are left alone, since "setup" counts anywhere in one.

#include <string>
#include <vector>

struct StationOptions {
    unsigned port = 9779;
    unsigned discoveryPort = 7025;
    // The word "setup" (case-sensitive) anywhere in the command line: Setup opens at the first display tick.
    bool openSetup = false;
    bool verbose = false;
    bool version = false;
    // Print the station's key fingerprint (making its identity first if need be) and exit.
    bool fingerprint = false;
    bool help = false;
    std::string error; // set when an option is malformed or unknown
};

// The usage text, several lines, ending with a line break.
std::string StationUsage();

// args: the command line without the program name.
StationOptions ParseStationOptions(const std::vector<std::string>& args);
