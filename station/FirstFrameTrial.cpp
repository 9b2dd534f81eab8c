/*
 * Decodes submitted frames one at a time on a single worker thread and reports each verdict
 * through a shared ticket. Submit moves the decoder and frame into the queue under m_lock and
 * wakes Loop, which takes one request out, decodes it with the lock released and finishes its
 * ticket. The ticket's atomics carry the verdict one way and the abandonment the other, so
 * submitters can still queue and poll while a decode runs.
 */
#include "station/FirstFrameTrial.h"

#include "common/codec/FrameHeader.h"
#include "common/image/CTPImage.h"
#include "station/FreedMemoryReturn.h"

#include <algorithm>
#include <limits>
#include <pthread.h>

namespace {

// The picture size a frame declares, for the order of the queue; the largest for anything that is no SCV2 frame.
uint64_t DeclaredPixels(const std::vector<uint8_t>& frame) {
    scv2::FrameHeader h;
    if (!scv2::ReadFrameHeader(frame.data(), frame.size(), h) || h.magic[0] != 'S' || h.magic[1] != 'C' ||
        h.magic[2] != 'V' || h.magic[3] != '2')
        return std::numeric_limits<uint64_t>::max();
    // The cast makes the product 64 bits wide: in 32 bits, 65536 by 65536 would wrap to 0 and go
    // first.
    return uint64_t(h.width) * h.height;
}

} // namespace

FirstFrameTrial::FirstFrameTrial() {
    m_thread = std::thread([this] { Loop(); });
}

FirstFrameTrial::~FirstFrameTrial() {
    {
        // Set under the lock, so Loop cannot miss it between testing its wait condition and going
        // to sleep. A decode already running is finished before the join returns.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool FirstFrameTrial::Passes(FrameDecoder& decoder, const uint8_t* frame, uint32_t length) {
    CTPImage picture;
    return decoder.Decode(frame, length, picture) != 0 && picture.Width() >= kMinimumSide &&
           picture.Height() >= kMinimumSide;
}

std::shared_ptr<FirstFrameTicket> FirstFrameTrial::Submit(std::unique_ptr<FrameDecoder> decoder,
                                                          std::vector<uint8_t> frame) {
    auto ticket = std::make_shared<FirstFrameTicket>();
    if (!decoder) {
        ticket->Finish(false);
        return ticket;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint64_t pixels = DeclaredPixels(frame);
        if (m_queue.size() >= kMaxQueued)
            std::erase_if(m_queue, [](const Request& r) { return r.ticket->Abandoned(); });
        if (m_queue.size() >= kMaxQueued) {
            // A full queue makes room for a smaller picture: the largest waiting one (the newest of those) fails.
            auto worst = std::max_element(m_queue.begin(), m_queue.end(), [](const Request& a, const Request& b) {
                // On equal sizes the higher order counts as larger. With 100, 400 and 400 waiting,
                // a newcomer of 300 displaces the later 400, while one of 400 fails itself.
                return a.pixels != b.pixels ? a.pixels < b.pixels : a.order < b.order;
            });
            if (worst->pixels <= pixels) {
                ticket->Finish(false);
                return ticket;
            }
            worst->ticket->Finish(false);
            m_queue.erase(worst);
        }
        m_queue.push_back(Request{pixels, m_submitted++, std::move(decoder), std::move(frame), ticket});
    }
    m_wake.notify_all();
    return ticket;
}

size_t FirstFrameTrial::Queued() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

void FirstFrameTrial::Loop() {
    pthread_setname_np(pthread_self(), "orvane-trial");
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (m_queue.empty()) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            continue;
        }
        auto next = std::min_element(m_queue.begin(), m_queue.end(), [](const Request& a, const Request& b) {
            return a.pixels != b.pixels ? a.pixels < b.pixels : a.order < b.order;
        });
        // Moved out before unlocking, because Submit may then change the queue and invalidate the
        // iterator.
        Request r = std::move(*next);
        m_queue.erase(next);
        if (r.ticket->Abandoned())
            continue;
        lock.unlock();
        const bool passed = Passes(*r.decoder, r.frame.data(), uint32_t(r.frame.size()));
        // Decoder and frame are freed before the ticket is finished and the trim requested, so
        // neither still holds memory by then.
        r.decoder.reset();
        r.frame = {};
        r.ticket->Finish(passed);
        m_run.fetch_add(1);
        FreedMemoryReturn::Station().Request(); // the trial's picture may have been large
        lock.lock();
    }
}
