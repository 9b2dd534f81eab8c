/*
 * Live bytes occupy the range from m_head to m_tail of one block. Both ways of appending go
 * through MakeRoom, which keeps the block, slides the live bytes to its front or replaces it.
 */
#include "common/net/ByteQueue.h"

#include <cstring>
#include <new>

ByteQueue::ByteQueue(size_t reserve) {
    if (reserve > 0) {
        m_storage.reset(new (std::nothrow) uint8_t[reserve]);
        m_capacity = m_storage ? reserve : 0;
    }
}

bool ByteQueue::MakeRoom(size_t n) {
    const size_t live = size();
    // Subtracting here keeps live + n from wrapping in the sums below.
    if (n > SIZE_MAX / 2 - live)
        return false;
    if (m_tail + n <= m_capacity)
        return true;
    // With capacity 8192, head 6000, tail 8000 and n 1000, the 2000 live bytes slide to the front;
    // with head 3000 the 5000 live bytes exceed half, so the storage doubles to 16384.
    if (live + n <= m_capacity && live <= m_capacity / 2) {
        // Enough room once the consumed bytes at the front are reclaimed.
        std::memmove(m_storage.get(), data(), live);
        m_head = 0;
        m_tail = live;
        return true;
    }
    size_t grown = m_capacity < 4096 ? 4096 : m_capacity * 2;
    if (grown < live + n)
        grown = live + n;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
    if (!bigger)
        return false;
    if (live > 0)
        std::memcpy(bigger.get(), data(), live);
    m_storage = std::move(bigger);
    m_capacity = grown;
    m_head = 0;
    m_tail = live;
    return true;
}

bool ByteQueue::Append(const void* bytes, size_t n) {
    if (n == 0)
        return true;
    if (!MakeRoom(n))
        return false;
    std::memcpy(m_storage.get() + m_tail, bytes, n);
    m_tail += n;
    return true;
}

uint8_t* ByteQueue::PrepareAppend(size_t n) {
    if (!MakeRoom(n))
        return nullptr;
    return m_storage.get() + m_tail;
}

void ByteQueue::Consume(size_t n) {
    if (n >= size()) {
        // Rewinding an emptied queue frees the whole block without moving anything.
        m_head = m_tail = 0;
        return;
    }
    m_head += n;
}

void ByteQueue::ClearAndShrink(size_t reserve) {
    Clear();
    if (m_capacity <= reserve)
        return;
    std::unique_ptr<uint8_t[]> smaller(new (std::nothrow) uint8_t[reserve]);
    if (!smaller && reserve > 0)
        return;
    m_storage = std::move(smaller);
    m_capacity = reserve;
}
