#pragma once
// IAudioBlockSender over a MessageConnection: ready to send while connected with no bytes pending.

#include "common/net/MessageConnection.h"
#include "presenter/AudioBlockSender.h"

class MessageConnectionAudioSender : public IAudioBlockSender {
public:
    explicit MessageConnectionAudioSender(MessageConnection& connection) : m_connection(connection) {}

    int ReadyToSend() override { return m_connection.Connected() && !m_connection.SendPending() ? 1 : 0; }
    int SendAudioBlock(uint32_t type, const uint8_t* data, size_t count) override {
        return m_connection.SendMessage(static_cast<uint16_t>(type), data, static_cast<uint32_t>(count), false, 0);
    }

private:
    MessageConnection& m_connection;
};
