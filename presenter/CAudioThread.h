#pragma once
// The presenter's audio worker: keeps the recording device running while capture is on and sends each filled
// buffer as one audio block message, dropping it instead while paused, stopped or while the connection still has
// bytes to send. Four buffers circulate: three with the device, one free to hand back the moment a full one comes.
//
// Threads: the thread control messages (1 start, 2 stop) and the full buffers the device gives back are handled
// on the audio thread, in the order they arrive; the device's own thread only forwards them. running, paused,
// audio enabled and the audio format flag are only read here; audio busy is written only here.

#include "common/audio/AudioDevice.h"
#include "common/thread/Mailbox.h"
#include "presenter/AudioBlockSender.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The presenter state's flags that the audio thread reads, and the one it writes.
struct AudioThreadFlags {
    const std::atomic<int>& running;
    const std::atomic<int>& paused;
    const std::atomic<int>& audioEnabled;
    const std::atomic<int>& audioFormat; // 1: 8000 samples/s, type 1; 0: 22050 samples/s, type 2
    std::atomic<int>& audioBusy;
};

class CAudioThread final : private audio::AudioRecordingSink {
public:
    static constexpr int kStartCommand = 1;
    static constexpr int kStopCommand = 2;
    static constexpr int kBufferCount = 4;

    CAudioThread(AudioThreadFlags flags, AudioBlockSender& sender, std::unique_ptr<audio::AudioRecordingDevice> device);
    ~CAudioThread();
    CAudioThread(const CAudioThread&) = delete;
    CAudioThread& operator=(const CAudioThread&) = delete;

    // The recording source chosen on the Audio page; empty records from the system's default source.
    // Takes effect when the thread starts (the device is opened once).
    void SetSource(const std::string& source);

    // Creates the thread, which opens the device (initInstance) and then waits for messages. Starting a thread that
    // runs does nothing. Returns at once; whether the open worked shows in DeviceOpen() once Started().
    void StartThread();
    // Posts a command to the thread: 1 starts capture, 2 stops it, anything else does nothing.
    void Post(int param);

    // 1 once initInstance ran; the thread has ended when the open failed.
    int Started() const { return m_started.load(); }
    int DeviceOpen() const { return m_deviceOpen.load(); }
    int Capturing() const { return m_capturing.load(); }
    // Waits until every message posted so far has been handled (tests and shutdown).
    void WaitIdle();

private:
    struct Item {
        int param = 0;                        // thread control parameter, or 0 for a full buffer
        audio::AudioBuffer* buffer = nullptr; // the full buffer
    };

    void run();
    bool initInstance();
    void startCapture();
    void stopCapture();
    void handleFullBuffer(audio::AudioBuffer* b);
    void OnBufferFull(audio::AudioBuffer* buffer) override; // device thread: forward only

    AudioThreadFlags m_flags;
    AudioBlockSender& m_sender;
    std::unique_ptr<audio::AudioRecordingDevice> m_device;
    std::mutex m_sourceLock;
    std::string m_source; // under m_sourceLock

    // Owned by the audio thread and rebuilt in place by each start: a buffer given back late by the device still
    // points at live memory.
    std::array<audio::AudioBuffer, kBufferCount> m_buffers;
    std::atomic<int> m_capturing{0};
    std::atomic<int> m_started{0};
    std::atomic<int> m_deviceOpen{0};

    Mailbox<Item> m_mailbox;
    std::thread m_thread;
};
