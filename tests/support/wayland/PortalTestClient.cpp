// A small screen-cast client for the test desktop: it goes through the ScreenCast portal as an application does
// (CreateSession, SelectSources, Start, OpenPipeWireRemote, each answered by a Request's Response signal), then
// receives the stream on the remote the portal gives it, and prints what it found, one fact a line:
//   version N / source_types N / cursor_modes N   the portal's properties
//   start response N / restore_token T / stream NODE WxH
//   format NAME WxH / frames N / pixel X Y R G B  what PipeWire delivered (the pixel of the last frame)
//   closed                                        the session or the stream ended from the desktop's side
// On standard error it says how its stream goes ("stream streaming" …) and when it has its frames, for scripts
// that act on the stream while the client runs.
//
//   orvane-test-portal-client [--restore-token T] [--cursor-mode N] [--frames N] [--pixel X,Y] [--wait-closed]
//                             [--timeout SECONDS]
//
// Exit status 0 when every step worked (the frames arrived; with --wait-closed, the end was seen), else 1.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Waits for the Response of one portal request.
class Request : public QObject {
    Q_OBJECT
public:
    // Subscribes to the request path the portal will use for this token before the call is made.
    explicit Request(const QString& token) {
        // The portal builds the request path from the caller's unique bus name without its leading
        // colon and with dots turned into underscores. A connection named :1.42 using the token
        // orvane_test_77_1 therefore gets
        // /org/freedesktop/portal/desktop/request/1_42/orvane_test_77_1.
        QString sender = QDBusConnection::sessionBus().baseService().mid(1);
        sender.replace('.', '_');
        m_path = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        // Subscribing in the constructor, ahead of the method call, means a Response sent
        // immediately after the call cannot be missed.
        QDBusConnection::sessionBus().connect(kPortal, m_path, "org.freedesktop.portal.Request", "Response", this,
                                              SLOT(OnResponse(uint, QVariantMap)));
    }
    // The Response reaches this object through the thread's event loop, so waiting has to pump
    // that loop. False means the time ran out; the response and results then still hold their
    // initial values.
    bool Wait(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!m_done && clock.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return m_done;
    }
    // Portal response codes: 0 is success, 1 is cancelled by the user, 2 is ended some other way.
    // Starting at 2 keeps an unanswered request from reading as a success.
    uint response = 2;
    QVariantMap results;

public slots:
    // The parameter types must match the SLOT string in the constructor, as the connection is made
    // by signature at run time. The flag is set last, once the values are there to read.
    void OnResponse(uint r, const QVariantMap& res) {
        response = r;
        results = res;
        m_done = true;
    }

private:
    QString m_path;
    bool m_done = false;
};

// Turns the portal session's Closed signal into a flag the main loop polls. It is set only while
// Qt events are being processed.
class SessionWatch : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> closed{false};
public slots:
    void OnClosed() { closed = true; }
};

// The receiving end of the stream.
struct Receiver {
    // Created in this order by StartReceiving and torn down in reverse by StopReceiving, which
    // relies on null to tell what was never made.
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The format and rgb are plain fields written by callbacks on the PipeWire thread, so main
    // reads them under the thread loop's lock. The atomics below can be polled without it.
    spa_video_info_raw format{};
    int pixelX = 0, pixelY = 0;
    uint8_t rgb[3] = {};
    std::atomic<int> frames{0};
    std::atomic<bool> streamed{false};
    std::atomic<bool> lost{false};
};

// A null param means the format was cleared; returning early keeps the last negotiated one for the
// final report. Otherwise the format is stored for OnProcess and the buffer request is answered.
void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* r = static_cast<Receiver*>(data);
    if (!param || id != SPA_PARAM_Format)
        return;
    spa_format_video_raw_parse(param, &r->format);
    uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[1];
    // Asks only for buffers in ordinary or fd-backed memory, which the CPU can read directly. The
    // mask sets one bit per accepted type: bit 1 for MemPtr and bit 2 for MemFd, giving 6.
    params[0] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                   SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(r->stream, params, 1);
}

// Runs whenever PipeWire has a buffer ready. It samples one pixel and counts the frame,
// overwriting the previous sample, so rgb ends up describing the last counted frame.
void OnProcess(void* data) {
    auto* r = static_cast<Receiver*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
    if (!b)
        return;
    const spa_data& d = b->buffer->datas[0];
    const int width = int(r->format.size.width), height = int(r->format.size.height);
    // Buffers without data, or frames too small to contain the requested pixel, are not counted.
    // With --pixel 5000,0 on a 1920-wide stream the frame count stays at 0.
    if (d.data && d.chunk->size > 0 && r->pixelX < width && r->pixelY < height) {
        // Rows may be padded, so the producer's stride is preferred; without one, rows are taken
        // as tightly packed at four bytes a pixel. For pixel 10,2 at a stride of 7680 the byte
        // offset is 2 * 7680 + 10 * 4 = 15400, plus the chunk's own offset.
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
        const uint8_t* p =
            static_cast<const uint8_t*>(d.data) + d.chunk->offset + size_t(r->pixelY) * stride + size_t(r->pixelX) * 4;
        // The other two offered formats store blue first, so bytes 0 and 2 are swapped to report R
        // G B in every case.
        if (r->format.format == SPA_VIDEO_FORMAT_RGBx || r->format.format == SPA_VIDEO_FORMAT_RGBA)
            r->rgb[0] = p[0], r->rgb[1] = p[1], r->rgb[2] = p[2];
        else
            r->rgb[0] = p[2], r->rgb[1] = p[1], r->rgb[2] = p[0];
        ++r->frames;
    }
    // Goes back even when the frame was skipped; buffers that are kept would leave the producer
    // with none to fill.
    pw_stream_queue_buffer(r->stream, b);
}

// A stream is normally paused or unconnected before it first streams, so those states count as an
// end only after streaming has been seen. An error counts at any time. Once set, lost stays set,
// even if the stream resumes.
void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* r = static_cast<Receiver*>(data);
    if (state == PW_STREAM_STATE_STREAMING)
        r->streamed = true;
    if (state == PW_STREAM_STATE_ERROR ||
        (r->streamed && (state == PW_STREAM_STATE_UNCONNECTED || state == PW_STREAM_STATE_PAUSED)))
        r->lost = true;
    std::fprintf(stderr, "orvane-test-portal-client: stream %s%s%s\n", pw_stream_state_as_string(state),
                 error ? ": " : "", error ? error : "");
}

// Zero-initialised first, so the events without a handler stay null and PipeWire skips them.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStateChanged;
    e.param_changed = OnParamChanged;
    e.process = OnProcess;
    return e;
}();

// Builds the whole receiving chain and asks for the stream. True means only that the connection
// request was accepted; format, state and frames arrive later through the callbacks, which hold a
// pointer to r, so r must outlive the stream.
bool StartReceiving(Receiver& r, int fd, uint node) {
    r.loop = pw_thread_loop_new("orvane-test-portal-client", nullptr);
    r.context = pw_context_new(pw_thread_loop_get_loop(r.loop), nullptr, 0);
    if (pw_thread_loop_start(r.loop) < 0)
        return false;
    // The loop thread is running from here on, so every call on its objects needs this lock, and
    // each return path has to release it.
    pw_thread_loop_lock(r.loop);
    // PipeWire takes over the descriptor and closes it when the core disconnects.
    r.core = pw_context_connect_fd(r.context, fd, nullptr, 0);
    if (!r.core) {
        pw_thread_loop_unlock(r.loop);
        return false;
    }
    r.stream = pw_stream_new(r.core, "orvane-test-portal-client",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // Attached before connecting, so that the first state and format changes are seen.
    pw_stream_add_listener(r.stream, &r.listener, &kStreamEvents, &r);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle sizeDefault = SPA_RECTANGLE(1920, 1080), sizeMin = SPA_RECTANGLE(1, 1),
                  sizeMax = SPA_RECTANGLE(8192, 8192);
    // A minimum rate of 0/1 lets producers with a variable frame rate match, as screen casts often
    // have.
    spa_fraction rateDefault = SPA_FRACTION(25, 1), rateMin = SPA_FRACTION(0, 1), rateMax = SPA_FRACTION(1000, 1);
    const spa_pod* params[1];
    // The count of 4 includes the default: BGRx is named once as the preferred value and again as
    // the first of three alternatives. All three use four bytes a pixel, which the arithmetic in
    // OnProcess depends on.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
    // AUTOCONNECT has the stream linked to the portal's node, and MAP_BUFFERS maps the memory so
    // that OnProcess finds a usable data pointer.
    const int rc =
        pw_stream_connect(r.stream, PW_DIRECTION_INPUT, node,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(r.loop);
    return rc >= 0;
}

// The thread is stopped first, with the lock not held, so no callback can run while the objects
// go. Each object is then destroyed before the one it was created from.
void StopReceiving(Receiver& r) {
    if (!r.loop)
        return;
    pw_thread_loop_stop(r.loop);
    if (r.stream)
        pw_stream_destroy(r.stream);
    if (r.core)
        pw_core_disconnect(r.core);
    if (r.context)
        pw_context_destroy(r.context);
    pw_thread_loop_destroy(r.loop);
}

// "none" covers a stream that never negotiated a format, whose format field is still zero.
const char* FormatName(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
        return "BGRx";
    case SPA_VIDEO_FORMAT_BGRA:
        return "BGRA";
    case SPA_VIDEO_FORMAT_RGBx:
        return "RGBx";
    default:
        return "none";
    }
}

// Reads a D-Bus (ii) value.
bool IntPairOf(const QVariant& v, int& a, int& b) {
    // A missing property arrives as an invalid variant and fails here with a and b untouched, so
    // the caller's 0x0 is what gets printed.
    if (!v.canConvert<QDBusArgument>())
        return false;
    // Must be const: the const overloads of beginStructure and endStructure read, the others
    // write.
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString restoreToken;
    uint cursorMode = 2;
    int wantFrames = 10, timeoutSeconds = 20;
    bool waitClosed = false;
    Receiver receiver;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that needs a value but comes last falls through to the usage message, as an
        // unknown one does.
        const bool more = i + 1 < args.size();
        if (a == "--restore-token" && more)
            restoreToken = args[++i];
        else if (a == "--cursor-mode" && more)
            cursorMode = args[++i].toUInt();
        else if (a == "--frames" && more)
            wantFrames = args[++i].toInt();
        else if (a == "--timeout" && more)
            timeoutSeconds = args[++i].toInt();
        else if (a == "--pixel" && more) {
            // Missing or non-numeric parts become 0, so "--pixel 7" samples 7,0.
            const QStringList xy = args[++i].split(',');
            receiver.pixelX = xy.value(0).toInt();
            receiver.pixelY = xy.value(1).toInt();
        } else if (a == "--wait-closed")
            waitClosed = true;
        else {
            std::fprintf(stderr, "usage: orvane-test-portal-client [--restore-token T] [--cursor-mode N] "
                                 "[--frames N] [--pixel X,Y] [--wait-closed] [--timeout SECONDS]\n");
            return 2;
        }
    }
    // The limit applies to each portal request separately and again to the receiving loop, so a
    // run may last several times this long.
    const int timeoutMs = timeoutSeconds * 1000;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface properties(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", bus);
    // Reading the properties also serves as the check that a ScreenCast portal is there at all.
    for (const char* name : {"version", "AvailableSourceTypes", "AvailableCursorModes"}) {
        QDBusReply<QDBusVariant> v = properties.call("Get", kScreenCast, name);
        if (!v.isValid()) {
            std::fprintf(stderr, "orvane-test-portal-client: no ScreenCast portal: %s\n",
                         qPrintable(v.error().message()));
            return 1;
        }
        const QString label = QString(name) == "version"                ? "version"
                              : QString(name) == "AvailableSourceTypes" ? "source_types"
                                                                        : "cursor_modes";
        Say(label + " " + QString::number(v.value().variant().toUInt()));
    }

    QDBusInterface screenCast(kPortal, kPortalPath, kScreenCast, bus);
    int tokens = 0;
    // Makes one portal request and waits for its answer. The method's own reply only confirms that
    // the request was taken; the outcome comes in the Response. Null means an error or no answer
    // in time, while a refusal returns a request with a nonzero response, so callers check both.
    auto call = [&](const QString& method, QList<QVariant> arguments, QVariantMap options) -> Request* {
        // The counter gives every call its own token, and so its own request path; the process id
        // keeps runs apart.
        const QString token = QString("orvane_test_%1_%2").arg(getpid()).arg(++tokens);
        auto* request = new Request(token);
        options["handle_token"] = token;
        // The options map is the last argument of each portal method called this way.
        arguments.append(options);
        QDBusMessage reply = screenCast.callWithArgumentList(QDBus::Block, method, arguments);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            std::fprintf(stderr, "orvane-test-portal-client: %s: %s\n", qPrintable(method),
                         qPrintable(reply.errorMessage()));
            return nullptr;
        }
        if (!request->Wait(timeoutMs)) {
            std::fprintf(stderr, "orvane-test-portal-client: %s: no response\n", qPrintable(method));
            return nullptr;
        }
        return request;
    };

    Request* created = call("CreateSession", {}, {{"session_handle_token", QString("orvane_test_session")}});
    if (!created || created->response != 0)
        return 1;
    const QString session = created->results.value("session_handle").toString();
    SessionWatch watch;
    // Watched from the moment the session exists, so an end during any later step is noticed too.
    bus.connect(kPortal, session, "org.freedesktop.portal.Session", "Closed", &watch, SLOT(OnClosed()));

    // The unsigned literals matter: the portal expects these options as D-Bus type u, and a plain
    // int would be sent as i. Persist mode 2 asks for a permission that lasts until revoked, which
    // is what yields a restore token.
    QVariantMap select{{"types", 1u}, {"multiple", false}, {"cursor_mode", cursorMode}, {"persist_mode", 2u}};
    if (!restoreToken.isEmpty())
        select["restore_token"] = restoreToken;
    Request* selected = call("SelectSources", {QVariant::fromValue(QDBusObjectPath(session))}, select);
    if (!selected || selected->response != 0) {
        // A request that got no answer is reported as 2, like a failed one.
        Say("select response " + QString::number(selected ? selected->response : 2));
        return 1;
    }
    Request* started = call("Start", {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {});
    if (!started)
        return 1;
    // Printed before the check, so a cancelled Start still shows its code on standard output.
    Say("start response " + QString::number(started->response));
    if (started->response != 0)
        return 1;
    if (started->results.contains("restore_token"))
        Say("restore_token " + started->results.value("restore_token").toString());
    uint node = 0;
    {
        // Walks the array of (node, properties) structures by hand. Each pass overwrites node, so
        // the last stream is the one received; with multiple set to false a single one is
        // expected.
        const QDBusArgument streams = started->results.value("streams").value<QDBusArgument>();
        streams.beginArray();
        while (!streams.atEnd()) {
            QVariantMap props;
            streams.beginStructure();
            streams >> node >> props;
            streams.endStructure();
            int w = 0, h = 0;
            IntPairOf(props.value("size"), w, h);
            Say(QString("stream %1 %2x%3").arg(node).arg(w).arg(h));
        }
        streams.endArray();
    }
    // Called directly rather than through the helper, because this method returns the descriptor
    // in its reply and has no Request.
    QDBusReply<QDBusUnixFileDescriptor> remote =
        screenCast.call("OpenPipeWireRemote", QVariant::fromValue(QDBusObjectPath(session)), QVariantMap());
    if (!remote.isValid()) {
        std::fprintf(stderr, "orvane-test-portal-client: OpenPipeWireRemote: %s\n",
                     qPrintable(remote.error().message()));
        return 1;
    }

    pw_init(&argc, &argv);
    // The reply object closes its own descriptor when destroyed and PipeWire closes the one it is
    // given, so each needs its own copy.
    if (!StartReceiving(receiver, dup(remote.value().fileDescriptor()), node)) {
        std::fprintf(stderr, "orvane-test-portal-client: cannot connect to the portal's PipeWire remote\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    bool ok = false, saidEnough = false;
    while (clock.elapsed() < timeoutMs) {
        // Delivers the session's Closed signal; frames need no pumping, as they arrive on the
        // PipeWire thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool enoughFrames = receiver.frames >= wantFrames;
        if (enoughFrames && !saidEnough) { // a script waits for this line before it ends the stream
            std::fprintf(stderr, "orvane-test-portal-client: has its %d frames\n", wantFrames);
            saidEnough = true;
        }
        // Without --wait-closed, ten frames of ten succeed at once, while an end after six gives
        // up at once. With it, success needs both the frames and the end, in either order, and
        // until then the loop runs to the timeout.
        const bool ended = watch.closed || receiver.lost;
        if (enoughFrames && (!waitClosed || ended)) {
            ok = true;
            break;
        }
        if (ended && !waitClosed)
            break;
        usleep(20000);
    }
    // Keeps the callbacks out while the plain fields are read, so the format, count and pixel
    // belong together. It is released before StopReceiving, which must not be entered with the
    // lock held.
    pw_thread_loop_lock(receiver.loop);
    Say(QString("format %1 %2x%3")
            .arg(FormatName(receiver.format.format))
            .arg(receiver.format.size.width)
            .arg(receiver.format.size.height));
    Say(QString("frames %1").arg(receiver.frames.load()));
    Say(QString("pixel %1 %2 %3 %4 %5")
            .arg(receiver.pixelX)
            .arg(receiver.pixelY)
            .arg(receiver.rgb[0])
            .arg(receiver.rgb[1])
            .arg(receiver.rgb[2]));
    pw_thread_loop_unlock(receiver.loop);
    if (watch.closed || receiver.lost)
        Say("closed");
    StopReceiving(receiver);
    pw_deinit();
    return ok ? 0 : 1;
}

#include "PortalTestClient.moc"
