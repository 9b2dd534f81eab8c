#pragma once
// Whether the capture still has a screen, and getting one again after it lost it. A screen cast can be ended from
// outside (the user stops sharing from the desktop's indicator, the compositor or PipeWire goes away); the root
// window of an X display is there for as long as the program runs, so that session is never lost.
//
// Threads: the main thread only; Restart while the capture thread is idle.

#include <string>

class CaptureSession {
public:
    virtual ~CaptureSession() = default;

    // Empty while the screen is captured; why the capture ended otherwise.
    virtual std::string LostReason() const = 0;
    bool Lost() const { return !LostReason().empty(); }
    // After a loss: the screen again, in place of the one that was lost. false and *error (a sentence for the user)
    // when there is none.
    virtual bool Restart(std::string* error) = 0;
};

// A capture whose screen cannot go away.
class SteadyCaptureSession final : public CaptureSession {
public:
    std::string LostReason() const override { return {}; }
    bool Restart(std::string*) override { return true; }
};
