#pragma once
// A PulseAudio server of the test's own: its own runtime and state folders, three null sinks "room", "speakers"
// and "desk" (so "room.monitor", "speakers.monitor" and "desk.monitor" are the recording sources, in that order),
// reached only through its unix socket. Ended on destruction.

#include "tests/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class PulseAudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    bool ok() const { return m_ok; }
    // "unix:<folder>/run/pulse/native"
    const std::string& address() const { return m_address; }
    // NAME=value entries that point a child process at this server.
    std::vector<std::string> environment() const;
    // Points this process's own libpulse clients at the server (sets PULSE_SERVER and friends).
    void exportToThisProcess() const;
    // A shell command prefixed with this server's environment, e.g. Shell("pactl list short sources").
    std::string Shell(const std::string& command) const;
    std::string folder(const std::string& name) const { return m_dir.file(name); }

    // Plays a raw s16le mono file into a sink in a loop-free, one-shot pacat (ended on destruction).
    ChildProcess Play(const std::string& sink, const std::string& rawFile, int rate) const;
    // Waits until a source delivers sound (a fresh server's null sink takes a moment, about 1.7 s here, before
    // its monitor delivers anything). False after timeoutMs.
    bool WaitUntilSourceDelivers(const std::string& source, int timeoutMs = 10000) const;
    // Records a source to a raw s16le mono file with parec (stop the process to end the recording).
    ChildProcess Record(const std::string& source, const std::string& rawFile, int rate) const;

private:
    TempDir m_dir;
    std::string m_address;
    ChildProcess m_daemon;
    bool m_ok = false;
};

// Raw sound files and what the tests measure in them.
void WriteSineFile(const std::string& path, double hz, int rate, double seconds, double amplitude = 8000);
std::vector<int16_t> ReadRawFile(const std::string& path);
// The strongest frequency between lowHz and highHz (1 Hz steps) of samples[from, from + count).
double DominantFrequency(const std::vector<int16_t>& samples, size_t from, size_t count, int rate, double lowHz,
                         double highHz);
// RMS of each run of blockSamples samples.
std::vector<double> BlockRms(const std::vector<int16_t>& samples, size_t blockSamples);

// A tone as a recording heard it, in 10 ms blocks: where sound (RMS above loud) begins and ends, the longest run
// of quiet blocks (below loud / 4) in between, and the strongest frequency within 100 Hz of toneHz, measured over
// one second starting 200 ms after the onset.
struct HeardTone {
    bool heard = false;
    size_t firstBlock = 0, lastBlock = 0, blocks = 0;
    int longestGapMs = 0;
    double hz = 0;
    double soundSeconds() const { return heard ? double(lastBlock - firstBlock) / 100.0 : 0.0; }
};
HeardTone AnalyseTone(const std::vector<int16_t>& samples, int rate, double toneHz, double loud = 1000.0);

} // namespace testsupport
