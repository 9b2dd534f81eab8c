#pragma once
// A TCP relay on 127.0.0.1 that passes every byte on at once and watches them: how many went each way, and whether
// any of the byte strings it was told to look for passed (across the reads they were split over too). What a
// listener on the wire would see between a presenter and a station. Its own thread; stops on destruction.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class WatchingRelay {
public:
    // Listens on a free port and forwards each connection to 127.0.0.1:targetPort, looking for each of `watched`
    // (not empty) in both directions.
    WatchingRelay(int targetPort, std::vector<std::string> watched);
    ~WatchingRelay();
    WatchingRelay(const WatchingRelay&) = delete;
    WatchingRelay& operator=(const WatchingRelay&) = delete;
    bool ok() const { return m_listen >= 0; }
    int Port() const { return m_port; }

    uint64_t UpBytes() const { return m_up.load(); } // presenter to station
    uint64_t DownBytes() const { return m_down.load(); }
    uint64_t Connections() const { return m_connections.load(); }
    // The watched strings seen so far, each once, upward ("up: ...") or downward ("down: ...").
    std::vector<std::string> Seen() const;
    // From now on nothing passes either way, and nothing is closed: a link that died without a word (a cable
    // pulled, a switch gone). The bytes wait unread in the sockets.
    void StopForwarding() { m_frozen = true; }

private:
    struct Pair;
    void Run();
    void Watch(std::string& tail, const uint8_t* bytes, size_t count, const char* direction);

    std::vector<std::string> m_watched;
    size_t m_longest = 0;
    int m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_frozen{false};
    std::atomic<uint64_t> m_up{0}, m_down{0}, m_connections{0};
    mutable std::mutex m_lock;
    std::vector<std::string> m_seen;
    std::thread m_thread;
};

} // namespace testsupport
