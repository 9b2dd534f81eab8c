// Frames made by the project's encoder travel over loopback into a station channel and are decoded there by the
// decode thread; the channel's picture must equal what an independent decoder makes of the same frames.
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/CDecodeThread.h"
#include "station/ChannelList.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/StationChannelFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::WaitFor;

// Stands in for the window the decode thread reports to. The counters are atomic because that
// thread raises them while the test's own thread polls them.
class CountingOwner : public DecodeThreadOwner {
public:
    bool ProjectionHidden() const override { return hidden.load() != 0; }
    // Clearing `hidden` makes the next ProjectionHidden() answer false, so three decoded pictures
    // lead to one show request.
    void PostShowProjection() override {
        ++showRequests;
        hidden = 0;
    }
    void SetRepaint() override {
        ++repaints;
        if (onDecoded)
            onDecoded();
    }

    // A plain function object without a lock, so it has to be set before the decode thread starts.
    std::function<void()> onDecoded; // as the window does: the acknowledgements due go out on the main thread
    std::atomic<int> hidden{1};
    std::atomic<int> showRequests{0};
    std::atomic<int> repaints{0};
};

// A desktop-like picture: flat background, a window with text-like strokes, a gradient that moves with `shift`.
void Paint(CTPImage& img, int shift) {
    // Later conditions overwrite earlier ones. Only rows from 176 down depend on `shift`, so
    // successive pictures differ there alone.
    for (uint32_t y = 0; y < img.Height(); ++y)
        for (uint32_t x = 0; x < img.Width(); ++x) {
            CPixel p{uint8_t(200), uint8_t(120), uint8_t(40), 0};
            // At x = 42, y = 35 the sum is 14 + 7 = 21, divisible by 7, hence a black stroke; at x
            // = 45 it is 22, hence white.
            if (x >= 32 && x < 192 && y >= 32 && y < 160)
                p = ((x / 3 + y / 5) % 7 == 0) ? CPixel{0, 0, 0, 0} : CPixel{255, 255, 255, 0};
            if (y >= 176)
                p = CPixel{uint8_t(x + shift), uint8_t(y), uint8_t(x * 2 + shift), 0};
            img.PutPixel(int(x), int(y), p);
        }
}

// The caller passes the same encoder for the whole sequence, because a delta frame builds on what
// was encoded before. The bytes are copied out since `frame` ends with the call.
std::vector<uint8_t> Encode(scv2::ScreenEncoder& encoder, CTPImage& picture, bool key) {
    scv2::EncoderParameters p;
    p.codingType = 5;
    p.quality = 80;
    p.keyFrame = key ? 1 : 0;
    encoder.SetParameters(p);
    scv2::EncodedFrame frame;
    EXPECT_NE(encoder.Encode(picture, frame), 0);
    return std::vector<uint8_t>(frame.bytes.get(), frame.bytes.get() + frame.length);
}

// The fixture's station, with the screen and sound device it makes up; nothing here depends on either.
class StationDecode : public testsupport::StationChannelFixture {};

TEST_F(StationDecode, EncodedFramesArriveDecodedInTheChannelPicture) {
    ChannelList& channels = *m_channels;
    CountingOwner owner;
    owner.onDecoded = [this] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                if (StationChannel* c = m_channels ? m_channels->Channel(0) : nullptr)
                    c->SendDueAcknowledgements();
            },
            Qt::QueuedConnection);
    };
    CDecodeThread decoding(channels);
    decoding.SetOwner(&owner);
    ASSERT_EQ(decoding.Start(), 1);

    // Key frame, a damaged frame, then two delta frames.
    CTPImage picture;
    ASSERT_EQ(picture.Create(320, 240), 0u);
    scv2::ScreenEncoder encoder;
    std::vector<std::vector<uint8_t>> frames;
    Paint(picture, 0);
    frames.push_back(Encode(encoder, picture, true));
    for (int shift : {5, 9}) {
        Paint(picture, shift);
        frames.push_back(Encode(encoder, picture, false));
    }
    std::vector<uint8_t> damaged = frames[1];
    std::memset(damaged.data(), 'X', 8);

    ScriptedPresenter& p = Connect();
    ASSERT_EQ(channels.Pending(), 1u); // in the admission pool until its first key frame
    p.SendProbe();
    p.SendMessage(wire::kKeyFrame, frames[0].data(), uint32_t(frames[0].size()));
    p.SendMessage(wire::kDeltaFrame, damaged.data(), uint32_t(damaged.size()));
    p.SendMessage(wire::kDeltaFrame, frames[1].data(), uint32_t(frames[1].size()));
    p.SendMessage(wire::kDeltaFrame, frames[2].data(), uint32_t(frames[2].size()));
    ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 4; }));
    ASSERT_TRUE(WaitFor([&] { return owner.repaints.load() == 3 && channels.Channel(0)->Queues().FrameCount() == 0; }));
    EXPECT_EQ(owner.showRequests.load(), 1) << "the first decoded picture shows the window, once";

    scv2::ScreenDecoder reference;
    CTPImage expected;
    for (const auto& f : frames)
        ASSERT_EQ(reference.Decode(f.data(), f.size(), expected), 1);
    StationChannel& c = *channels.Channel(0);
    {
        std::lock_guard<std::mutex> drawing(c.Pictures().Lock());
        ASSERT_EQ(c.Pictures().Front().Width(), 320u);
        ASSERT_EQ(c.Pictures().Front().Height(), 240u);
        EXPECT_EQ(std::memcmp(c.Pictures().Front().Pixels(), expected.Pixels(), expected.GetAreaByteSize()), 0);
    }

    decoding.Stop();
}

// A channel whose frames never decode shows nothing: once kMaxFailedFramesInRow frames in a row have failed, the pump
// closes it for breaking the rules, whatever it streams; one good frame among them starts the count again.
TEST_F(StationDecode, AChannelStreamingFramesThatNeverDecodeIsClosed) {
    ChannelList& channels = *m_channels;
    CDecodeThread decoding(channels);
    ASSERT_EQ(decoding.Start(), 1);
    CTPImage picture;
    ASSERT_EQ(picture.Create(320, 240), 0u);
    scv2::ScreenEncoder encoder;
    Paint(picture, 0);
    const std::vector<uint8_t> key = Encode(encoder, picture, true);
    const std::vector<uint8_t> garbage(2000, 0x5a);
    struct Case {
        const char* name;
        int goodEvery; // a good key frame after every this many garbage frames; 0: none
        bool closed;
    } cases[] = {
        {"garbage only", 0, true},
        {"a good frame after every 60 bad ones", 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPresenter& p = ConnectAuthenticated();
        StationChannel* channel = channels.Channel(channels.Count() - 1);
        const int total = StationChannel::kMaxFailedFramesInRow + 20;
        for (int i = 0; i < total && !p.closed; ++i) {
            const int before = p.Count(wire::kFrameAcknowledgement);
            if (c.goodEvery && i % c.goodEvery == c.goodEvery - 1)
                p.SendMessage(wire::kKeyFrame, key.data(), uint32_t(key.size()));
            else
                p.SendMessage(wire::kDeltaFrame, garbage.data(), uint32_t(garbage.size()));
            WaitFor([&] {
                if (channels.Count() > 0 && channels.Channel(channels.Count() - 1) == channel)
                    channel->SendDueAcknowledgements();
                channels.Pump();
                return p.closed || p.Count(wire::kFrameAcknowledgement) > before;
            });
        }
        WaitFor(
            [&] {
                channels.Pump();
                return p.closed;
            },
            1000);
        EXPECT_EQ(p.closed, c.closed);
        m_presenters.clear();
        ASSERT_TRUE(WaitFor([&] {
            channels.Purge();
            return channels.Count() == 0;
        }));
    }
    decoding.Stop();
}

} // namespace
