#pragma once
// Who listens on a local TCP port: the program file of the process that holds the listening socket, found
// through /proc (the socket's inode in /proc/net/tcp and tcp6, then the process whose descriptor is that socket).
// Processes of other users cannot be looked into without root; their ports read as having no known owner.

#include <string>

namespace portowner {

// The program file (from /proc/PID/exe) of a process listening on the TCP port; empty when none can be found.
std::string ListeningProgram(unsigned port);

// The inode of the socket listening on the port in one /proc/net/tcp-style table; 0 when there is none.
unsigned long ListeningInode(const std::string& table, unsigned port);

} // namespace portowner
