#include "tests/support/PulseAudioServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

namespace testsupport {

PulseAudioServer::PulseAudioServer() {
    if (m_dir.path().empty())
        return;
    for (const char* sub : {"home", "run/pulse", "pa-state"})
        std::filesystem::create_directories(m_dir.file(sub));
    const std::string socket = m_dir.file("run/pulse/native");
    m_address = "unix:" + socket;
    std::vector<std::string> env = environment();
    m_daemon = ChildProcess({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                             "-n", "--use-pid-file=false", "--log-target=file:" + m_dir.file("pa.log"), "-L",
                             "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                             "module-null-sink sink_name=room", "-L", "module-null-sink sink_name=speakers", "-L",
                             "module-null-sink sink_name=desk", "-L", "module-always-sink"},
                            env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && m_daemon.running()) {
        if (std::filesystem::exists(socket) && RunCommand(Shell("pactl info >/dev/null 2>&1")) == 0) {
            m_ok = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PulseAudioServer::~PulseAudioServer() {
    m_daemon.stop();
}

std::vector<std::string> PulseAudioServer::environment() const {
    return {"HOME=" + m_dir.file("home"), "XDG_RUNTIME_DIR=" + m_dir.file("run"),
            "PULSE_RUNTIME_PATH=" + m_dir.file("run/pulse"), "PULSE_STATE_PATH=" + m_dir.file("pa-state"),
            "PULSE_SERVER=" + m_address};
}

void PulseAudioServer::exportToThisProcess() const {
    // Only what libpulse clients read: this process's HOME stays as it is.
    setenv("PULSE_SERVER", m_address.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", m_dir.file("run/pulse").c_str(), 1);
    // Either variable would override the default device of this process's clients.
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SOURCE");
}

// The prefix covers just the first command of a pipeline, and single quotes guard spaces in the
// values.
std::string PulseAudioServer::Shell(const std::string& command) const {
    std::string prefix = "env";
    for (const auto& e : environment())
        prefix += " '" + e + "'";
    return prefix + " " + command;
}

ChildProcess PulseAudioServer::Play(const std::string& sink, const std::string& rawFile, int rate) const {
    // The shell is there for the redirection; exec then replaces it, so stopping the child reaches
    // pacat itself.
    return ChildProcess({"sh", "-c",
                         "exec pacat --raw --format=s16le --channels=1 --latency-msec=20 --rate=" +
                             std::to_string(rate) + " -d '" + sink + "' < '" + rawFile + "'"},
                        environment());
}

ChildProcess PulseAudioServer::Record(const std::string& source, const std::string& rawFile, int rate) const {
    return ChildProcess({"sh", "-c",
                         "exec parec --raw --format=s16le --channels=1 --latency-msec=20 --rate=" +
                             std::to_string(rate) + " -d '" + source + "' > '" + rawFile + "'"},
                        environment());
}

bool PulseAudioServer::WaitUntilSourceDelivers(const std::string& source, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A tenth of a second of 8000 samples/s within half a second of recording.
        std::string out;
        // 800 samples of 2 bytes make the 1600 bytes. head ends the pipeline early once they
        // arrive, and timeout bounds an attempt that gets none. Bytes are counted, not loudness,
        // so silence passes too.
        RunCommand(Shell("timeout 0.5 parec --raw --format=s16le --channels=1 --rate=8000 --latency-msec=20 -d '" +
                         source + "' 2>/dev/null | head -c 1600 | wc -c"),
                   &out);
        if (std::atoi(out.c_str()) >= 1600)
            return true;
    }
    return false;
}

void WriteSineFile(const std::string& path, double hz, int rate, double seconds, double amplitude) {
    std::ofstream out(path, std::ios::binary);
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        // The amplitude is the peak in sample units and is not clamped, so it must stay within
        // 32767.
        const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
        out.write(reinterpret_cast<const char*>(&s), 2);
    }
}

std::vector<int16_t> ReadRawFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped: 5 bytes give 2 samples. An unreadable file gives an empty
    // vector.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Correlates the samples with a rotating phasor at each candidate frequency and keeps the
// strongest, the lower one on a tie. With no samples in range every power is 0, so lowHz is
// returned.
double DominantFrequency(const std::vector<int16_t>& samples, size_t from, size_t count, int rate, double lowHz,
                         double highHz) {
    double best = 0, bestPower = -1;
    count = std::min(count, samples.size() > from ? samples.size() - from : 0);
    for (double f = lowHz; f <= highHz; f += 1.0) {
        std::complex<double> acc = 0;
        const double w = 2 * std::numbers::pi * f / rate;
        for (size_t i = 0; i < count; ++i)
            acc += double(samples[from + i]) * std::polar(1.0, -w * double(i));
        if (std::norm(acc) > bestPower) {
            bestPower = std::norm(acc);
            best = f;
        }
    }
    return best;
}

std::vector<double> BlockRms(const std::vector<int16_t>& samples, size_t blockSamples) {
    std::vector<double> rms;
    // A partial block at the end is left out. blockSamples must be above zero, since the loop
    // advances by it.
    for (size_t at = 0; at + blockSamples <= samples.size(); at += blockSamples) {
        double sum = 0;
        for (size_t i = 0; i < blockSamples; ++i)
            sum += double(samples[at + i]) * samples[at + i];
        rms.push_back(std::sqrt(sum / blockSamples));
    }
    return rms;
}

HeardTone AnalyseTone(const std::vector<int16_t>& samples, int rate, double toneHz, double loud) {
    HeardTone t;
    const size_t blockSamples = size_t(rate) / 100;
    const auto rms = BlockRms(samples, blockSamples);
    t.blocks = rms.size();
    const auto first = std::find_if(rms.begin(), rms.end(), [&](double r) { return r > loud; });
    if (first == rms.end())
        return t;
    t.heard = true;
    t.firstBlock = size_t(first - rms.begin());
    const auto last = std::find_if(rms.rbegin(), rms.rend(), [&](double r) { return r > loud; });
    t.lastBlock = rms.size() - 1 - size_t(last - rms.rbegin());
    int run = 0;
    for (size_t i = t.firstBlock; i <= t.lastBlock; ++i) {
        run = rms[i] < loud / 4 ? run + 1 : 0;
        t.longestGapMs = std::max(t.longestGapMs, run * 10);
    }
    t.hz =
        DominantFrequency(samples, (t.firstBlock + 20) * blockSamples, size_t(rate), rate, toneHz - 100, toneHz + 100);
    return t;
}

} // namespace testsupport
