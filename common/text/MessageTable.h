#pragma once
// Keyed message table: every text a program shows is looked up by a short key, compared without regard to
// ASCII letter case. A missing key yields the empty string. Filled once at start-up, read-only afterwards,
// so lookups from several threads need no lock.

#include <initializer_list>
#include <string>
#include <vector>

class MessageTable {
public:
    struct Entry {
        std::string key;
        std::string text;
    };

    MessageTable() = default;
    // A table of these entries, sorted for lookup.
    MessageTable(std::initializer_list<Entry> entries);

    void add(const std::string& key, const std::string& text);
    void sort();
    // The returned reference lives as long as the table.
    const std::string& lookup(const std::string& key) const;
    size_t size() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
};
