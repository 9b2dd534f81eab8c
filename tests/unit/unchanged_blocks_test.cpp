// A decoder told that its picture still holds the last frame leaves "unchanged" blocks alone instead of copying
// them back from its history. Held to the plain decode, frame by frame, over an encoded stream with text, flat and
// photographic content, history recalls, a damaged frame, a frame of another size and key frames; and the rows it
// reports as changed are the only rows that differ from the picture before.

#include "common/codec/FrameHeader.h"
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "tests/support/EncoderPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace scv2;
using encodertest::Fill;
using encodertest::Rgb;

struct EncodedStep {
    std::vector<uint8_t> bytes;
    const char* what;
};

// Frame i of a desktop that changes a little every frame and, now and then, goes back to an earlier look (so the
// encoder sends history recalls).
void Scene(CTPImage& img, int w, int h, int i) {
    std::mt19937 rng(7);
    encodertest::MakePicture(img, w, h, Rgb(240, 240, 240));
    Fill(img, 0, 0, w, 16, Rgb(0, 0, 128)); // a title bar
    const int look = i % 5 == 4 ? i - 3 : i;
    for (int line = 0; line < h / 16 - 2; ++line)
        for (int x = 8; x < w - 8; x += 7)
            if ((rng() + unsigned(look * 31 + line)) % 3 == 0)
                Fill(img, x, 24 + line * 16, 4, 9, Rgb(0, 0, 0)); // "text"
    // A photographic corner that moves.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            img.PutPixel((look * 16 + x) % w, h - 48 + y,
                         Rgb(uint8_t(x * 4 + y), uint8_t(y * 5 + look), uint8_t((x * y + look * 9) & 255)));
}

std::vector<EncodedStep> EncodeStream() {
    std::vector<EncodedStep> steps;
    ScreenEncoder encoder;
    CTPImage img, previous;
    auto encode = [&](int w, int h, int i, bool key, const char* what) {
        Scene(img, w, h, i);
        std::vector<uint8_t> changes(size_t(h / 16), 1);
        if (!key && previous.Width() == img.Width() && previous.Height() == img.Height())
            for (int r = 0; r < h / 16; ++r)
                changes[size_t(r)] =
                    std::memcmp(img.GetBuffer(0, r * 16), previous.GetBuffer(0, r * 16), size_t(w) * 64) != 0;
        previous.DuplicateFrom(&img);
        EncoderParameters p;
        p.codingType = 6;
        p.quality = 95;
        p.keyFrame = key ? 1 : 0;
        encoder.SetParameters(p);
        encoder.SetChangeMap(changes.data(), changes.size());
        EncodedFrame f;
        EXPECT_TRUE(encoder.Encode(img, f) != 0) << what;
        steps.push_back({std::vector<uint8_t>(f.bytes.get(), f.bytes.get() + f.length), what});
    };
    encode(320, 192, 0, true, "key frame");
    for (int i = 1; i < 12; ++i)
        encode(320, 192, i, false, "delta");
    // A damaged delta: its pixel sections are cut short, so the frame stops part way.
    encode(320, 192, 12, false, "delta");
    EncodedStep damaged = steps.back();
    damaged.bytes.resize(damaged.bytes.size() * 2 / 3);
    damaged.what = "cut delta";
    steps.push_back(damaged);
    for (int i = 13; i < 18; ++i)
        encode(320, 192, i, false, "delta after the cut one");
    encode(256, 128, 18, true, "key frame of another size");
    for (int i = 19; i < 24; ++i)
        encode(256, 128, i, false, "delta of the new size");
    return steps;
}

TEST(UnchangedBlocks, SkippingThemShowsWhatCopyingShows) {
    const std::vector<EncodedStep> steps = EncodeStream();
    scv2::ScreenDecoder plain, skipping;
    CTPImage copied, kept, before;
    int accepted = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const EncodedStep& s = steps[i];
        before.DuplicateFrom(&kept);
        const int a = plain.Decode(s.bytes.data(), s.bytes.size(), copied);
        const int b = skipping.Decode(s.bytes.data(), s.bytes.size(), kept, true);
        ASSERT_EQ(a, b) << "frame " << i << " (" << s.what << ")";
        accepted += a;
        ASSERT_EQ(copied.Width(), kept.Width());
        ASSERT_EQ(copied.Height(), kept.Height());
        ASSERT_EQ(0, std::memcmp(copied.Pixels(), kept.Pixels(), copied.GetAreaByteSize()))
            << "frame " << i << " (" << s.what << ")";

        // Rows reported unchanged hold what they held.
        const std::vector<uint8_t>& rows = skipping.ChangedBlockRows();
        if (before.Width() == kept.Width() && before.Height() == kept.Height()) {
            ASSERT_EQ(rows.size(), size_t(kept.Height() / 16));
            for (size_t r = 0; r < rows.size(); ++r) {
                if (!rows[r]) {
                    EXPECT_EQ(0, std::memcmp(before.GetBuffer(0, int(r * 16)), kept.GetBuffer(0, int(r * 16)),
                                             size_t(kept.Width()) * 64))
                        << "frame " << i << " block row " << r << " is reported unchanged but changed";
                }
            }
        }
    }
    EXPECT_EQ(accepted, int(steps.size()) - 1) << "only the cut frame is refused";
}

TEST(UnchangedBlocks, DeltaWithoutChangesReportsNoRow) {
    const std::vector<EncodedStep> steps = EncodeStream();
    scv2::ScreenDecoder d;
    CTPImage picture;
    ASSERT_EQ(1, d.Decode(steps[0].bytes.data(), steps[0].bytes.size(), picture, true));
    // The same desktop again: the encoder sends an all-unchanged delta.
    ScreenEncoder encoder;
    CTPImage img;
    Scene(img, 320, 192, 0);
    EncoderParameters p;
    p.codingType = 6;
    p.keyFrame = 1;
    encoder.SetParameters(p);
    EncodedFrame key, delta;
    ASSERT_TRUE(encoder.Encode(img, key));
    p.keyFrame = 0;
    encoder.SetParameters(p);
    std::vector<uint8_t> none(192 / 16, 0);
    encoder.SetChangeMap(none.data(), none.size());
    Scene(img, 320, 192, 0);
    ASSERT_TRUE(encoder.Encode(img, delta));
    scv2::ScreenDecoder fresh;
    CTPImage shown;
    ASSERT_EQ(1, fresh.Decode(key.bytes.get(), key.length, shown, true));
    ASSERT_EQ(1, fresh.Decode(delta.bytes.get(), delta.length, shown, true));
    for (uint8_t r : fresh.ChangedBlockRows())
        EXPECT_EQ(0, r);
    // Without the promise every row counts as written.
    ASSERT_EQ(1, fresh.Decode(delta.bytes.get(), delta.length, shown, false));
    for (uint8_t r : fresh.ChangedBlockRows())
        EXPECT_EQ(1, r);
}

} // namespace
