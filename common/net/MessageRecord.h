#pragma once
// MessageRecord: one message in memory, its header and the payload buffer it owns. The buffer is freed when the
// record is given a new one and when the record is destroyed.

#include "common/net/MessageHeader.h"

#include <cstdint>
#include <memory>
#include <new>

class MessageRecord {
public:
    MessageHeader header;

    const uint8_t* Payload() const { return m_payload.get(); }
    uint8_t* Payload() { return m_payload.get(); }
    uint32_t PayloadCapacity() const { return m_capacity; }
    uint32_t PayloadLength() const { return header.payloadLength; }

    // Frees the old buffer and allocates `capacity` bytes; false, with no buffer, when memory is short.
    bool AllocatePayload(uint32_t capacity) {
        FreePayload();
        if (capacity == 0)
            return true;
        m_payload.reset(new (std::nothrow) uint8_t[capacity]);
        if (!m_payload)
            return false;
        m_capacity = capacity;
        return true;
    }

    // Keeps the buffer when it already holds `capacity` bytes, else allocates as AllocatePayload does.
    bool EnsurePayloadCapacity(uint32_t capacity) { return capacity <= m_capacity || AllocatePayload(capacity); }

    void FreePayload() {
        m_payload.reset();
        m_capacity = 0;
    }

private:
    std::unique_ptr<uint8_t[]> m_payload;
    uint32_t m_capacity = 0;
};
