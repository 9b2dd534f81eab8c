// The station under load, with both real programs on loopback, each on Xvfb screens of their own (1920 x 1080),
// the station pinned to the cores it is given. Works with any build of the two programs (ORVANE_BIN_DIR), so one
// run can measure an older station next to a newer one.
//
//   bench_station_load load N SECONDS CORES [plain|tls]
//       N presenters scroll a terminal at full rate (one text line per painted picture, 40 pictures a second) at
//       --fps 25 --cpu 100. Per presenter: frames sent a second (a counting relay), frames shown a second (a
//       block whose colour changes with every painted picture, watched on the station's screen), change-to-display
//       latency of a second block that changes colour at random times (median, 90th percentile); the station's
//       resident memory at the start, its peak and at the end, and the CPU time of each of its threads. With
//       ORVANE_STATION_STATISTICS support in the station also frames decoded a second and the frame queue.
//       The presenters speak plain by default (the relay reads their messages); with tls they speak TLS, the relay
//       sees only records (no frames sent are counted), and the station's CPU per frame shown and the bytes on the
//       wire (per presenter, and per frame shown) compare the two.
//   bench_station_load latency small|full COUNT CORES
//       One presenter, a still terminal. COUNT changes at random times (exponentially distributed gaps, at least
//       150 ms): a 160 x 160 block (small) or the whole screen (full) takes a new colour; median, 90th percentile.
//   bench_station_load video SECONDS CORES
//       One presenter plays a video in a 1280 x 720 window over a still terminal (RunVideo says what is measured).
//   bench_station_load still SECONDS CORES
//       One presenter on a still terminal: frames and bits a second, the presenter's and the station's CPU.
//   bench_station_load video-anchors SECONDS CORES
//       The same screen through x11vnc and through ffmpeg x11grab + x264, on CORES (needs bench/setup-bench).
//   bench_station_load hostile SECONDS CORES
//       One peer sends legal 8192 x 8192 key frames as fast as it is let; an honest peer sends a small frame every
//       40 ms and times each acknowledgement: median, 90th percentile, maximum.
//
// CORES is a taskset list ("2,3"); the presenters, X servers and this program run on the other cores.
// ORVANE_BENCH_FPS=30 or 60 runs the presenters at that rate instead of 25; the environment reaches the presenters,
// so ORVANE_X11_NO_DAMAGE=1 measures them grabbing on every tick.

#include "bench/CountingRelay.h"
#include "bench/RfbMeter.h"
#include "bench/RootWindow.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "tests/support/PhotoPicture.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;
// Size of the Xvfb screens on both sides and of the picture painted on them, so a presenter shown
// alone on the station maps one to one.
constexpr int kW = 1920, kH = 1080;
// Height of one text line in pixels: 1080 / 18 gives 60 visible lines, and scrolling by one
// picture moves the content by exactly 18 rows.
constexpr int kLine = 18;
constexpr double kPaintRate = 40;

// Blocks on each presenter's screen: a counter that changes with every painted picture, and the marker.
constexpr int kCounterX = 32, kCounterY = 940, kCounterW = 128, kCounterH = 96;
// The marker spans columns 1600 to 1759 and rows 680 to 839, clear of the counter in columns 32 to
// 159 and rows 940 to 1035, so neither block can disturb the reading of the other.
constexpr int kMarkerX = 1600, kMarkerY = 680, kMarkerSize = 160;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value because it sorts, so callers keep their samples in order of arrival.
// Returns the nearest sample without interpolating. An empty input gives NaN, which is printed as
// such rather than as a latency of zero.
double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // For ten samples p = 0.5 gives 0.5 * 9 + 0.5 = 5, the sixth smallest, p = 0.9 gives 8.6, cut
    // to index 8, and p = 1 gives index 9, the largest.
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Colours far apart even after the codec's 5-6-5 reduction and smoothing.
uint32_t Palette(unsigned i) {
    static const uint32_t colours[] = {0xE01010, 0x10C010, 0x1010E0, 0xE0E010, 0x10E0E0, 0xE010E0,
                                       0x808080, 0xF08000, 0x0080F0, 0x80F000, 0x8000F0, 0xF00080};
    // The index wraps after 12 colours. Callers step by 5 or 7, neither of which shares a factor
    // with 12, so successive changes differ and all 12 colours are used before one returns.
    return colours[i % (sizeof colours / sizeof colours[0])];
}

// Compares the three colour bytes one by one and ignores the top byte. Any two palette colours are
// at least 96 apart in some channel, so the default tolerance of 40 absorbs coding and scaling
// errors without taking one entry for another.
bool Near(uint32_t a, uint32_t b, int tolerance = 40) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance)
            return false;
    return true;
}

// The terminal: lines of text, black on white, taller than the screen so that it scrolls.
QImage RenderTerminal(int lines) {
    QImage img(kW, lines * kLine, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(Qt::black);
    std::mt19937 rng(5);
    const char* words[] = {"make",
                           "[ 42%]",
                           "Building",
                           "CXX",
                           "object",
                           "common/codec/ScreenDecoder.cpp.o",
                           "-O2",
                           "warning:",
                           "unused",
                           "variable",
                           "Linking",
                           "libxcb",
                           "/usr/include",
                           "ok",
                           "PASSED",
                           "0x7ffd",
                           "std::vector<uint8_t>",
                           "ctest",
                           "--output-on-failure"};
    for (int l = 0; l < lines; ++l) {
        std::string text = std::to_string(l) + "  ";
        const int n = 3 + int(rng() % 14);
        for (int k = 0; k < n; ++k)
            text += std::string(words[rng() % (sizeof words / sizeof words[0])]) + " ";
        p.drawText(8, l * kLine + 14, QString::fromStdString(text));
    }
    return img;
}

// One presenter's screen, drawn by this program: a scrolling (or still) terminal with the two blocks.
class PresenterScreen {
public:
    PresenterScreen(const std::string& display, const QImage& terminal) : m_terminal(terminal) {
        m_c = xcb_connect(display.c_str(), nullptr);
        // xcb_connect hands back a connection object even when it fails, so the error has to be
        // asked for. On failure m_ok stays false and the destructor still releases the object.
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = s->root;
        m_gc = xcb_generate_id(m_c);
        // The values must follow the order of the mask bits, subwindow mode before graphics
        // exposures. Including inferiors lets drawing on the root window show through any child
        // windows that cover it.
        const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
        xcb_create_gc(m_c, m_gc, m_root, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
        // The server states its limit in units of four bytes. The 64 bytes taken off leave room
        // for the request's own header.
        const size_t maxBytes = size_t(xcb_get_maximum_request_length(m_c)) * 4 - 64;
        // Whole rows per request, capped at 4 MiB: 4194304 / 7680 gives 546 rows, so a full
        // picture goes out in two requests when the server allows that much. The lower bound of 1
        // keeps the loop in Put advancing.
        m_rowsPerRequest = int(std::max<size_t>(1, std::min<size_t>(maxBytes, 4u << 20) / (kW * 4)));
        m_frame = QImage(kW, kH, QImage::Format_RGB32);
        m_ok = true;
    }
    ~PresenterScreen() {
        if (m_c)
            xcb_disconnect(m_c);
    }
    bool ok() const { return m_ok; }

    // Paints picture number n: the terminal scrolled by n lines, the counter in colour n.
    void Paint(unsigned n, bool scroll) {
        std::lock_guard<std::mutex> g(m_lock);
        const int offset = scroll ? int(n % unsigned(m_terminal.height() / kLine - kH / kLine - 1)) * kLine : 0;
        for (int y = 0; y < kH; ++y)
            std::memcpy(m_frame.scanLine(y), m_terminal.constScanLine(y + offset), size_t(kW) * 4);
        Fill(kCounterX, kCounterY, kCounterW, kCounterH, Palette(n * 5));
        Fill(kMarkerX, kMarkerY, kMarkerSize, kMarkerSize, m_marker);
        Put(0, 0, kW, kH);
    }
    // Picture n of a playing video: the window at `window` shows `movie` from column `shift` on, the counter
    // colour n; only those two go to the server, the terminal around them stays as the last Paint left it.
    void PaintVideo(unsigned n, const QImage& movie, int shift, const QRect& window) {
        std::lock_guard<std::mutex> g(m_lock);
        for (int y = 0; y < window.height(); ++y)
            std::memcpy(m_frame.scanLine(window.y() + y) + window.x() * 4, movie.constScanLine(y) + shift * 4,
                        size_t(window.width()) * 4);
        Fill(kCounterX, kCounterY, kCounterW, kCounterH, Palette(n * 5));
        Put(window.x(), window.y(), window.width(), window.height());
        Put(kCounterX, kCounterY, kCounterW, kCounterH);
    }
    // What the screen shows now, as painted.
    QImage Painted() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_frame.copy();
    }
    // The marker (or the whole screen) takes a colour; returns when the server has drawn it.
    Clock::time_point SetMarker(uint32_t colour, bool wholeScreen) {
        std::lock_guard<std::mutex> g(m_lock);
        m_marker = colour;
        if (wholeScreen) {
            m_frame.fill(QColor::fromRgb(colour));
            Put(0, 0, kW, kH);
        } else {
            Fill(kMarkerX, kMarkerY, kMarkerSize, kMarkerSize, colour);
            Put(kMarkerX, kMarkerY, kMarkerSize, kMarkerSize);
        }
        return Clock::now();
    }

private:
    void Fill(int x0, int y0, int w, int h, uint32_t rgb) {
        for (int y = y0; y < y0 + h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(m_frame.scanLine(y));
            std::fill(row + x0, row + x0 + w, rgb);
        }
    }
    // Sends a rectangle of the frame in strips of at most m_rowsPerRequest rows and returns once
    // the server has processed them. Callers hold m_lock.
    void Put(int x, int y, int w, int h) {
        std::vector<uint32_t> part;
        for (int row = y; row < y + h; row += m_rowsPerRequest) {
            const int rows = std::min(m_rowsPerRequest, y + h - row);
            // Each strip is packed without gaps, because the image data of the request has rows of
            // exactly w pixels while the frame's rows are always 1920 wide.
            part.resize(size_t(w) * size_t(rows));
            for (int r = 0; r < rows; ++r)
                std::memcpy(&part[size_t(r) * size_t(w)], m_frame.constScanLine(row + r) + x * 4, size_t(w) * 4);
            xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, m_gc, uint16_t(w), uint16_t(rows), int16_t(x),
                          int16_t(row), 0, 24, uint32_t(part.size() * 4), reinterpret_cast<uint8_t*>(part.data()));
        }
        // The focus itself is of no interest. A server handles one client's requests in order, so
        // the arrival of this reply shows that the images before it have been drawn.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // Only a reference: the terminal is shared by all presenters and must outlive them. The
    // callers declare it before the presenters for that reason.
    const QImage& m_terminal;
    QImage m_frame;
    std::mutex m_lock;
    // White like the terminal's background, so the marker stays invisible until its first change.
    uint32_t m_marker = 0xFFFFFF;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_gcontext_t m_gc = 0;
    int m_rowsPerRequest = 1;
    bool m_ok = false;
};

// Where a presenter's point lands on the station's screen: the quarter (or half, or whole screen) of its slot,
// scaled by the width (both stations show 1920 columns over the area's width).
struct Area {
    int left, top, width, height;
    std::pair<int, int> Map(int x, int y) const { return {left + x * width / kW, top + y * height / kH}; }
};
// Must agree with the station's own layout, as the watcher reads its pixels from these places. Two
// presenters sit side by side in the upper half; with more, slots 0 to 3 fill the quarters row by
// row.
Area AreaOf(int slot, int count) {
    if (count == 1)
        return {0, 0, kW, kH};
    if (count == 2)
        return {slot * kW / 2, 0, kW / 2, kH};
    return {(slot % 2) * kW / 2, (slot / 2) * kH / 2, kW / 2, kH / 2};
}

// CPU time of every thread of a process, by thread name (ticks summed over threads of the same name).
std::map<std::string, double> ThreadCpuSeconds(pid_t pid) {
    std::map<std::string, double> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::string list;
    RunCommand("ls " + dir + " 2>/dev/null", &list);
    std::istringstream tids(list);
    std::string tid;
    const double hz = double(sysconf(_SC_CLK_TCK));
    while (tids >> tid) {
        std::ifstream stat(dir + "/" + tid + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // A thread name may itself contain spaces or parentheses, so it is taken from the first
        // opening to the last closing one.
        const size_t open = s.find('('), close = s.rfind(')');
        // A thread can end between the listing and this read. Its file then yields nothing and the
        // thread is skipped.
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string name = s.substr(open + 1, close - open - 1);
        // Starts after the closing parenthesis and a space, so f[0] is the third field of the stat
        // line, the state. Fields 14 and 15, user and system time, are therefore f[11] and f[12].
        std::istringstream rest(s.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field)
            f.push_back(field);
        if (f.size() < 13)
            continue;
        out[name] += (std::stod(f[11]) + std::stod(f[12])) / hz; // utime, stime
    }
    return out;
}

struct StationUnderTest {
    TempDir dir;
    std::unique_ptr<XvfbServer> x;
    ChildProcess process;
    // Chosen on construction, so the presenters' relays can be pointed at it once Start has
    // succeeded.
    int port = FreeTcpPort();
    std::string statistics;

    bool Start(const std::string& cores) {
        x = std::make_unique<XvfbServer>(kW, kH);
        if (!x->ok())
            return false;
        const std::string config = dir.file("config"), runtime = dir.file("run");
        mkdir(config.c_str(), 0700);
        mkdir(runtime.c_str(), 0700);
        statistics = dir.file("statistics");
        process = ChildProcess({"taskset", "-c", cores, BinPath("OrvaneStation"), "--port", std::to_string(port),
                                "--discovery-port", std::to_string(FreeUdpPort())},
                               {"DISPLAY=" + x->display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + config,
                                "XDG_CONFIG_DIRS=" + config + "-xdg", "XDG_RUNTIME_DIR=" + runtime,
                                "ORVANE_STATION_STATISTICS=" + statistics});
        return PollFor(
                   [&] {
                       WirePeer knock;
                       return !process.running() || knock.Connect(port);
                   },
                   10000) &&
               process.running();
    }
    // The last line of the statistics file for each slot: decoded, shown, queued.
    std::map<int, std::map<std::string, double>> Counters() {
        std::map<int, std::map<std::string, double>> out;
        std::ifstream in(statistics);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string stamp, word;
            int slot = -1;
            f >> stamp >> word;
            if (word != "slot")
                continue;
            f >> slot;
            std::string key;
            double value;
            while (f >> key >> value)
                out[slot][key] = value;
        }
        return out;
    }
};

// The load's presenters speak TLS (else --plain, for the counting relay).
bool g_tls = false;
// The presenters' frame rate: ORVANE_BENCH_FPS (25, 30 or 60), 25 without it.
std::string PresenterFps() {
    const char* fps = std::getenv("ORVANE_BENCH_FPS");
    return fps && *fps ? fps : "25";
}

struct Presenter {
    TempDir dir;
    std::unique_ptr<XvfbServer> x;
    std::unique_ptr<PresenterScreen> screen;
    std::unique_ptr<CountingRelay> relay;
    ChildProcess process;

    bool Start(int stationPort, const std::string& cores, const QImage& terminal) {
        x = std::make_unique<XvfbServer>(kW, kH);
        if (!x->ok())
            return false;
        screen = std::make_unique<PresenterScreen>(x->display(), terminal);
        relay = std::make_unique<CountingRelay>(stationPort);
        if (!screen->ok() || !relay->ok())
            return false;
        screen->Paint(0, false);
        const std::string home = dir.file("home"), runtime = home + "/run";
        mkdir(home.c_str(), 0700);
        mkdir(runtime.c_str(), 0700);
        std::vector<std::string> argv = {"taskset",
                                         "-c",
                                         cores,
                                         BinPath("OrvanePresenter"),
                                         "--server",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(relay->Port()),
                                         "--discovery-port",
                                         std::to_string(FreeUdpPort()),
                                         "--fps",
                                         PresenterFps(),
                                         "--cpu",
                                         "100",
                                         "--connect"};
        if (!g_tls)
            argv.push_back("--plain");
        process = ChildProcess(argv, {"DISPLAY=" + x->display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                      "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + runtime});
        return true;
    }
};

// Gives the cores the station does not use, so that the load generators do not compete with it:
// "2,3" on eight cores gives "0,1,4,5,6,7". Expects single core numbers below 256 separated by
// commas.
std::string OtherCores(const std::string& stationCores) {
    std::vector<bool> taken(256, false);
    std::istringstream in(stationCores);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            taken[size_t(std::stoi(part))] = true;
    std::string out;
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned c = 0; c < n; ++c)
        if (!taken[c])
            out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// Waits until every presenter's counter shows on the station.
bool AllShown(RootWindow& station, int count, unsigned colourIndex) {
    return PollFor(
        [&] {
            for (int i = 0; i < count; ++i) {
                // Looks at the centre of the block, away from edges that scaling and lossy coding
                // blend with the text around it.
                const auto [x, y] = AreaOf(i, count).Map(kCounterX + kCounterW / 2, kCounterY + kCounterH / 2);
                if (!Near(station.Pixel(x, y), Palette(colourIndex)))
                    return false;
            }
            return true;
        },
        60000);
}

int RunLoad(int count, int seconds, const std::string& cores) {
    const std::string others = OtherCores(cores);
    const QImage terminal = RenderTerminal(400);
    StationUnderTest station;
    if (!station.Start(cores)) {
        std::fprintf(stderr, "station did not start\n");
        return 1;
    }
    std::deque<Presenter> presenters{size_t(count)};
    for (int i = 0; i < count; ++i) {
        if (!presenters[size_t(i)].Start(station.port, others, terminal)) {
            std::fprintf(stderr, "presenter %d did not start\n", i);
            return 1;
        }
        // Admitted in order, so presenter i has slot i.
        PollFor(
            [&] { return presenters[size_t(i)].relay->Frames() > 0 || presenters[size_t(i)].relay->Bytes() > 200000; },
            20000);
    }
    RootWindow screen(station.x->display());
    if (!AllShown(screen, count, 0)) {
        std::fprintf(stderr, "not every presenter is shown\n");
        return 1;
    }

    std::atomic<bool> running{true};
    std::atomic<unsigned> painted{0};
    std::vector<std::thread> painters;
    for (int i = 0; i < count; ++i)
        painters.emplace_back([&, i] {
            auto next = Clock::now();
            for (unsigned n = 1; running; ++n) {
                presenters[size_t(i)].screen->Paint(n, true);
                if (i == 0)
                    painted = n;
                next += std::chrono::microseconds(int64_t(1e6 / kPaintRate));
                std::this_thread::sleep_until(next);
            }
        });

    // Markers at random times; the watcher counts counter changes and times the markers.
    struct Watch {
        std::mutex lock;
        uint32_t markerColour = 0;
        Clock::time_point markerSet{};
        bool pending = false;
        unsigned markerIndex = 0;
        uint32_t lastCounter = 0;
        uint64_t counterChanges = 0;
        std::vector<double> latencies;
    };
    std::deque<Watch> watch{size_t(count)};
    std::vector<std::thread> markers;
    for (int i = 0; i < count; ++i)
        markers.emplace_back([&, i] {
            std::mt19937 rng(unsigned(100 + i));
            std::exponential_distribution<double> gap(1.0 / 300.0);
            while (running) {
                std::this_thread::sleep_for(std::chrono::microseconds(int64_t((150 + gap(rng)) * 1000)));
                Watch& w = watch[size_t(i)];
                unsigned index;
                {
                    std::lock_guard<std::mutex> g(w.lock);
                    if (w.pending)
                        continue; // the last change has not shown yet
                    index = ++w.markerIndex;
                }
                const Clock::time_point at = presenters[size_t(i)].screen->SetMarker(Palette(index * 7 + 3), false);
                std::lock_guard<std::mutex> g(w.lock);
                w.markerColour = Palette(index * 7 + 3);
                w.markerSet = at;
                w.pending = true;
            }
        });
    std::thread watcher([&] {
        while (running) {
            for (int i = 0; i < count; ++i) {
                const Area a = AreaOf(i, count);
                const auto [cx, cy] = a.Map(kCounterX + kCounterW / 2, kCounterY + kCounterH / 2);
                const auto [mx, my] = a.Map(kMarkerX + kMarkerSize / 2, kMarkerY + kMarkerSize / 2);
                const uint32_t counter = screen.Pixel(cx, cy);
                const uint32_t marker = screen.Pixel(mx, my);
                const Clock::time_point now = Clock::now();
                Watch& w = watch[size_t(i)];
                std::lock_guard<std::mutex> g(w.lock);
                if (!Near(counter, w.lastCounter, 20)) {
                    w.lastCounter = counter;
                    ++w.counterChanges;
                }
                if (w.pending && Near(marker, w.markerColour)) {
                    w.latencies.push_back(Ms(now - w.markerSet));
                    w.pending = false;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    // Warm-up, then the measured stretch.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto snapshot = [&] {
        struct Snap {
            Clock::time_point at;
            std::vector<uint64_t> sent, bytes, shown, latencyCount, wire;
            std::map<int, std::map<std::string, double>> counters;
            std::map<std::string, double> cpu;
        } s;
        s.at = Clock::now();
        for (int i = 0; i < count; ++i) {
            s.sent.push_back(presenters[size_t(i)].relay->Frames());
            s.wire.push_back(presenters[size_t(i)].relay->Bytes());
            s.bytes.push_back(presenters[size_t(i)].relay->Bytes());
            std::lock_guard<std::mutex> g(watch[size_t(i)].lock);
            s.shown.push_back(watch[size_t(i)].counterChanges);
            s.latencyCount.push_back(watch[size_t(i)].latencies.size());
        }
        s.counters = station.Counters();
        s.cpu = ThreadCpuSeconds(station.process.pid());
        return s;
    };
    const auto first = snapshot();
    const long rssFirst = ProcessRssKb(station.process.pid());
    long rssPeak = rssFirst;
    std::vector<double> queueSamples;
    int cutOff = 0;
    const auto end = first.at + std::chrono::seconds(seconds);
    std::string rssEveryMinute;
    for (int second = 1; Clock::now() < end && station.process.running(); ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rss = ProcessRssKb(station.process.pid());
        rssPeak = std::max(rssPeak, rss);
        if (second % 60 == 0)
            rssEveryMinute += " " + std::to_string(rss / 1024);
        for (auto& [slot, c] : station.Counters())
            if (c.count("queued"))
                queueSamples.push_back(c["queued"]);
    }
    const auto last = snapshot();
    const long rssLast = ProcessRssKb(station.process.pid());
    // Over TLS the relay never reads messages, so it cannot tell a cut-off stream; frames shown say it there.
    for (int i = 0; i < count && !g_tls; ++i)
        cutOff += presenters[size_t(i)].relay->Lost() ? 1 : 0;
    running = false;
    for (auto& t : painters)
        t.join();
    for (auto& t : markers)
        t.join();
    watcher.join();

    const double span = std::chrono::duration<double>(last.at - first.at).count();
    std::printf("| presenter | sent /s | decoded /s | shown /s | wire kB/s | latency median ms | latency p90 ms | "
                "changes timed |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    double wireAll = 0;
    for (int i = 0; i < count; ++i) {
        const double sent = double(last.sent[size_t(i)] - first.sent[size_t(i)]) / span;
        const double shown = double(last.shown[size_t(i)] - first.shown[size_t(i)]) / span;
        std::string decoded = "-";
        if (last.counters.count(i) && first.counters.count(i)) {
            char b[32];
            std::snprintf(b, sizeof b, "%.1f",
                          (last.counters.at(i).at("decoded") - first.counters.at(i).at("decoded")) / span);
            decoded = b;
        }
        std::vector<double> lat(watch[size_t(i)].latencies.begin() + long(first.latencyCount[size_t(i)]),
                                watch[size_t(i)].latencies.end());
        const double wire = double(last.wire[size_t(i)] - first.wire[size_t(i)]) / span / 1000;
        wireAll += wire;
        std::printf("| %d | %.1f | %s | %.1f | %.0f | %.0f | %.0f | %zu |\n", i + 1, sent, decoded.c_str(), shown, wire,
                    Percentile(lat, 0.5), Percentile(lat, 0.9), lat.size());
    }
    std::printf("\nlink, Mbit/s per presenter:");
    for (int i = 0; i < count; ++i)
        std::printf(" %.2f", double(last.bytes[size_t(i)] - first.bytes[size_t(i)]) * 8 / span / 1e6);
    std::printf("\nstation: RSS %ld / %ld / %ld MB (start / peak / end), %s, presenters cut off: %s\n", rssFirst / 1024,
                rssPeak / 1024, rssLast / 1024, station.process.running() ? "running" : "GONE",
                g_tls ? "not seen over TLS" : std::to_string(cutOff).c_str());
    if (!rssEveryMinute.empty())
        std::printf("station RSS every minute, MB:%s\n", rssEveryMinute.c_str());
    if (!queueSamples.empty())
        std::printf("frame queue per channel: median %.0f, max %.0f frames\n", Percentile(queueSamples, 0.5),
                    Percentile(queueSamples, 1.0));
    std::printf("station CPU per thread (%% of one core):");
    double total = 0;
    for (auto& [name, secs] : last.cpu) {
        const double before = first.cpu.count(name) ? first.cpu.at(name) : 0;
        const double pct = (secs - before) / span * 100;
        total += pct;
        if (pct >= 0.5)
            std::printf(" %s %.0f;", name.c_str(), pct);
    }
    std::printf(" total %.0f\n", total);
    uint64_t shownAll = 0;
    for (int i = 0; i < count; ++i)
        shownAll += last.shown[size_t(i)] - first.shown[size_t(i)];
    if (shownAll)
        std::printf(
            "transport %s: station CPU per frame shown %.2f ms, wire %.0f kB/s in all, %.2f kB per frame shown\n",
            g_tls ? "TLS" : "plain", total / 100 * span / double(shownAll) * 1000, wireAll,
            wireAll * span / double(shownAll));
    return 0;
}

// The whole root window of an X display, 32-bit pixels, read in strips.
QImage ReadScreen(const std::string& display) {
    QImage out(kW, kH, QImage::Format_RGB32);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return {};
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (int y = 0; y < kH; y += 64) {
        const int rows = std::min(64, kH - y);
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, int16_t(y), kW, uint16_t(rows), ~0u), nullptr);
        if (!r || xcb_get_image_data_length(r) < kW * rows * 4) {
            std::free(r);
            xcb_disconnect(c);
            return {};
        }
        for (int i = 0; i < rows; ++i)
            std::memcpy(out.scanLine(y + i), xcb_get_image_data(r) + size_t(i) * kW * 4, size_t(kW) * 4);
        std::free(r);
    }
    xcb_disconnect(c);
    return out;
}

double RegionPsnr(const QImage& a, const QImage& b, const QRect& r, int bShift) {
    double sum = 0;
    for (int y = 0; y < r.height(); ++y) {
        const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(r.y() + y)) + r.x();
        const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y)) + bShift;
        for (int x = 0; x < r.width(); ++x)
            for (int sh : {0, 8, 16}) {
                const int d = int((pa[x] >> sh) & 0xFF) - int((pb[x] >> sh) & 0xFF);
                sum += double(d) * d;
            }
    }
    const double mse = sum / (3.0 * r.width() * r.height());
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// One presenter whose screen plays a video (a panning photograph, 1280 x 720, 25 pictures a second) in a window
// over a still terminal, for SECONDS. Frames sent and shown a second, bits a second on the link, the presenter's
// and the station's CPU; then five times the station's screen is read: the PSNR of the video window against the
// nearest of the pictures painted just before, and the pixels outside it (the counter aside) that differ from
// the terminal painted by more than RGB 5-6-5 coding moves them. ORVANE_NO_VIDEO_REGIONS=1 measures the presenter
// without video regions.
// The video window: 1280 x 720 over the terminal, or with ORVANE_BENCH_VIDEO=full the whole 1920 x 1080 screen.
const QRect kVideoWindow = std::getenv("ORVANE_BENCH_VIDEO") && std::string(std::getenv("ORVANE_BENCH_VIDEO")) == "full"
                               ? QRect(0, 0, kW, kH)
                               : QRect(320, 180, 1280, 720);
constexpr int kShiftPerPicture = 6, kVideoPictures = 25;

// The video: a photograph wider than the window by what 200 pictures pan across.
QImage RenderMovie() {
    QImage movie(kVideoWindow.width() + 1200, kVideoWindow.height(), QImage::Format_RGB32);
    CTPImage photo;
    photo.Create(uint32_t(movie.width()), uint32_t(movie.height()));
    testsupport::RenderPhoto(photo, 11);
    for (int y = 0; y < movie.height(); ++y)
        std::memcpy(movie.scanLine(y), photo.GetBuffer(0, y), size_t(movie.width()) * 4);
    return movie;
}

double ProcessCpuSeconds(pid_t pid) {
    double total = 0;
    for (auto& [name, secs] : ThreadCpuSeconds(pid))
        total += secs;
    return total;
}

int RunVideo(int seconds, const std::string& cores) {
    const QRect window = kVideoWindow;
    constexpr int kPictures = kVideoPictures;
    const QImage terminal = RenderTerminal(400);
    const QImage movie = RenderMovie();
    StationUnderTest station;
    Presenter presenter;
    if (!station.Start(cores) || !presenter.Start(station.port, OtherCores(cores), terminal)) {
        std::fprintf(stderr, "station or presenter did not start\n");
        return 1;
    }
    PollFor([&] { return presenter.relay->Frames() > 0; }, 20000);
    RootWindow screen(station.x->display());
    if (!AllShown(screen, 1, 0)) {
        std::fprintf(stderr, "the presenter is not shown\n");
        return 1;
    }
    std::atomic<bool> running{true};
    std::atomic<unsigned> painted{0};
    std::thread painter([&] {
        auto next = Clock::now();
        for (unsigned n = 1; running; ++n) {
            presenter.screen->PaintVideo(n, movie, int(n * kShiftPerPicture % 1200), window);
            painted = n;
            next += std::chrono::microseconds(1000000 / kPictures);
            std::this_thread::sleep_until(next);
        }
    });
    std::atomic<uint64_t> shown{0};
    std::thread watcher([&] {
        uint32_t last = 0;
        while (running) {
            const uint32_t counter = screen.Pixel(kCounterX + kCounterW / 2, kCounterY + kCounterH / 2);
            if (!Near(counter, last, 20)) {
                last = counter;
                ++shown;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto cpu = [](pid_t pid) {
        double total = 0;
        for (auto& [name, secs] : ThreadCpuSeconds(pid))
            total += secs;
        return total;
    };
    const auto t0 = Clock::now();
    const uint64_t frames0 = presenter.relay->Frames(), bytes0 = presenter.relay->Bytes(), shown0 = shown;
    const double pcpu0 = cpu(presenter.process.pid()), scpu0 = cpu(station.process.pid());
    std::vector<double> psnrs;
    std::vector<double> wrongOutside;
    const QImage paintedScreen = presenter.screen->Painted();
    for (int sample = 0; sample < 5; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / 6));
        const unsigned at = painted;
        const QImage seen = ReadScreen(station.x->display());
        if (seen.isNull())
            continue;
        double best = 0;
        for (unsigned back = 0; back < 12 && back < at; ++back)
            best = std::max(best, RegionPsnr(seen, movie, window, int((at - back) * kShiftPerPicture % 1200)));
        psnrs.push_back(best);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool skip = window.contains(x, y) || (x >= kCounterX && x < kCounterX + kCounterW &&
                                                            y >= kCounterY && y < kCounterY + kCounterH);
                // The presenter codes RGB 5-6-5 pixels: a channel may move by up to 7 and still be the colour sent.
                if (!skip && !Near(seen.pixel(x, y), paintedScreen.pixel(x, y), 7))
                    ++wrong;
            }
        wrongOutside.push_back(wrong);
    }
    const auto t1 = Clock::now();
    const double span = std::chrono::duration<double>(t1 - t0).count();
    const double pcpu = (cpu(presenter.process.pid()) - pcpu0) / span * 100;
    const double scpu = (cpu(station.process.pid()) - scpu0) / span * 100;
    const double sent = double(presenter.relay->Frames() - frames0) / span;
    const double mbits = double(presenter.relay->Bytes() - bytes0) * 8 / span / 1e6;
    const double shownRate = double(shown - shown0) / span;
    running = false;
    painter.join();
    watcher.join();
    std::printf("| regions | sent /s | shown /s | Mbit/s | presenter CPU %% | station CPU %% | video PSNR dB (median, "
                "min) | pixels differing outside (max of 5) |\n|---|---|---|---|---|---|---|---|\n");
    std::printf("| %s | %.1f | %.1f | %.2f | %.0f | %.0f | %.1f, %.1f | %.0f |\n",
                std::getenv("ORVANE_NO_VIDEO_REGIONS") ? "off" : "on", sent, shownRate, mbits, pcpu, scpu,
                Percentile(psnrs, 0.5), Percentile(psnrs, 0), Percentile(wrongOutside, 1));
    return 0;
}

// One presenter on a still terminal for SECONDS: frames sent a second, bits a second, the presenter's and the
// station's CPU (ORVANE_X11_NO_DAMAGE=1: the presenter grabbing every tick).
int RunStill(int seconds, const std::string& cores) {
    const QImage terminal = RenderTerminal(400);
    StationUnderTest station;
    Presenter presenter;
    if (!station.Start(cores) || !presenter.Start(station.port, OtherCores(cores), terminal)) {
        std::fprintf(stderr, "station or presenter did not start\n");
        return 1;
    }
    PollFor([&] { return presenter.relay->Frames() > 0; }, 20000);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto t0 = Clock::now();
    const uint64_t frames0 = presenter.relay->Frames(), bytes0 = presenter.relay->Bytes();
    const double p0 = ProcessCpuSeconds(presenter.process.pid()), s0 = ProcessCpuSeconds(station.process.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("still screen, %s: %.2f frames/s, %.1f kbit/s, presenter CPU %.2f %%, station CPU %.2f %%\n",
                std::getenv("ORVANE_X11_NO_DAMAGE") ? "grab every tick" : "capture on change",
                double(presenter.relay->Frames() - frames0) / span,
                double(presenter.relay->Bytes() - bytes0) * 8 / span / 1e3,
                (ProcessCpuSeconds(presenter.process.pid()) - p0) / span * 100,
                (ProcessCpuSeconds(station.process.pid()) - s0) / span * 100);
    return 0;
}

// The same screen as RunVideo's presenter, without Orvane: x11vnc (ZRLE, then Tight JPEG) with a viewer that
// skips what it gets, then ffmpeg x11grab + x264 ultrafast zerolatency; updates or frames a second, Mbit/s, the
// server's CPU. As anchors only.
int RunVideoAnchors(int seconds, const std::string& cores) {
    const QImage terminal = RenderTerminal(400);
    const QImage movie = RenderMovie();
    XvfbServer x(kW, kH);
    PresenterScreen screen(x.display(), terminal);
    if (!x.ok() || !screen.ok())
        return 1;
    screen.Paint(0, false);
    std::atomic<bool> running{true};
    std::thread painter([&] {
        auto next = Clock::now();
        for (unsigned n = 1; running; ++n) {
            screen.PaintVideo(n, movie, int(n * kShiftPerPicture % 1200), kVideoWindow);
            next += std::chrono::microseconds(1000000 / kVideoPictures);
            std::this_thread::sleep_until(next);
        }
    });
    std::printf("| anchor | updates or frames /s | Mbit/s | server CPU %% |\n|---|---|---|---|\n");
    {
        TempDir dir;
        const int port = FreeTcpPort();
        ChildProcess server({"taskset", "-c", cores, "/bin/sh", "-c",
                             "exec \"$0\" \"$@\" >>'" + dir.file("x11vnc.log") + "' 2>&1", "x11vnc", "-display",
                             x.display(), "-rfbport", std::to_string(port), "-localhost", "-noipv6", "-nopw",
                             "-forever", "-shared", "-norc", "-nolookup", "-quiet"},
                            {"HOME=" + dir.path()});
        const std::vector<std::pair<const char*, std::vector<int32_t>>> lists = {
            {"x11vnc ZRLE", {RfbMeter::kZrle, RfbMeter::kCopyRect, RfbMeter::kRaw}},
            {"x11vnc Tight JPEG q9", {RfbMeter::kTight, RfbMeter::kJpegQuality9, RfbMeter::kCopyRect, RfbMeter::kRaw}}};
        for (const auto& [name, encodings] : lists) {
            std::unique_ptr<RfbMeter> meter;
            bool connected = false;
            for (int i = 0; i < 75 && !connected && server.running(); ++i) {
                meter = std::make_unique<RfbMeter>();
                connected = meter->Connect(port, encodings);
                if (!connected)
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            RfbMeter::Figures warm, f;
            if (!connected || !meter->Measure(2, 0, warm)) {
                std::printf("| %s | did not run | | |\n", name);
                continue;
            }
            const double cpu0 = ProcessCpuSeconds(server.pid());
            if (!meter->Measure(0, seconds, f))
                continue;
            const double cpu = (ProcessCpuSeconds(server.pid()) - cpu0) / f.seconds * 100;
            std::printf("| %s | %.1f | %.2f | %.0f |\n", name, double(f.updates) / f.seconds,
                        double(f.bytes) * 8 / f.seconds / 1e6, cpu);
        }
    }
    {
        TempDir dir;
        const std::string out = dir.file("x264.h264");
        ChildProcess ffmpeg(
            {"taskset",     "-c",        cores,      "ffmpeg",    "-hide_banner", "-nostdin",
             "-loglevel",   "error",     "-f",       "x11grab",   "-framerate",   "25",
             "-video_size", "1920x1080", "-i",       x.display(), "-t",           std::to_string(seconds + 2),
             "-c:v",        "libx264",   "-preset",  "ultrafast", "-tune",        "zerolatency",
             "-crf",        "23",        "-threads", "1",         "-y",           out});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpu0 = ProcessCpuSeconds(ffmpeg.pid());
        const auto t0 = Clock::now();
        struct stat st0 {};
        stat(out.c_str(), &st0);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        struct stat st1 {};
        stat(out.c_str(), &st1);
        const double span = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = (ProcessCpuSeconds(ffmpeg.pid()) - cpu0) / span * 100;
        PollFor([&] { return !ffmpeg.running(); }, 10000);
        std::string frames;
        RunCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                out + "' 2>/dev/null",
            &frames);
        std::printf("| ffmpeg x11grab + x264 ultrafast zerolatency crf 23 | %.1f (of the whole run) | %.2f | %.0f |\n",
                    std::atof(frames.c_str()) / double(seconds + 2), double(st1.st_size - st0.st_size) * 8 / span / 1e6,
                    cpu);
    }
    running = false;
    painter.join();
    return 0;
}

int RunLatency(bool whole, int changes, const std::string& cores) {
    const std::string others = OtherCores(cores);
    // 80 lines suffice because this terminal never scrolls: only the first 60 are seen.
    const QImage terminal = RenderTerminal(80);
    StationUnderTest station;
    if (!station.Start(cores))
        return 1;
    Presenter p;
    if (!p.Start(station.port, others, terminal))
        return 1;
    RootWindow screen(station.x->display());
    if (!AllShown(screen, 1, 0)) {
        std::fprintf(stderr, "the presenter is not shown\n");
        return 1;
    }
    std::mt19937 rng(11);
    std::exponential_distribution<double> gap(1.0 / 250.0);
    std::vector<double> lat;
    // With a single presenter the marker's centre maps to itself, (1680, 760). It also serves the
    // full-screen change, which colours that point too.
    const auto [x, y] = AreaOf(0, 1).Map(kMarkerX + kMarkerSize / 2, kMarkerY + kMarkerSize / 2);
    for (int i = 0; i < changes; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t((150 + gap(rng)) * 1000)));
        // Successive changes are 7 entries apart, 1, 8, 3 and so on, so the old colour can never
        // pass for the new one.
        const uint32_t colour = Palette(unsigned(i) * 7 + 1);
        const Clock::time_point at = p.screen->SetMarker(colour, whole);
        const auto limit = at + std::chrono::seconds(3);
        // Polls about every 300 microseconds, which bounds the precision of the figures, and gives
        // up on a change after 3 seconds.
        while (!Near(screen.Pixel(x, y), colour) && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        // A change that was not seen in time adds no latency. It shows only in the count of
        // changes seen.
        if (Clock::now() < limit)
            lat.push_back(Ms(Clock::now() - at));
    }
    std::printf("%s change: median %.0f ms, p90 %.0f ms, min %.0f, max %.0f (%zu of %d seen)\n",
                whole ? "full-screen" : "small", Percentile(lat, 0.5), Percentile(lat, 0.9), Percentile(lat, 0),
                Percentile(lat, 1), lat.size(), changes);
    return 0;
}

// A legal key frame of w x h: two-colour blocks of one fine pattern, small on the wire (one message) and costly to
// decode (every pixel of the 256 MiB picture comes from a pattern bit).
std::vector<uint8_t> HeavyKeyFrame(int w, int h) {
    CTPImage img;
    // Create returns 0 on success. An empty result tells the caller that the picture could not be
    // made or encoded.
    if (img.Create(uint32_t(w), uint32_t(h)) != 0)
        return {};
    for (int y = 0; y < h; ++y) {
        // Squares of 2 x 2 pixels alternate like a chessboard: (2, 0) is light, (2, 2) is dark
        // again.
        CPixel* row = img.GetBuffer(0, y);
        for (int x = 0; x < w; ++x)
            row[x] = ((x >> 1) ^ (y >> 1)) & 1 ? CPixel{240, 240, 240, 0} : CPixel{16, 16, 16, 0};
    }
    scv2::ScreenEncoder encoder;
    scv2::EncoderParameters p;
    p.codingType = 6;
    p.quality = 95;
    p.keyFrame = 1;
    encoder.SetParameters(p);
    scv2::EncodedFrame f;
    if (!encoder.Encode(img, f))
        return {};
    return std::vector<uint8_t>(f.bytes.get(), f.bytes.get() + f.length);
}

std::vector<uint8_t> SmallKeyFrame() {
    CTPImage img;
    img.Create(320, 240);
    // The first two channels follow x and y; x wraps to 0 after 255, which puts one sharp edge
    // into an otherwise smooth picture.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            img.PutPixel(x, y, CPixel{uint8_t(x), uint8_t(y), 90, 0});
    scv2::ScreenEncoder encoder;
    scv2::EncoderParameters p;
    p.codingType = 6;
    p.keyFrame = 1;
    encoder.SetParameters(p);
    scv2::EncodedFrame f;
    encoder.Encode(img, f);
    return std::vector<uint8_t>(f.bytes.get(), f.bytes.get() + f.length);
}

int RunHostile(int seconds, const std::string& cores) {
    StationUnderTest station;
    if (!station.Start(cores))
        return 1;
    const std::vector<uint8_t> heavy = HeavyKeyFrame(8192, 8192);
    if (heavy.empty() || heavy.size() > 799000) {
        std::fprintf(stderr, "the 8192 x 8192 frame does not fit one message (%zu bytes)\n", heavy.size());
        return 1;
    }
    std::fprintf(stderr, "heavy frame: %zu bytes\n", heavy.size());
    const std::vector<uint8_t> small = SmallKeyFrame();

    // The honest peer comes first, so its picture is in the first area of every composition.
    WirePeer hostile, honest;
    if (!honest.Connect(station.port) || !honest.Handshake() || !hostile.Connect(station.port) ||
        !hostile.Handshake()) {
        std::fprintf(stderr, "no handshake\n");
        return 1;
    }
    std::atomic<bool> running{true};
    std::atomic<uint64_t> heavySent{0};
    std::thread flood([&] {
        // Keeps up to 12 frames unacknowledged, as the presenter's send window does.
        int outstanding = 0;
        while (running) {
            outstanding = int(heavySent.load()) - hostile.Acknowledgements();
            if (outstanding >= 12) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!hostile.Send(wire::kKeyFrame, heavy))
                break;
            ++heavySent;
        }
    });
    std::vector<double> ackMs;
    std::deque<Clock::time_point> sentAt;
    int acked = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() >= next && sentAt.size() < 12) {
            honest.Send(wire::kKeyFrame, small);
            sentAt.push_back(Clock::now());
            next += std::chrono::milliseconds(40);
        }
        const int now = honest.Acknowledgements();
        while (acked < now && !sentAt.empty()) {
            ackMs.push_back(Ms(Clock::now() - sentAt.front()));
            sentAt.pop_front();
            ++acked;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    running = false;
    hostile.Abort();
    flood.join();
    std::printf("honest acknowledgements while 8192 x 8192 frames arrive (%llu sent): median %.0f ms, p90 %.0f ms, "
                "max %.0f ms, over 1 s: %zu of %zu\n",
                (unsigned long long)heavySent.load(), Percentile(ackMs, 0.5), Percentile(ackMs, 0.9),
                Percentile(ackMs, 1),
                size_t(std::count_if(ackMs.begin(), ackMs.end(), [](double v) { return v > 1000; })), ackMs.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load" && argc >= 5) {
        g_tls = argc >= 6 && std::string(argv[5]) == "tls";
        return RunLoad(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    if (mode == "latency" && argc >= 5)
        return RunLatency(std::string(argv[2]) == "full", std::atoi(argv[3]), argv[4]);
    if (mode == "hostile" && argc >= 4)
        return RunHostile(std::atoi(argv[2]), argv[3]);
    if (mode == "video" && argc >= 4)
        return RunVideo(std::atoi(argv[2]), argv[3]);
    if (mode == "still" && argc >= 4)
        return RunStill(std::atoi(argv[2]), argv[3]);
    if (mode == "video-anchors" && argc >= 4)
        return RunVideoAnchors(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr,
                 "usage: %s load N SECONDS CORES [plain|tls] | latency small|full COUNT CORES | hostile SECONDS CORES "
                 "| video[-anchors] SECONDS CORES | still SECONDS CORES\n",
                 argv[0]);
    return 2;
}
