// The portal backend's PipeWire consumer against a real PipeWire daemon and session manager of the test's own
// (its own runtime folder): a video source made here on pw_stream sends known pictures, with and without damage
// regions and cursor metadata, and PipeWireScreenStream must deliver them to the capture, copy only what the damage
// covers, draw the cursor where the metadata puts it, and report the loss when the source goes away.

#include "common/capture/BandGrabber.h"
#include "common/capture/StreamCaptureSource.h"
#include "platform/portal/PipeWireScreenStream.h"
#include "tests/support/TestSupport.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::PollFor(done, int(limit.count()));
}

// pipewire and wireplumber in a runtime folder of their own.
class PipeWireDaemon {
public:
    PipeWireDaemon() {
        if (testsupport::RunCommand("command -v pipewire && command -v wireplumber && command -v dbus-daemon",
                                    nullptr) != 0) {
            m_problem = "pipewire, wireplumber or dbus-daemon is not installed";
            return;
        }
        m_runtime = m_dir.path() + "/run";
        ::mkdir(m_runtime.c_str(), 0700);
        // The session manager wants a session bus; this one is the test's alone.
        const std::string bus = m_runtime + "/bus";
        m_bus = testsupport::ChildProcess(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
        if (!WaitFor([&] { return ::access(bus.c_str(), F_OK) == 0; }, 10s)) {
            m_problem = "dbus-daemon did not make its socket";
            return;
        }
        const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
                                              "XDG_RUNTIME_DIR=" + m_runtime,
                                              "PIPEWIRE_RUNTIME_DIR=" + m_runtime,
                                              "HOME=" + m_dir.path(),
                                              "XDG_CONFIG_HOME=" + m_dir.path() + "/config",
                                              "XDG_STATE_HOME=" + m_dir.path() + "/state",
                                              "DISPLAY=",
                                              "WAYLAND_DISPLAY=",
                                              "PIPEWIRE_LOG_SYSTEMD=false"};
        m_pipewire = testsupport::ChildProcess({"pipewire"}, env);
        if (!WaitFor([&] { return ::access(Socket().c_str(), F_OK) == 0; }, 10s)) {
            m_problem = "pipewire did not make its socket";
            return;
        }
        m_wireplumber = testsupport::ChildProcess({"wireplumber"}, env);
        std::this_thread::sleep_for(300ms);
        if (!m_wireplumber.running())
            m_problem = "wireplumber did not keep running";
    }
    const std::string& Problem() const { return m_problem; }
    std::string Socket() const { return m_runtime + "/pipewire-0"; }
    const std::string& Runtime() const { return m_runtime; }

    // A connection to the daemon as the portal would hand one out.
    int Connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    testsupport::TempDir m_dir;
    std::string m_runtime;
    std::string m_problem;
    testsupport::ChildProcess m_bus;
    testsupport::ChildProcess m_pipewire;
    testsupport::ChildProcess m_wireplumber;
};

// A Video/Source node driving itself: each Send puts one picture (BGRx or RGBx) in the next buffer, with the damage
// rectangles given (none: no damage metadata at all) and the pointer, when given, as cursor metadata with a 4 x 4
// white bitmap.
class VideoSource {
public:
    struct Send {
        std::vector<uint8_t> picture; // width * height * 4 bytes
        std::vector<spa_region> damage;
        bool withDamage = false;
        int pointerX = -1, pointerY = -1;
    };

    VideoSource(const std::string& runtime, int width, int height, uint32_t format) : m_width(width), m_height(height) {
        ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("test-source", nullptr);
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        pw_thread_loop_start(m_loop);
        pw_thread_loop_lock(m_loop);
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (m_core) {
            m_stream = pw_stream_new(m_core, "orvane test screen",
                                     pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                       PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.param_changed = &VideoSource::OnParamChanged;
                e.process = &VideoSource::OnProcess;
                return e;
            }();
            pw_stream_add_listener(m_stream, &m_listener, &events, this);
            uint8_t buffer[512];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
            spa_rectangle size = SPA_RECTANGLE(uint32_t(width), uint32_t(height));
            spa_fraction rate = SPA_FRACTION(25, 1);
            const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
            pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                              1);
        }
        pw_thread_loop_unlock(m_loop);
    }
    ~VideoSource() {
        pw_thread_loop_stop(m_loop);
        if (m_stream)
            pw_stream_destroy(m_stream);
        if (m_core)
            pw_core_disconnect(m_core);
        pw_context_destroy(m_context);
        pw_thread_loop_destroy(m_loop);
    }

    uint32_t Node() {
        pw_thread_loop_lock(m_loop);
        const uint32_t id = m_stream ? pw_stream_get_node_id(m_stream) : PW_ID_ANY;
        pw_thread_loop_unlock(m_loop);
        return id;
    }
    // Removes the node, as a compositor does when sharing stops.
    void Withdraw() {
        pw_thread_loop_lock(m_loop);
        pw_stream_disconnect(m_stream);
        pw_thread_loop_unlock(m_loop);
    }
    // Queues one picture and wakes the graph; false when no buffer could take it (not yet linked).
    void Queue(const Send& send) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pending = send;
            m_havePending = true;
        }
        pw_thread_loop_lock(m_loop);
        pw_stream_trigger_process(m_stream);
        pw_thread_loop_unlock(m_loop);
    }
    bool Pending() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_havePending;
    }
    void Trigger() {
        pw_thread_loop_lock(m_loop);
        pw_stream_trigger_process(m_stream);
        pw_thread_loop_unlock(m_loop);
    }

private:
    static void OnParamChanged(void* self, uint32_t id, const spa_pod* param) {
        auto* s = static_cast<VideoSource*>(self);
        if (!param || id != SPA_PARAM_Format)
            return;
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const int stride = s->m_width * 4;
        const spa_pod* params[4] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                SPA_POD_Int(stride * s->m_height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
                SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header))))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
                SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_region)) * 4))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 4 * 4 * 4))),
        };
        pw_stream_update_params(s->m_stream, params, 4);
    }

    static void OnProcess(void* self) {
        auto* s = static_cast<VideoSource*>(self);
        Send send;
        {
            std::lock_guard<std::mutex> lock(s->m_lock);
            if (!s->m_havePending)
                return;
            send = s->m_pending;
        }
        pw_buffer* b = pw_stream_dequeue_buffer(s->m_stream);
        if (!b)
            return; // tried again by the next Queue
        spa_buffer* buffer = b->buffer;
        spa_data& d = buffer->datas[0];
        const size_t bytes = size_t(s->m_width) * size_t(s->m_height) * 4;
        if (d.data && d.maxsize >= bytes) {
            std::memcpy(d.data, send.picture.data(), bytes);
            d.chunk->offset = 0;
            d.chunk->size = uint32_t(bytes);
            d.chunk->stride = s->m_width * 4;
        }
        if (spa_meta* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
            // Without damage for this picture the meta says the whole picture changed.
            std::vector<spa_region> regions =
                send.withDamage ? send.damage
                                : std::vector<spa_region>{{{0, 0}, {uint32_t(s->m_width), uint32_t(s->m_height)}}};
            auto* r = static_cast<spa_meta_region*>(damage->data);
            const size_t room = damage->size / sizeof(spa_meta_region);
            size_t i = 0;
            for (; i < regions.size() && i < room; ++i)
                r[i].region = regions[i];
            if (i < room)
                r[i].region = spa_region{{0, 0}, {0, 0}};
        }
        if (spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor)) {
            auto* cursor = static_cast<spa_meta_cursor*>(meta->data);
            if (send.pointerX < 0) {
                cursor->id = 0;
            } else {
                cursor->id = 1;
                cursor->position = {send.pointerX, send.pointerY};
                cursor->hotspot = {0, 0};
                cursor->bitmap_offset = sizeof(spa_meta_cursor);
                auto* bitmap =
                    reinterpret_cast<spa_meta_bitmap*>(reinterpret_cast<uint8_t*>(cursor) + cursor->bitmap_offset);
                bitmap->format = SPA_VIDEO_FORMAT_BGRA;
                bitmap->size = {4, 4};
                bitmap->stride = 16;
                bitmap->offset = sizeof(spa_meta_bitmap);
                std::memset(reinterpret_cast<uint8_t*>(bitmap) + bitmap->offset, 0xff, 64);
            }
        }
        pw_stream_queue_buffer(s->m_stream, b);
        std::lock_guard<std::mutex> lock(s->m_lock);
        s->m_havePending = false;
    }

    int m_width, m_height;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
    std::mutex m_lock;
    Send m_pending;
    bool m_havePending = false;
};

class StillClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override { return 100; }
    uint32_t SystemMs() override { return 100; }
    void SleepMs(int) override {}
};

// A picture of width x height in the byte order of format, every pixel (x, y, fill) as red, green, blue.
std::vector<uint8_t> Picture(int width, int height, uint32_t format, uint8_t fill) {
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* q = &p[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const uint8_t r = uint8_t(x), g = uint8_t(y), b = fill;
            if (format == SPA_VIDEO_FORMAT_RGBx)
                q[0] = r, q[1] = g, q[2] = b;
            else
                q[0] = b, q[1] = g, q[2] = r;
            q[3] = 0;
        }
    return p;
}

TEST(PipeWireStreamTest, PicturesDamageCursorAndTheEndOfTheStream) {
    PipeWireDaemon daemon;
    if (!daemon.Problem().empty())
        GTEST_SKIP() << daemon.Problem();
    const int w = 320, h = 256; // two bands
    for (const uint32_t format : {uint32_t(SPA_VIDEO_FORMAT_BGRx), uint32_t(SPA_VIDEO_FORMAT_RGBx)}) {
        SCOPED_TRACE(format == SPA_VIDEO_FORMAT_BGRx ? "BGRx" : "RGBx");
        // The BGRx stream has the cursor as metadata; for the RGBx one the portal said the compositor draws it in.
        const bool cursorMetadata = format == SPA_VIDEO_FORMAT_BGRx;
        VideoSource producer(daemon.Runtime(), w, h, format);
        ASSERT_TRUE(WaitFor([&] { return producer.Node() != PW_ID_ANY; }, 10s));

        // The sink's clock stands still, so no picture is taken whole for the time the test takes: what is read
        // follows the damage alone.
        StillClock streamClock;
        StreamCaptureSource sink(streamClock);
        std::vector<std::string> log;
        std::mutex logLock;
        std::string error;
        auto stream = PipeWireScreenStream::Open(
            daemon.Connect(), producer.Node(), cursorMetadata, sink,
            [&](const std::string& line) {
                std::lock_guard<std::mutex> lock(logLock);
                log.push_back(line);
            },
            &error);
        ASSERT_TRUE(stream) << error;
        VideoSource::Send first;
        first.picture = Picture(w, h, format, 7);
        // The producer can only fill a buffer once the consumer is linked; sent again until one arrives.
        ASSERT_TRUE(WaitFor(
            [&] {
                producer.Queue(first);
                return sink.FramesTaken() > 0;
            },
            15s))
            << "no picture arrived; " << sink.LostReason();
        // Every copy queued while waiting has arrived before a grab: the producer's stream hands out one queued
        // buffer per cycle, so the graph keeps running until nothing more comes.
        auto settle = [&] {
            uint64_t seen = sink.FramesTaken();
            auto quietSince = std::chrono::steady_clock::now();
            return WaitFor(
                [&] {
                    producer.Trigger();
                    if (sink.FramesTaken() != seen || producer.Pending()) {
                        seen = sink.FramesTaken();
                        quietSince = std::chrono::steady_clock::now();
                    }
                    return std::chrono::steady_clock::now() - quietSince > 300ms;
                },
                5s);
        };
        ASSERT_TRUE(settle());
        {
            std::lock_guard<std::mutex> lock(logLock);
            const std::string expected =
                std::string("stream negotiated 320x256 ") + (format == SPA_VIDEO_FORMAT_BGRx ? "BGRx" : "RGBx");
            EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end());
        }
        StillClock clock;
        BandGrabber grabber(sink, clock);
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        EXPECT_EQ(grabber.CurrentFrame().Width(), uint32_t(w));
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(100, 200).red, 100);
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(100, 200).green, 200);
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(100, 200).blue, 7);

        // A new picture whose damage names only a rectangle in the lower band: the upper band is neither read
        // nor changed, although its pixels differ in the buffer too.
        VideoSource::Send second;
        second.picture = Picture(w, h, format, 9);
        second.withDamage = true;
        second.damage = {{{10, 150}, {20, 10}}};
        // A buffer frees only once the consumer has given it back, so a picture is queued until it arrives.
        auto deliver = [&](const VideoSource::Send& send) {
            const uint64_t before = sink.FramesTaken();
            producer.Queue(send);
            // The graph runs again until the picture is through: a buffer may not be free at once, and a
            // queued buffer may reach the consumer only in the cycle after.
            return WaitFor(
                       [&] {
                           producer.Trigger();
                           return !producer.Pending() && sink.FramesTaken() > before;
                       },
                       5s) &&
                   settle();
        };
        ASSERT_TRUE(deliver(second));
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        EXPECT_EQ(grabber.LastBandsRead(), 1);
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(15, 155).blue, 9);
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(15, 50).blue, 7);

        // The cursor comes as metadata: drawn at its position, with nothing else changed.
        VideoSource::Send third = second;
        third.damage.clear();
        third.pointerX = 40;
        third.pointerY = 30;
        ASSERT_TRUE(deliver(third));
        int x = 0, y = 0;
        grabber.RefreshCursor();
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        if (cursorMetadata) {
            ASSERT_TRUE(sink.PointerPosition(x, y));
            EXPECT_EQ(x, 40);
            EXPECT_EQ(y, 30);
            EXPECT_EQ(grabber.LastBandsRead(), 1);
            EXPECT_EQ(grabber.CurrentFrame().GetPixel2(41, 31).red, 255);
        } else {
            EXPECT_FALSE(sink.PointerPosition(x, y)) << "a cursor drawn in must not be drawn twice";
            EXPECT_EQ(grabber.LastBandsRead(), 0);
            EXPECT_EQ(grabber.CurrentFrame().GetPixel2(41, 31).red, 41);
        }

        // Sharing stops: the node goes away and the capture hears of it, rather than waiting for pictures.
        producer.Withdraw();
        EXPECT_TRUE(WaitFor([&] { return !sink.LostReason().empty(); }, 10s));
        EXPECT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kFailed);
    }
}

TEST(PipeWireStreamTest, ABrokenRemoteIsAnErrorNotAHang) {
    StreamCaptureSource sink;
    std::string error;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::close(fds[1]); // nobody at the other end
    auto stream = PipeWireScreenStream::Open(fds[0], 42, false, sink, nullptr, &error);
    if (!stream) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_FALSE(stream->WaitUntilStreaming(3000));
    EXPECT_TRUE(WaitFor([&] { return !sink.LostReason().empty(); }, 5s)) << "the broken connection is reported";
}

} // namespace
