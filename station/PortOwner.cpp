/*
 * Resolves a port to a program file in two steps. ListeningInode() parses a socket table passed as
 * text, so it can run without /proc; ListeningProgram() feeds it the IPv4 table, then the IPv6
 * one, and scans process descriptors for the link naming that inode. Failures along the way show
 * up as empty text or 0 rather than errors. The tables and the processes are read at different
 * moments, so a socket closed in between may yield an empty result.
 */
#include "station/PortOwner.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace portowner {

namespace {

constexpr const char* kListenState = "0A";

std::string ReadText(const std::string& path) {
    // A file that cannot be opened gives empty text, in which ListeningInode() finds no line and
    // returns 0.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Link(const std::string& path) {
    char buffer[4096];
    // readlink() adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

bool AllDigits(const char* text) {
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

} // namespace

unsigned long ListeningInode(const std::string& table, unsigned port) {
    // Each line: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...",
    // local_address as HEXADDR:HEXPORT.
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        // For 0100007F:1F90 the part after the colon is 1F90, read in base 16 as 8080.
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != kListenState)
            continue;
        unsigned long localPort = 0;
        try {
            localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (...) {
            continue;
        }
        if (localPort == port && inode != 0)
            return inode;
    }
    return 0;
}

std::string ListeningProgram(unsigned port) {
    unsigned long inode = ListeningInode(ReadText("/proc/net/tcp"), port);
    if (inode == 0)
        inode = ListeningInode(ReadText("/proc/net/tcp6"), port);
    if (inode == 0)
        return {};
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* processes = opendir("/proc");
    if (!processes)
        return {};
    std::string program;
    while (const dirent* p = readdir(processes)) {
        if (!AllDigits(p->d_name))
            continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds)
            continue; // another user's process
        while (const dirent* f = readdir(fds)) {
            if (AllDigits(f->d_name) && Link(base + "/fd/" + f->d_name) == wanted) {
                program = Link(base + "/exe");
                break;
            }
        }
        closedir(fds);
        // An unreadable exe link leaves program empty, so the search goes on: another process may
        // hold the same socket.
        if (!program.empty())
            break;
    }
    closedir(processes);
    return program;
}

} // namespace portowner
