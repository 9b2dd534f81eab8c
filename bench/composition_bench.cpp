// Composition of the projection window: four 1920 x 1080 channels composed into a 1920 x 1080 window (each
// picture smoothly scaled into its quarter, labels drawn over it), with Qt's raster painter, the engine behind the
// window's backing store on X11. Reported in ms per composition.
//
// The anchor, measured in the same run, is the least any composition of a full window costs: one 1920 x 1080
// picture drawn 1 : 1 (a plain blit of the window's bytes). The four-channel runs report their ratio to it.
// Further rows: one channel stretched from 1280 x 720 (the fast filter) and four channels without labels,
// to show what the labels cost.

#include "bench/Statistics.h"
#include "common/image/CTPImage.h"
#include "station/ChannelComposer.h"
#include "station/ChannelPictures.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int kWindowW = 1920;
constexpr int kWindowH = 1080;

struct BenchChannel {
    ChannelPictures pictures;
    CTPImage label;
    std::string labelName;
};

// A desktop-like picture: gradients with flat windows, different per channel.
void Paint(CTPImage& img, int w, int h, int seed) {
    img.Create(uint32_t(w), uint32_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool window = (x / 300 + y / 200 + seed) % 3 == 0;
            img.PutPixel(x, y,
                         window ? CPixel{240, 240, 240, 0}
                                : CPixel{uint8_t(x + seed * 40), uint8_t(y), uint8_t((x ^ y) + seed), 0});
        }
}

class Scene {
public:
    Scene(int count, int w, int h) : m_window(kWindowW, kWindowH, QImage::Format_RGB32) {
        m_font = QFont(QStringLiteral("Tahoma"));
        m_font.setPointSize(8);
        for (int i = 0; i < count; ++i) {
            BenchChannel& c = m_channels.emplace_back();
            Paint(c.pictures.Back(), w, h, i);
            c.pictures.Publish(nullptr);
            m_list.push_back(
                {&c.pictures, &c.label, &c.labelName, "presenter-" + std::to_string(i + 1), std::string()});
        }
    }
    void Compose(bool blend) {
        QPainter p(&m_window);
        CompositionOptions options;
        options.labels = blend;
        ComposeChannels(p, m_window.rect(), m_list, -1, m_font, options);
    }

private:
    QImage m_window;
    QFont m_font;
    std::deque<BenchChannel> m_channels;
    std::vector<ComposedChannel> m_list;
};

std::vector<double> g_anchorMs;

void Run(benchmark::State& state, Scene& scene, bool blend, bool anchor) {
    scene.Compose(blend); // warm-up: labels are built here, once, as in the station
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene.Compose(blend);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double ms = totalMs / double(state.iterations());
    state.counters["ms_per_composition"] = ms;
    if (anchor) {
        g_anchorMs.push_back(ms);
    } else if (!g_anchorMs.empty()) {
        state.counters["ratio_to_blit"] = ms / Median(g_anchorMs);
    }
}

void BM_Anchor_OneChannel1920x1080At1to1(benchmark::State& state) {
    Scene scene(1, kWindowW, kWindowH);
    Run(state, scene, true, true);
}

void BM_FourChannels1920x1080(benchmark::State& state) {
    Scene scene(4, kWindowW, kWindowH);
    Run(state, scene, true, false);
}

void BM_FourChannels1920x1080_NoLabels(benchmark::State& state) {
    Scene scene(4, kWindowW, kWindowH);
    Run(state, scene, false, false);
}

void BM_OneChannel1280x720Enlarged(benchmark::State& state) {
    Scene scene(1, 1280, 720);
    Run(state, scene, true, false);
}

} // namespace

BENCHMARK(BM_Anchor_OneChannel1920x1080At1to1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FourChannels1920x1080)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FourChannels1920x1080_NoLabels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OneChannel1280x720Enlarged)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // fonts for the labels
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
