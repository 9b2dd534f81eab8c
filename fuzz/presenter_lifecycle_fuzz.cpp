// The presenter's connection lifecycle driven by whatever a station (and a user) may do, in any order: connect
// results, station information of any length and content, password rejections, losses, broken framing, timer steps,
// acknowledgement silences, answers to every prompt. Whatever comes, a display mode is asked for only within
// 640 x 480 ... 8192 x 8192, at most one resolution and one slow-link question per accepted connection, a mode is
// put back only after one was changed, and nothing runs away.
#include "presenter/ConnectionLifecycle.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace lifecycle;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

struct Rig : Ui, Connection, Workers, Display, Clock {
    Input& in;
    ConnectionLifecycle lc;
    int depth = 0;
    int questions = 0; // resolution and slow-link prompts
    bool changed = false;
    std::vector<std::function<void()>> later;
    int64_t now = 100000;
    int64_t waitingSince = 0, lastAck = 0;
    bool connected = false;

    explicit Rig(Input& i) : in(i), lc(*this, *this, *this, *this, *this, 9779) {}

    // Ui: the answers come from the input; once it is used up, everything is declined.
    SheetResult ShowSettingsSheet(SheetFocus) override {
        SheetResult r;
        r.ok = !in.empty() && (in.next() & 3) != 0;
        r.serverAddress = "10.0.0.5";
        r.needPassword = 1;
        r.stationDescription = "Room";
        return r;
    }
    Answer Prompt(const std::string& key, const std::string&) override {
        if (key == "askres" || key == "littleslow")
            ++questions;
        return in.empty() ? Answer::No : (in.next() & 1) ? Answer::Yes : Answer::No;
    }
    Answer ShowReconnectDialog(const std::string&, const std::function<void()>& retry) override {
        // The dialog's own loop: some events happen while it is open.
        if (++depth < 8 && !in.empty() && (in.next() & 1))
            Step(retry);
        --depth;
        return in.empty() ? Answer::Cancel : (in.next() & 1) ? Answer::Ok : Answer::Cancel;
    }
    void UpdateReconnectDialog(const std::string&) override {}
    void CloseReconnectDialog() override {}
    void ShowConnectionStatus(const std::string&) override {}
    void RunLater(std::function<void()> call) override { later.push_back(std::move(call)); }
    void RunAfter(int, std::function<void()> call) override { later.push_back(std::move(call)); }
    void AddTrayIcon() override {}
    void DeleteTrayIcon() override {}
    void HideWindow() override {}
    bool WindowHidden() override { return true; }
    void AdvanceTrayAnimation() override {}
    void EndWindow() override {}

    // Connection
    int connects = 0;
    int Connect(const std::string&, int) override {
        ++connects;
        // Failing at once nests the next prompt in this one: a few are enough.
        return connects < 16 && !in.empty() && (in.next() & 7) == 0 ? 111 : 0;
    }
    void Close() override { connected = false; }
    void Renew() override { connected = false; }
    bool IsConnected() override { return connected; }
    void MarkConnected() override { connected = true; }
    void SetKeepAliveOptions() override {}
    void Send(uint16_t, const std::vector<uint8_t>&) override {}
    int64_t LastAcknowledgementTime() override { return lastAck; }
    int64_t lastHeard = 0;
    int64_t LastHeardTime() override { return lastHeard; }
    int64_t WaitingForAcknowledgementSince() override { return waitingSince; }
    bool encrypted = true;
    bool Encrypted() override { return encrypted; }
    void TrustOfferedIdentity() override {}
    bool canAsk = true;
    bool CanAsk() override { return canAsk; }
    // The discovery port's answer comes with the next posted calls.
    void AskStationBusy(const std::string&, std::function<void(int)> answered) override {
        const int busy = int(in.next() % 3) - 1;
        later.push_back([answered, busy] { answered(busy); });
    }

    // Workers
    void StartThreads(bool) override {}
    void SelectAudioSource(int) override {}
    void SetScreenBudget(int, int) override {}
    void SetSendWindow(int) override {}
    void SetQuality(int) override {}
    void SetFrameRate(int) override {}
    void PostScreen(int) override {}
    void PostAudio(int) override {}
    void ForceKeyFrame() override {}
    bool CaptureBusy() override { return false; }
    bool AudioBusy() override { return false; }
    void SetRunning(bool) override {}
    void SetAudioEnabled(bool) override {}

    // Display
    void ScreenSize(int& w, int& h) override {
        w = 9000;
        h = 9000;
    }
    bool ChangeMode(int w, int h) override {
        if (w < 640 || h < 480 || w > 8192 || h > 8192)
            std::abort();
        const bool ok = in.next() & 1;
        changed = changed || ok;
        return ok;
    }
    void RestoreMode() override {
        if (!changed)
            std::abort();
        changed = false;
    }

    // Clock
    int64_t NowMs() override { return now; }

    void Step(const std::function<void()>& retry = {}) {
        switch (in.next() % 13) {
        case 0: {
            lc.OnConnectionResult(in.next() % 4 == 0 ? 111 : 0);
            break;
        }
        case 1: {
            std::vector<uint8_t> payload(in.next() % 16);
            for (auto& b : payload)
                b = in.next();
            lc.OnStationInformation(payload);
            break;
        }
        case 2:
            lc.OnPasswordRejected();
            break;
        case 3:
            lc.OnConnectionLost();
            break;
        case 4:
            lc.OnConnectionBroken();
            break;
        case 5:
            now += in.next() * 100;
            lc.TimerStep();
            break;
        case 6: {
            auto calls = std::move(later);
            later.clear();
            for (auto& c : calls)
                c();
            break;
        }
        case 7:
            waitingSince = in.next() & 1 ? now : 0;
            lastAck = in.next() & 1 ? now : 0;
            break;
        case 8:
            if (retry)
                retry();
            break;
        case 9:
            if (in.next() % 16 == 0)
                lc.EndNow();
            else
                lc.CloseRequest();
            break;
        case 10:
            // Another key at a pinned address, asked about (or not, without a way to ask) once the event is over.
            canAsk = in.next() % 8 != 0;
            lc.OnIdentityChanged("AAAA-AAAA-AAAA-AAAA", "BBBB-BBBB-BBBB-BBBB");
            break;
        case 11:
            encrypted = in.next() & 1;
            if (in.next() & 1)
                lc.OnDowngradeRefused();
            break;
        case 12:
            // The room's notices (the operator's end, refusal, waiting, showing, and unknown codes) and a station's
            // silence.
            lastHeard = in.next() & 1 ? now : 0;
            lc.OnStationNotice(uint16_t(in.next() % 6));
            break;
        }
        // One question of each kind per connect attempt at most, however much station information comes.
        if (questions > 2 * connects)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    Rig rig(in);
    if (!rig.lc.Open())
        return 0;
    for (int steps = 0; !in.empty() && steps < 4096; ++steps)
        rig.Step();
    return 0;
}
