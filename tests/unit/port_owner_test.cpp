// Finding the program that listens on a TCP port: the /proc table parser on fixed lines, and the whole lookup on
// a listener of this test's own.
#include "station/PortOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Tests the lookup from a TCP port to the program listening on it, first the table parser alone
// and then the full path through the running system. The parser turns table text and a port into a
// socket inode, with 0 meaning that no listener was found. The full lookup returns the program's
// path, or an empty string once the listener is gone.
TEST(PortOwner, ListeningInodeReadsOnlyListeningSocketsOfThePort) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:2633 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4711 1 0\n"
        "   1: 0100007F:1B71 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 815 1 0\n"
        "   2: 0100007F:2633 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 999 1 0\n"
        "   3: garbage line\n";
    struct Case {
        unsigned port;
        // Ports are hexadecimal in the table: 2633 is 9779 and 1B71 is 7025. State 0A means
        // listening, so the established row with inode 999 must not win for 9779. 54321 (D431) and
        // 0 occur only as remote ports and must give 0.
        unsigned long inode;
    } cases[] = {{9779, 4711}, {7025, 815}, {54321, 0}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.inode, portowner::ListeningInode(table, c.port)) << c.port;
    EXPECT_EQ(0u, portowner::ListeningInode("", 9779));
    // An IPv6 table looks the same with longer addresses.
    EXPECT_EQ(77u, portowner::ListeningInode(
                       "heading\n 0: 00000000000000000000000000000000:2633 00000000000000000000000000000000:0000 0A "
                       "00000000:00000000 00:00000000 00000000 0 0 77 1\n",
                       9779));
}

TEST(PortOwner, ThisProcessIsFoundBehindItsOwnListener) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The port stays zero, so bind lets the kernel choose a free one and getsockname below reads
    // it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(fd, 1));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    const unsigned port = ntohs(address.sin_port);
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back provide it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(std::string(self), portowner::ListeningProgram(port));
    close(fd);
    EXPECT_EQ("", portowner::ListeningProgram(port)) << "nobody listens any more";
}
