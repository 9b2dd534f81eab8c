#include "presenter/StationBusyQuery.h"

#include "common/net/DiscoveryReplyCheck.h"
#include "presenter/StationAddressResolve.h"

#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int AskStationBusy(const std::string& address, int discoveryPort, int timeoutMs) {
    sockaddr_in to{};
    if (address.empty() || !ResolveStationAddress(address, discoveryPort, to))
        return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int answer = -1;
    const uint8_t query = discovery::kQueryTag;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && ::send(fd, &query, 1, 0) == 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t buf[discovery::kPresenterReceiveSize];
        while (answer < 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0)
                break; // a refused port, or nothing after all
            discovery::DiscoveryReply reply;
            if (discovery::AcceptReply(buf, size_t(n), &reply))
                answer = reply.busy != 0 ? 1 : 0;
        }
    }
    ::close(fd);
    return answer;
}
