/*
 * Connects to one PipeWire node and feeds what it sends into the sink. Open builds the connection
 * under the loop lock and offers the formats; from then on the loop thread drives everything
 * through State's callbacks: OnParamChanged settles the format and asks for buffers, then
 * OnProcess passes each buffer to ReadStreamBuffer. Losses are not returned to anyone but recorded
 * in the sink with MarkLost. The sink is therefore the meeting point of the threads, and
 * WaitUntilStreaming learns of progress or loss only by polling it.
 */
#include "platform/portal/PipeWireScreenStream.h"

#include "platform/portal/StreamBufferReader.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Cursor metadata carries the cursor structure, a bitmap header and the pixels; this much room for a cursor of
// width x height.
constexpr int CursorMetaSize(int width, int height) {
    // For 64 x 64 the pixels take 16384 bytes on top of the two structures.
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}
// Both the preferred and the largest number of rectangles asked for in RequestBuffers.
constexpr int kMaxDamageRects = 16;

const char* FormatName(uint32_t video) {
    switch (video) {
    case SPA_VIDEO_FORMAT_BGRx:
        return "BGRx";
    case SPA_VIDEO_FORMAT_BGRA:
        return "BGRA";
    case SPA_VIDEO_FORMAT_RGBx:
        return "RGBx";
    case SPA_VIDEO_FORMAT_RGBA:
        return "RGBA";
    case SPA_VIDEO_FORMAT_xRGB:
        return "xRGB";
    case SPA_VIDEO_FORMAT_ARGB:
        return "ARGB";
    case SPA_VIDEO_FORMAT_xBGR:
        return "xBGR";
    case SPA_VIDEO_FORMAT_ABGR:
        return "ABGR";
    default:
        return "unknown";
    }
}

// Open may run many times in one process, for instance after each restart, but the library is
// initialised only by the first.
void InitialisePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

// Owns the PipeWire objects and is the "self" of all callbacks. The listeners hold its address and
// the hooks lie inside it, so it must stay at one place in memory while they are registered. The
// sink is only referenced and must outlive it.
struct PipeWireScreenStream::State {
    StreamCaptureSource& sink;
    Log log;
    uint32_t node = 0;
    bool cursorMetadata = false;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    // Loop thread only
    int width = 0;
    int height = 0;
    bool formatAgreed = false;
    std::vector<DamageRect> damage;

    State(StreamCaptureSource& s, Log l) : sink(s), log(std::move(l)) {}
    // Stopping the loop first ends its thread, so none of its callbacks can run while the objects
    // go away. The rest follows in reverse order of creation. Each null check lets a State that
    // Open left half built be destroyed the same way. The loop lock must not be held here, because
    // stopping waits for the thread.
    ~State() {
        if (loop)
            pw_thread_loop_stop(loop);
        if (stream)
            pw_stream_destroy(stream);
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_thread_loop_destroy(loop);
    }

    // Called from the stream callbacks, so the log function may run on the loop thread and not on
    // that of Open's caller.
    void Say(const std::string& line) const {
        if (log)
            log(line);
    }

    // The buffers and metadata the consumer wants, once the picture's format is known.
    void RequestBuffers() {
        // The pods are built inside this stack buffer and params points into it, so they are valid
        // only until this function returns.
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[4] = {};
        // Four buffers preferred, two to sixteen accepted. The data types are a bit mask, hence
        // the shifts.
        params[0] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                       SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
                                       SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region)) * kMaxDamageRects, int(sizeof(spa_meta_region)),
                                     int(sizeof(spa_meta_region)) * kMaxDamageRects)));
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1), CursorMetaSize(256, 256))));
        // The cursor entry is last so that it can be left out by passing a count of 3.
        pw_stream_update_params(stream, params, cursorMetadata ? 4 : 3);
    }

    // Runs for every parameter of the stream, but only a format that is set matters; a null param
    // means one was cleared. Each new format, such as after a change of size, passes through here
    // again and requests buffers anew.
    static void OnParamChanged(void* self, uint32_t id, const spa_pod* param) {
        auto* s = static_cast<State*>(self);
        if (!param || id != SPA_PARAM_Format)
            return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        spa_video_info_raw info{};
        StreamPixelFormat format;
        // The order matters: the raw video fields are parsed only once the media type is known to
        // be raw video, and info.format is looked up only after that parse succeeded.
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0 ||
            !StreamFormatOfVideoFormat(info.format, format)) {
            s->sink.MarkLost("the screen cast offers no picture format this program reads");
            return;
        }
        s->width = int(info.size.width);
        s->height = int(info.size.height);
        // If the sink refuses the format, no buffers are requested.
        if (!s->sink.SetFormat(s->width, s->height, format))
            return;
        s->formatAgreed = true;
        s->Say("stream negotiated " + std::to_string(s->width) + "x" + std::to_string(s->height) + " " +
               FormatName(info.format));
        s->RequestBuffers();
    }

    static void OnProcess(void* self) {
        auto* s = static_cast<State*>(self);
        // Every queued buffer in order: each one's damage counts, even where a later picture covers it.
        while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
            ReadStreamBuffer(*b->buffer, s->cursorMetadata, s->formatAgreed, s->width, s->sink, s->damage);
            // Returned only after it has been read, since the producer may then overwrite it. A
            // buffer not returned would be missing from the small pool for good.
            pw_stream_queue_buffer(s->stream, b);
        }
    }

    // Only an error or a disconnect counts as a loss; other states, a pause among them, are just
    // logged.
    static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state, const char* error) {
        auto* s = static_cast<State*>(self);
        s->Say(std::string("stream state ") + pw_stream_state_as_string(state));
        if (state == PW_STREAM_STATE_STREAMING)
            s->sink.TakeWholeNext(); // pictures of a pause never came, nor their damage
        if (state == PW_STREAM_STATE_ERROR)
            s->sink.MarkLost(std::string("the screen cast stream failed: ") + (error ? error : "no reason given"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            s->sink.MarkLost("the screen cast stream was disconnected");
    }

    static void OnCoreError(void* self, uint32_t id, int, int res, const char* message) {
        auto* s = static_cast<State*>(self);
        // Errors about other objects on the connection are ignored here. res is a negative errno
        // value, so -32 is turned to 32, which Linux words as "Broken pipe".
        if (id == PW_ID_CORE)
            s->sink.MarkLost(std::string("the connection to PipeWire broke: ") + (message ? message : "") + " (" +
                             std::strerror(-res) + ")");
    }

    static void OnGlobalRemove(void* self, uint32_t id) {
        auto* s = static_cast<State*>(self);
        if (id == s->node)
            s->sink.MarkLost("the shared screen was withdrawn (sharing was stopped on the desktop)");
    }
};

PipeWireScreenStream::PipeWireScreenStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}
PipeWireScreenStream::~PipeWireScreenStream() = default;

std::unique_ptr<PipeWireScreenStream> PipeWireScreenStream::Open(int remoteFd, uint32_t node, bool cursorMetadata,
                                                                 StreamCaptureSource& sink, Log log,
                                                                 std::string* error) {
    InitialisePipeWire();
    // Returning through this also destroys the local State, which releases whatever had been made
    // by then.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    auto state = std::make_unique<State>(sink, std::move(log));
    state->node = node;
    state->cursorMetadata = cursorMetadata;
    // Until pw_context_connect_fd takes the descriptor over, each failure has to close it by hand;
    // after that call a close here would be a second one.
    state->loop = pw_thread_loop_new("orvane-screen", nullptr);
    if (!state->loop) {
        ::close(remoteFd);
        return fail("cannot make a PipeWire thread loop");
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (!state->context) {
        ::close(remoteFd);
        return fail("cannot make a PipeWire context");
    }
    if (pw_thread_loop_start(state->loop) < 0) {
        ::close(remoteFd);
        return fail("cannot start the PipeWire thread loop");
    }

    // Held until the stream is connected, so no callback sees a State with only some of its
    // objects. Every return from here on must unlock first, or State's destructor would wait for a
    // loop thread that cannot go on.
    pw_thread_loop_lock(state->loop);
    state->core = pw_context_connect_fd(state->context, remoteFd, nullptr, 0); // owns the descriptor from here
    if (!state->core) {
        pw_thread_loop_unlock(state->loop);
        return fail(std::string("cannot connect to PipeWire through the portal's remote: ") + std::strerror(errno));
    }
    // Static because the listener keeps a pointer to the table instead of a copy. Events left null
    // are not delivered.
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = &State::OnCoreError;
        return e;
    }();
    pw_core_add_listener(state->core, &state->coreListener, &coreEvents, state.get());
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = &State::OnGlobalRemove;
        return e;
    }();
    // Without a registry Open still goes on; OnGlobalRemove then never runs, and a loss shows only
    // through the stream's state or a core error.
    state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
    if (state->registry)
        pw_registry_add_listener(state->registry, &state->registryListener, &registryEvents, state.get());

    state->stream = pw_stream_new(state->core, "Orvane screen",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!state->stream) {
        pw_thread_loop_unlock(state->loop);
        return fail("cannot make a PipeWire stream");
    }
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &State::OnStateChanged;
        e.param_changed = &State::OnParamChanged;
        e.process = &State::OnProcess;
        return e;
    }();
    pw_stream_add_listener(state->stream, &state->streamListener, &streamEvents, state.get());

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
    spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    spa_rectangle maxSize =
        SPA_RECTANGLE(uint32_t(StreamCaptureSource::kMaxSide), uint32_t(StreamCaptureSource::kMaxSide));
    spa_fraction defaultRate = SPA_FRACTION(25, 1);
    // A rate of 0/1 stands for a variable frame rate, so a source that sends pictures only on
    // change fits the range.
    spa_fraction minRate = SPA_FRACTION(0, 1);
    spa_fraction maxRate = SPA_FRACTION(360, 1);
    const spa_pod* params[1];
    // The count of 9 is the default plus eight alternatives, which is why BGRx stands twice. A
    // further format needs a higher count here and support in StreamFormatOfVideoFormat.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    // MAP_BUFFERS has the library map the memory for reading. As PW_STREAM_FLAG_RT_PROCESS is not
    // set, OnProcess runs on the loop thread like the other callbacks, which is what lets State's
    // picture fields do without a lock.
    const int connected = pw_stream_connect(
        state->stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(state->loop);
    if (connected < 0)
        return fail(std::string("cannot connect the PipeWire stream to node ") + std::to_string(node) + ": " +
                    std::strerror(-connected));
    // Moving the pointer leaves the State itself where it is, so the registered listeners stay
    // valid.
    return std::unique_ptr<PipeWireScreenStream>(new PipeWireScreenStream(std::move(state)));
}

// Looks at the sink every 10 ms. A loss seen while waiting gives false even if a format had been
// agreed on.
bool PipeWireScreenStream::WaitUntilStreaming(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int w = 0, h = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (!m_state->sink.LostReason().empty())
            return false;
        if (m_state->sink.DesktopSize(w, h) && m_state->sink.FramesTaken() > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Time is up without a first picture: the format alone is enough for true.
    return m_state->sink.DesktopSize(w, h);
}
