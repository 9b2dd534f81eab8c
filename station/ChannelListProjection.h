#pragma once
// The projection window's view of the station's ChannelList, with what only the display keeps for each channel:
// the name to show (ChannelNames) and the label picture built for it. Both are kept per channel token, the
// channel's shared decoding state, which lives as long as the channel: a channel that leaves takes its name and
// label with it, and a new one starts afresh. Two presenters never show the same name: equal ones get their
// address, and their port where that repeats too (DistinctNames). Main thread only.

#include "common/image/CTPImage.h"
#include "station/ChannelNames.h"
#include "station/PerChannel.h"
#include "station/ProjectionChannels.h"

#include <functional>
#include <string>

class ChannelList;
class StationChannel;

class ChannelListProjection : public ProjectionChannels {
public:
    // The name a presenter announced for itself; empty when it announced none (then its host name is shown).
    using AnnouncedNameSource = std::function<std::string(const StationChannel&)>;

    explicit ChannelListProjection(ChannelList& channels,
                                   ChannelNames::ReverseLookup lookup = ChannelNames::SystemReverseLookup);

    // Where announced names come from; none by default.
    void SetAnnouncedNameSource(AnnouncedNameSource source) { m_announcedName = std::move(source); }

    int Count() override;
    bool Connected(int slot) override;
    const void* Identity(int slot) override;
    ComposedChannel Picture(int slot) override;
    std::string PeerName(int slot) override;
    void SendDueAcknowledgements() override;
    void Disconnect(int slot) override;
    void ChooseSound(int slot) override;
    bool Held(int slot) override;
    void Admit(int slot) override;
    void Refuse(int slot) override;
    bool SoundFrom(int slot) override;
    ChannelCounters Counters(int slot) override;

    // The token display-side state is kept by for a channel.
    static ChannelToken TokenOf(const StationChannel& channel);
    // The peer's dotted address as noted at admission; empty when unknown.
    static std::string DottedAddressOf(const StationChannel& channel);

private:
    std::string NameOf(const StationChannel& channel);
    // NameOf the slot's channel, made to differ from every other channel's shown name (DistinctNames).
    std::string ShownName(int slot);

    // The label picture and the name it was built for.
    struct Label {
        CTPImage image;
        std::string name;
    };

    ChannelList& m_channels;
    ChannelNames m_names;
    AnnouncedNameSource m_announcedName;
    PerChannel<Label> m_labels;
};
