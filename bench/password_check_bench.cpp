// The cost of the station's access-password check, which the password check worker runs on its own thread for a
// presenter's password message. The check verifies a salted argon2id hash; it must stay well under 50 ms so that
// a presenter with the right password is admitted at once even behind a few queued guesses. Anchor: reading one
// number from the same settings file, which every probe and admission does.
#include "station/StationSettings.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

struct SettingsHome {
    SettingsHome() {
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        StationSettings::SetNeedPassword(1);
        StationSettings::StorePassword("projector-room-4");
    }
    testsupport::TempDir dir;
};

SettingsHome& Home() {
    static SettingsHome home;
    return home;
}

void BM_SettingsReadAnchor(benchmark::State& state) {
    Home();
    for (auto _ : state)
        benchmark::DoNotOptimize(StationSettings::NeedPassword());
}
BENCHMARK(BM_SettingsReadAnchor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PasswordCheck(benchmark::State& state) {
    Home();
    const std::string sent = state.range(0) ? "projector-room-4" : "projector-room-5";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()));
}
BENCHMARK(BM_PasswordCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PasswordStore(benchmark::State& state) {
    Home();
    for (auto _ : state)
        benchmark::DoNotOptimize(StationSettings::StorePassword("projector-room-4"));
}
BENCHMARK(BM_PasswordStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
