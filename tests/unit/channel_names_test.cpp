// The names the projection shows: the reverse name's first label or the dotted address, looked up off the main
// thread while the address stands in; an announced name before either; and one record per channel, so a new
// channel never shows what a gone one was called, even when it reuses the gone one's address in memory.
#include "station/ChannelNames.h"
#include "station/PerChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

using testsupport::PollFor;

// A host name service the test answers. It is shared with the lookup threads, which may outlive the test's
// objects; while held, every lookup waits.
struct NameService {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> names; // dotted address -> reverse name
    bool held = false;
    int calls = 0;
    int answered = 0;

    void Answer(const std::string& dotted, const std::string& name, bool hold) {
        std::lock_guard<std::mutex> guard(lock);
        names[dotted] = name;
        held = hold;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    int Answered() {
        std::lock_guard<std::mutex> guard(lock);
        return answered;
    }
};

ChannelNames::ReverseLookup LookupIn(const std::shared_ptr<NameService>& service) {
    return [service](const std::string& dotted, std::string& name) {
        std::unique_lock<std::mutex> guard(service->lock);
        ++service->calls;
        service->changed.wait(guard, [&] { return !service->held; });
        ++service->answered;
        const auto found = service->names.find(dotted);
        if (found == service->names.end())
            return false;
        name = found->second;
        return true;
    };
}

ChannelToken NewToken() {
    return std::make_shared<int>(0);
}

TEST(ChannelNames, PeerNameIsTheFirstLabelOfTheReverseNameOrTheAddress) {
    auto service = std::make_shared<NameService>();
    service->names = {{"10.0.0.7", "pc12.lab.example"},
                      {"10.0.0.8", "beamer"},
                      {"10.0.0.9", ""},
                      {"10.0.0.10", std::string(300, 'n')},
                      {"10.0.0.11", std::string(254, 'n') + "\xc3\xa9" + ".example"}};
    const struct {
        const char* dotted;
        std::string name;
    } cases[] = {
        {"10.0.0.7", "pc12"},
        {"10.0.0.8", "beamer"},               // no dot: stays whole
        {"10.0.0.6", "10.0.0.6"},             // no reverse name
        {"10.0.0.9", "10.0.0.9"},             // an empty name counts as none
        {"10.0.0.10", std::string(255, 'n')}, // at most 255 bytes
        {"10.0.0.11", std::string(254, 'n')}, // a two-byte letter across the limit goes whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, ChannelNames::PeerNameFrom(c.dotted, LookupIn(service))) << c.dotted;
    EXPECT_EQ("10.0.0.7", ChannelNames::PeerNameFrom("10.0.0.7", nullptr));
}

TEST(ChannelNames, TheSystemNameServiceKnowsLocalhost) {
    std::string name;
    ASSERT_TRUE(ChannelNames::SystemReverseLookup("127.0.0.1", name)) << "127.0.0.1 is in /etc/hosts";
    EXPECT_EQ("localhost", ChannelNames::PeerNameFrom("127.0.0.1", ChannelNames::SystemReverseLookup));
    EXPECT_FALSE(ChannelNames::SystemReverseLookup("not an address", name));
}

TEST(ChannelNames, TheAddressStandsInUntilASlowLookupAnswers) {
    auto service = std::make_shared<NameService>();
    service->names["192.168.5.20"] = "projector-room.example";
    service->held = true;
    ChannelNames names(LookupIn(service));
    const ChannelToken channel = NewToken();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ("192.168.5.20", names.NameFor(channel, "192.168.5.20"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "it did not wait";
    ASSERT_TRUE(PollFor([&] { return service->Calls() == 1; }, 5000));
    EXPECT_EQ("192.168.5.20", names.NameFor(channel, "192.168.5.20")) << "still running";
    service->Release();
    EXPECT_TRUE(PollFor([&] { return names.NameFor(channel, "192.168.5.20") == "projector-room"; }, 5000));
    EXPECT_EQ(1, service->Calls()) << "one lookup per channel";
}

TEST(ChannelNames, AnAnnouncedNameIsPreferredWheneverItIsNotEmpty) {
    auto service = std::make_shared<NameService>();
    service->names["10.1.1.1"] = "pc-a.lab";
    ChannelNames names(LookupIn(service));
    // Announced from the start: no lookup at all.
    const ChannelToken announcing = NewToken();
    EXPECT_EQ("Lectern PC", names.NameFor(announcing, "10.1.1.1", "Lectern PC"));
    EXPECT_EQ(0, service->Calls());
    EXPECT_EQ(0u, names.Known());
    // Announced after the reverse name had come: the announced one wins from then on.
    const ChannelToken later = NewToken();
    ASSERT_TRUE(PollFor([&] { return names.NameFor(later, "10.1.1.1") == "pc-a"; }, 5000));
    EXPECT_EQ("Room 2 laptop", names.NameFor(later, "10.1.1.1", "Room 2 laptop"));
    EXPECT_EQ("pc-a", names.NameFor(later, "10.1.1.1", "")) << "an empty announcement is none";
    // Bounded like any other name.
    EXPECT_EQ(std::string(255, 'a'), names.NameFor(later, "10.1.1.1", std::string(400, 'a')));
    EXPECT_EQ(1, service->Calls());
}

TEST(ChannelNames, ANewChannelStartsAfreshEvenAtAGoneChannelsMemory) {
    auto service = std::make_shared<NameService>();
    service->names["10.2.2.2"] = "first-owner";
    ChannelNames names(LookupIn(service));
    auto object = std::make_shared<int>(0);
    ChannelToken first = object;
    ASSERT_TRUE(PollFor([&] { return names.NameFor(first, "10.2.2.2") == "first-owner"; }, 5000));
    EXPECT_EQ(1u, names.Known());
    const void* address = first.get();
    first.reset();
    object.reset();
    EXPECT_EQ(0u, names.Known()) << "forgotten with its channel";

    // The next channel's objects at the very same address, as the allocator may well hand it out again; its peer
    // at that address is now another machine.
    service->Answer("10.2.2.2", "second-owner", true);
    const ChannelToken reused(std::make_shared<char>(0), address);
    EXPECT_EQ("10.2.2.2", names.NameFor(reused, "10.2.2.2")) << "not the gone channel's name";
    service->Release();
    EXPECT_TRUE(PollFor([&] { return names.NameFor(reused, "10.2.2.2") == "second-owner"; }, 5000));
    EXPECT_EQ(2, service->Calls());
}

TEST(ChannelNames, ALookupMayOutliveItsChannelAndTheNames) {
    auto service = std::make_shared<NameService>();
    service->names["10.3.3.3"] = "late";
    service->held = true;
    {
        ChannelNames names(LookupIn(service));
        ChannelToken channel = NewToken();
        EXPECT_EQ("10.3.3.3", names.NameFor(channel, "10.3.3.3"));
        ASSERT_TRUE(PollFor([&] { return service->Calls() == 1; }, 5000));
    } // channel and names gone while the lookup waits
    service->Release();
    EXPECT_TRUE(PollFor([&] { return service->Answered() == 1; }, 5000)) << "it ends on its own, touching nothing gone";
}

TEST(ChannelNames, WithoutAnAddressNothingIsLookedUp) {
    auto service = std::make_shared<NameService>();
    ChannelNames names(LookupIn(service));
    const ChannelToken channel = NewToken();
    EXPECT_EQ("", names.NameFor(channel, ""));
    EXPECT_EQ("10.4.4.4", names.NameFor(channel, "10.4.4.4")) << "looked up once the address is known";
    EXPECT_EQ("10.4.4.4", names.NameFor(nullptr, "10.4.4.4")) << "no token: the address, nothing kept";
    EXPECT_TRUE(PollFor([&] { return service->Answered() == 1; }, 5000));
}

TEST(PerChannel, EntriesLiveAsLongAsTheirChannel) {
    PerChannel<std::string> labels;
    EXPECT_EQ(nullptr, labels.For(nullptr));
    ChannelToken a = NewToken(), b = NewToken();
    *labels.For(a) = "a";
    std::string* bLabel = labels.For(b);
    *bLabel = "b";
    EXPECT_EQ("a", *labels.For(a));
    a.reset();
    EXPECT_EQ(bLabel, labels.For(b)) << "the entries of live channels stay where they are";
    EXPECT_EQ(1u, labels.Size());
    EXPECT_EQ(nullptr, labels.Find(NewToken()));
    // Another channel's token that points at the same address is another channel.
    const ChannelToken sameAddress(std::make_shared<char>(0), b.get());
    EXPECT_EQ(nullptr, labels.Find(sameAddress));
    EXPECT_NE(bLabel, labels.For(sameAddress));
    EXPECT_EQ(2u, labels.Size());
}

} // namespace
