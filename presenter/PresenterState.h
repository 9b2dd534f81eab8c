#pragma once
// The presenter's process-wide flags shared with the worker threads. Each has one writer: running (the
// lifecycle), paused (the Pause check box), audio busy (the audio thread), audio enabled and the audio format flag
// (the lifecycle, from the Audio page).

#include <atomic>

struct PresenterState {
    std::atomic<int> running{0};
    std::atomic<int> paused{0};
    std::atomic<int> audioBusy{0};
    std::atomic<int> audioEnabled{0};
    std::atomic<int> audioFormat{1}; // 1: 8000 samples/s; 0: 22050 samples/s
};
