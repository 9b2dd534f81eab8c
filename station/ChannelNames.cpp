/*
 * Picks the name shown for a channel: an announced name wins, then the result of a reverse lookup,
 * then the dotted address. NameFor fills a channel's entry once and starts a detached thread for
 * it; entry and thread share one Lookup, whose lock guards the name. Later calls only read what is
 * there.
 */
#include "station/ChannelNames.h"

#include "common/text/Utf8Cut.h"

#include <arpa/inet.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <utility>

struct ChannelNames::Lookup {
    std::mutex lock;
    std::string name; // the dotted address until the lookup is done
};

ChannelNames::ChannelNames(ReverseLookup lookup) : m_lookup(std::move(lookup)) {}

std::string ChannelNames::NameFor(const ChannelToken& token, const std::string& dotted, const std::string& announced) {
    if (!announced.empty())
        return Bounded(announced);
    std::shared_ptr<Lookup>* entry = m_lookups.For(token);
    if (!entry)
        return Bounded(dotted);
    if (!*entry) {
        if (dotted.empty())
            return {}; // asked again once the address is known
        auto state = std::make_shared<Lookup>();
        state->name = Bounded(dotted);
        *entry = state;
        try {
            // The thread captures copies and no `this`, so it can finish after this object is
            // gone. If it cannot start, the entry stays set and no second lookup is tried.
            std::thread([state, dotted, lookup = m_lookup] {
                // The slow lookup runs before the lock is taken, so NameFor waits only for the
                // move.
                std::string name = PeerNameFrom(dotted, lookup);
                std::lock_guard<std::mutex> guard(state->lock);
                state->name = std::move(name);
            }).detach();
        } catch (const std::system_error&) {
            // No thread: the address is the name.
        }
    }
    std::lock_guard<std::mutex> guard((*entry)->lock);
    return (*entry)->name;
}

std::string ChannelNames::PeerNameFrom(const std::string& dotted, const ReverseLookup& lookup) {
    std::string name;
    if (lookup && lookup(dotted, name) && !name.empty())
        name = name.substr(0, name.find('.'));
    else
        name = dotted;
    return Bounded(name);
}

std::string ChannelNames::Bounded(const std::string& name, size_t limit) {
    return CutUtf8(name, limit);
}

bool ChannelNames::SystemReverseLookup(const std::string& dotted, std::string& name) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, dotted.c_str(), &sa.sin_addr) != 1)
        return false;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}
