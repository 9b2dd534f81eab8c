#pragma once
// A channel's two pictures: the front one, which the display draws, and the back one, into which the decoder
// writes the next frame. Publishing a frame swaps them under a lock held only for the swap, so the display never
// waits for a decode and a decode never reallocates the picture the display reads.
//
// The decoder needs a picture that holds the last frame (its "unchanged" blocks are then free). Before each
// decode the back picture is brought up to the front one by copying the block rows the last frame changed, so
// an idle screen costs nothing and a small change costs its own rows only.
//
// Threads: Prepare, Back, Publish run on one decoding thread at a time (a channel's frames are decoded in
// order, one after the other); the display reads Front() while it holds Lock(). The decoding side reads the
// front picture without the lock: nobody but the decoding side changes it.

#include "common/image/CTPImage.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class ChannelPictures {
public:
    // --- decoding side ---
    // Makes the back picture equal to the front one; returns whether it now holds the last published frame
    // (false only when memory is short: the decoder then treats it as a fresh picture).
    bool Prepare();
    CTPImage& Back() { return m_pictures[1 - m_front]; }
    // Makes the back picture the front one. `changedRows` names the block rows (16 pixel rows each) that differ
    // from the frame before; null or a size that does not match means all of them.
    void Publish(const std::vector<uint8_t>* changedRows);
    // Frames published so far.
    uint64_t Published() const { return m_published.load(); }

    // --- display side ---
    std::mutex& Lock() { return m_lock; }
    // The last published frame; read while holding Lock(). Empty until the first frame.
    const CTPImage& Front() const { return m_pictures[m_front]; }

private:
    CTPImage m_pictures[2];
    int m_front = 0; // written under m_lock by the decoding side only
    std::mutex m_lock;
    bool m_backCurrent = true;           // the back picture equals the front one
    bool m_frontChangedAll = true;       // the front frame differs from the back one everywhere
    std::vector<uint8_t> m_frontChanged; // or in these block rows
    std::atomic<uint64_t> m_published{0};
};
