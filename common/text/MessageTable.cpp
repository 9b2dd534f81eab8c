/*
 * Keeps the entries in one vector ordered by key and finds them by binary search, so sort() has to
 * run after the last add() and before the first lookup().
 */
#include "common/text/MessageTable.h"

#include <algorithm>
#include <strings.h>

MessageTable::MessageTable(std::initializer_list<Entry> entries) : m_entries(entries) {
    sort();
}

void MessageTable::add(const std::string& key, const std::string& text) {
    m_entries.push_back({key, text});
}

void MessageTable::sort() {
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return strcasecmp(a.key.c_str(), b.key.c_str()) < 0; });
}

const std::string& MessageTable::lookup(const std::string& key) const {
    static const std::string empty;
    if (m_entries.empty())
        return empty;
    // Signed, because hi falls to -1 when the key sorts before the first entry.
    long lo = 0, hi = long(m_entries.size()) - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        const int c = strcasecmp(m_entries[size_t(mid)].key.c_str(), key.c_str());
        if (c == 0)
            return m_entries[size_t(mid)].text;
        if (c > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return empty;
}
