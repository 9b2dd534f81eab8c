#pragma once
// The list of station addresses that Make Client writes into a copy of the presenter program.
// Plain C++ so the rules can be tested without a display.
//
// Entries are kept in the order a sorted list box shows them: alphabetical without regard to ASCII letter case
// (ties broken by the exact bytes), which is also the order the copy offers them in.

#include <string>
#include <vector>

class ServerList {
public:
    // The embedded field holds 336 bytes; the add rule below keeps what is written to at most 160 of them.
    static constexpr size_t kMaxListSum = 160;
    // The presenter's server address field holds 63 characters and a terminator.
    static constexpr size_t kMaxAddressLength = 63;

    // Adds the address in its sorted place and returns true; returns false (nothing added) when the address is
    // already listed (byte for byte), when the entries' lengths plus 2 each would sum above 160 on the way, or when
    // the address is longer than the presenter can take.
    bool add(const std::string& address);
    // Removes entry i when it exists.
    void remove(size_t i);

    const std::vector<std::string>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }

private:
    std::vector<std::string> m_entries;
};
