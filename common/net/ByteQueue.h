#pragma once
// ByteQueue: a growable byte array that is appended at the back and consumed from the front, for the pending send
// buffer and the receive buffer of a connection. Consuming only moves a read offset; the live bytes are moved to the
// front lazily, when an append reaches the end of the storage and they fill at most half of it (otherwise the
// storage grows), so each byte is moved a bounded number of times. Not thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <memory>

class ByteQueue {
public:
    explicit ByteQueue(size_t reserve = 0);
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    size_t size() const { return m_tail - m_head; }
    bool empty() const { return m_tail == m_head; }
    const uint8_t* data() const { return m_storage.get() + m_head; }
    size_t capacity() const { return m_capacity; }

    // Adds n bytes at the back; false (and nothing added) when the storage cannot grow.
    bool Append(const void* bytes, size_t n);
    // Room for n more bytes at the back, to be filled in place and then counted with Commit; null when the storage
    // cannot grow. The pointer is valid until the next change of the queue.
    uint8_t* PrepareAppend(size_t n);
    void Commit(size_t n) { m_tail += n; }
    // Removes the first n bytes (all of them when n exceeds the size).
    void Consume(size_t n);
    void Clear() { m_head = m_tail = 0; }
    // Empties the queue and gives back storage that traffic grew beyond `reserve`.
    void ClearAndShrink(size_t reserve);

private:
    bool MakeRoom(size_t n);

    std::unique_ptr<uint8_t[]> m_storage;
    size_t m_capacity = 0;
    size_t m_head = 0;
    size_t m_tail = 0;
};
