#pragma once
// Display-side state kept for each channel, found by the channel's token: a shared pointer to something that lives
// as long as the channel does (or longer). Entries hold their token by a weak reference, which keeps its control
// block allocated, so no later channel can get a token equal to one that is still in the map: a channel that
// leaves and a new one whose objects land at the same addresses never share an entry. Entries of tokens that have
// gone are dropped at the next look-up. Main thread only.

#include <map>
#include <memory>

using ChannelToken = std::shared_ptr<const void>;

template <class T> class PerChannel {
public:
    // The channel's entry, value-initialised the first time; null for an empty token. Pointers to the entries of
    // live tokens stay valid across later calls.
    T* For(const ChannelToken& token) {
        Forget();
        if (!token)
            return nullptr;
        return &m_entries[std::weak_ptr<const void>(token)];
    }
    // The channel's entry if it has one.
    T* Find(const ChannelToken& token) {
        if (!token)
            return nullptr;
        const auto found = m_entries.find(std::weak_ptr<const void>(token));
        return found == m_entries.end() ? nullptr : &found->second;
    }
    // Drops the entries whose channel has gone.
    void Forget() {
        std::erase_if(m_entries, [](const auto& entry) { return entry.first.expired(); });
    }
    size_t Size() const { return m_entries.size(); }

private:
    std::map<std::weak_ptr<const void>, T, std::owner_less<std::weak_ptr<const void>>> m_entries;
};
