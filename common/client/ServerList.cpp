/*
 * Keeps the addresses sorted and unique by checking each new one against the limits and the
 * entries present, then inserting it at its place under ListOrder.
 */
#include "common/client/ServerList.h"

#include <algorithm>

namespace {

// Case-insensitive for ASCII letters, then by the exact bytes, so equal-looking entries keep a fixed order.
bool ListOrder(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = lower(static_cast<unsigned char>(a[i]));
        const char y = lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // When one entry is the start of the other, the shorter comes first: "ab" before "ABC".
    if (a.size() != b.size())
        return a.size() < b.size();
    // Reached only when the entries differ at most in letter case; "Abc" then precedes "abc", as
    // 'A' is the smaller byte.
    return a < b;
}

} // namespace

bool ServerList::add(const std::string& address) {
    if (address.size() > kMaxAddressLength)
        return false;
    size_t sum = 0;
    for (const std::string& entry : m_entries) {
        if (entry == address)
            return false;
        sum += entry.size() + 2;
        if (sum > kMaxListSum)
            return false;
    }
    // The binary search needs a sorted list, which holds because entries enter only here and
    // remove keeps their order.
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), address, ListOrder), address);
    return true;
}

void ServerList::remove(size_t i) {
    if (i < m_entries.size())
        m_entries.erase(m_entries.begin() + std::ptrdiff_t(i));
}
