// The Audio page's fill and selection rules over a scripted source list.

#include "presenter/AudioSourceChoice.h"

#include <gtest/gtest.h>

using audio::AudioSourceInfo;
using audio::AudioSourceKind;

namespace {

// Fills the list even when it reports no server, so the two can be set independently. Tests change
// the fields between Initialise calls to play a changed system.
class ScriptedLister : public audio::AudioSourceLister {
public:
    bool ListSources(std::vector<AudioSourceInfo>& out) override {
        out = sources;
        return server;
    }
    bool server = true;
    std::vector<AudioSourceInfo> sources;
};

// The first field is the server's name for the source, the second the text shown in the list. The
// kind decides what is offered: Microphone and Analog are, Other is not.
const AudioSourceInfo kMic{"alsa_input.mic", "Microphone", AudioSourceKind::Microphone};
const AudioSourceInfo kHeadset{"usb_input.headset", "Headset microphone", AudioSourceKind::Microphone};
const AudioSourceInfo kStereoMix{"alsa_output.monitor", "Stereo Mix", AudioSourceKind::Analog};
const AudioSourceInfo kLineIn{"alsa_input.line", "Line In", AudioSourceKind::Other};

std::vector<std::string> Texts(const AudioSourceChoice& c) {
    std::vector<std::string> t;
    for (const auto& e : c.List())
        t.push_back(e.text);
    return t;
}

} // namespace

TEST(AudioSourceChoice, OffersMicrophonesAndAnalogInputsWithTheMicrophonePreselected) {
    ScriptedLister lister;
    lister.sources = {kMic, kStereoMix, kLineIn};
    AudioSourceChoice c;
    ASSERT_TRUE(c.Initialise(lister));
    EXPECT_TRUE(c.AudioAvailable());
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"Microphone", "Stereo Mix"}));
    EXPECT_EQ(c.ListIndex(), 0);
    // ChosenSource matches the list index here, as the only source left out comes last.
    EXPECT_EQ(c.ChosenSource(), 0);
    EXPECT_EQ(c.DefaultSourceName(), "Microphone");
}

TEST(AudioSourceChoice, PreselectionAndRateOfEachChoice) {
    struct Case {
        const char* what;
        std::vector<AudioSourceInfo> sources;
        int pickListIndex; // -1: keep the preselection
        int expectedPreselected;
        int expectedFlag;
        std::string expectedSource;
    };
    // The preselection is the last microphone, or the first analog source if there is none. The
    // flag becomes 1 when the preselected entry is confirmed and 0 when another one is. With two
    // microphones, index 1 is preselected, so choosing index 0 gives 0 although it is a microphone
    // too. Indexes count offered entries: with Line In listed first, Stereo Mix still has index 0.
    const Case cases[] = {
        {"keep the microphone", {kMic, kStereoMix, kLineIn}, -1, 0, 1, kMic.name},
        {"choose stereo mix", {kMic, kStereoMix, kLineIn}, 1, 0, 0, kStereoMix.name},
        {"two microphones: the second", {kMic, kHeadset}, -1, 1, 1, kHeadset.name},
        {"two microphones, first chosen", {kMic, kHeadset}, 0, 1, 0, kMic.name},
        {"no microphone: the first analog", {kLineIn, kStereoMix}, -1, 0, 1, kStereoMix.name},
        {"microphone after analog wins", {kStereoMix, kMic}, -1, 1, 1, kMic.name},
    };
    for (const Case& c : cases) {
        ScriptedLister lister;
        lister.sources = c.sources;
        AudioSourceChoice choice;
        ASSERT_TRUE(choice.Initialise(lister)) << c.what;
        EXPECT_EQ(choice.ListIndex(), c.expectedPreselected) << c.what;
        if (c.pickListIndex >= 0)
            choice.SelectionChanged(c.pickListIndex);
        // 7 is neither possible result, so a flag that was never written shows up.
        std::atomic<int> flag{7};
        std::string source;
        EXPECT_EQ(choice.SelectChosenSource(flag, source), 1) << c.what;
        EXPECT_EQ(flag.load(), c.expectedFlag) << c.what;
        EXPECT_EQ(source, c.expectedSource) << c.what;
    }
}

TEST(AudioSourceChoice, EveryShowingComparesWithTheFreshPreselection) {
    ScriptedLister lister;
    lister.sources = {kMic, kStereoMix};
    AudioSourceChoice c;
    c.Initialise(lister);
    // Index 1 differs from the preselected 0, so the first confirmation clears the flag.
    // Confirming also makes index 1 the new reference, which is why the same choice gives 1 the
    // second time.
    c.SelectionChanged(1);
    std::atomic<int> flag{1};
    std::string source;
    c.SelectChosenSource(flag, source);
    EXPECT_EQ(flag.load(), 0);
    // Confirmed again without showing the sheet: the choice is now the default.
    c.SelectChosenSource(flag, source);
    EXPECT_EQ(flag.load(), 1);
    // Shown again: the microphone is preselected once more and keeping it means 8000 samples/s.
    c.Initialise(lister);
    // Initialise discards the earlier choice of Stereo Mix and brings back both the preselection
    // and the reference for the comparison.
    EXPECT_EQ(c.ListIndex(), 0);
    c.SelectChosenSource(flag, source);
    EXPECT_EQ(flag.load(), 1);
    EXPECT_EQ(source, kMic.name);
}

TEST(AudioSourceChoice, NoSoundServerOrNoUsableSourceLeavesAudioUnavailable) {
    struct Case {
        bool server;
        std::vector<AudioSourceInfo> sources;
    };
    // No server, a server without sources, and a server whose only source is of a kind not offered
    // must all look the same to the page.
    for (const Case& k : {Case{false, {}}, Case{true, {}}, Case{true, {kLineIn}}}) {
        ScriptedLister lister;
        lister.server = k.server;
        lister.sources = k.sources;
        AudioSourceChoice c;
        EXPECT_FALSE(c.Initialise(lister));
        EXPECT_FALSE(c.AudioAvailable());
        EXPECT_FALSE(c.ListEnabled());
        EXPECT_TRUE(c.List().empty());
        EXPECT_EQ(c.ListIndex(), -1);
    }
    // With nothing listed at all, confirming names no source.
    ScriptedLister none;
    none.server = false;
    AudioSourceChoice c;
    c.Initialise(none);
    std::atomic<int> flag{1};
    std::string source = "unchanged";
    // A return of 0 tells the caller that no source was written, so its string keeps the old
    // value.
    EXPECT_EQ(c.SelectChosenSource(flag, source), 0);
    EXPECT_EQ(source, "unchanged");
}

TEST(AudioSourceChoice, ARefillWithFewerSourcesDropsTheOldSelection) {
    ScriptedLister lister;
    lister.sources = {kMic, kHeadset, kStereoMix};
    AudioSourceChoice c;
    c.Initialise(lister);
    // Index 2 is valid for three entries only; kept after the refill it would point past the empty
    // list.
    c.SelectionChanged(2);
    lister.sources = {};
    c.Initialise(lister);
    EXPECT_EQ(c.ListIndex(), -1);
    // Availability outlives an empty refill, unlike in a fresh object that has never found a
    // source.
    EXPECT_TRUE(c.AudioAvailable()) << "found once, the server stays the page's device";
}

TEST(AudioSourceChoice, ChooseByServerName) {
    ScriptedLister lister;
    lister.sources = {kMic, kStereoMix, kLineIn};
    AudioSourceChoice c;
    c.Initialise(lister);
    // The match is on the server's name, not on the text shown.
    EXPECT_TRUE(c.ChooseByName(kStereoMix.name));
    EXPECT_EQ(c.ListIndex(), 1);
    EXPECT_FALSE(c.ChooseByName(kLineIn.name)) << "not offered";
    EXPECT_FALSE(c.ChooseByName("nope"));
    // Both failed lookups, one for a source that is listed but not offered and one for an unknown
    // name, leave the earlier selection in place.
    EXPECT_EQ(c.ListIndex(), 1);
}
