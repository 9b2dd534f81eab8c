#pragma once
// command line: OrvaneStation [setup] [--port N] [--discovery-port N] [--verbose] [--version] [--fingerprint] [--help]
// Plain C++ so the rules are testable. An argument beginning with "-" that is none of these is an error (the program
// prints the usage and starts nothing); plain words are left alone, since "setup" counts anywhere in one.

#include <string>
#include <vector>

struct StationOptions {
    // 0 asks for any free port; the station then reports the one it got (StationPortsLine).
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

// Whether the station prints StationPortsLine on standard error once it listens: when a port 0 (any free port)
// was asked for, so that whoever started it learns where it listens, and with --verbose.
bool ReportsPorts(const StationOptions& options);

// The line, without its line break: "OrvaneStation: listening on TCP port N, discovery on UDP port M", or
// "OrvaneStation: listening on TCP port N, no discovery" when the UDP port could not be had (discoveryPort 0).
std::string StationPortsLine(unsigned tcpPort, unsigned discoveryPort);
