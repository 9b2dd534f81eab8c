#include "platform/x11/XcbCaptureSource.h"

#include "platform/x11/XcbMonitorList.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// xcb replies are malloc'ed; this frees them on every path.
template <typename T> struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace

// A System V segment attached to the server; the server writes grabbed pixels into it.
struct XcbCaptureSource::SharedSegment {
    xcb_connection_t* connection = nullptr;
    xcb_shm_seg_t id = 0;
    void* address = nullptr;
    size_t size = 0;

    // The id is set only after a successful attach, so a refused segment is not detached. The
    // flush sends the detach request out of xcb's buffer, which means the connection must still be
    // open here.
    ~SharedSegment() {
        if (id)
            xcb_shm_detach(connection, id);
        if (address)
            shmdt(address);
        if (connection)
            xcb_flush(connection);
    }

    static std::unique_ptr<SharedSegment> Attach(xcb_connection_t* c, size_t bytes) {
        const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmid < 0)
            return nullptr;
        auto seg = std::make_unique<SharedSegment>();
        seg->connection = c;
        seg->size = bytes;
        seg->address = shmat(shmid, nullptr, 0);
        // shmat reports failure as -1, not null; the address is cleared so that the destructor
        // does not try to detach it.
        if (seg->address == reinterpret_cast<void*>(-1)) {
            seg->address = nullptr;
            shmctl(shmid, IPC_RMID, nullptr);
            return nullptr;
        }
        const xcb_shm_seg_t id = xcb_generate_id(c);
        // The checked request waits for the server's answer, so the server has attached or refused
        // before the segment is marked for removal.
        xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, id, uint32_t(shmid), 0));
        // Marked for removal now: the segment goes away once both sides have detached, even after a crash.
        shmctl(shmid, IPC_RMID, nullptr);
        if (err) {
            std::free(err);
            return nullptr;
        }
        seg->id = id;
        return seg;
    }
};

// A band that has been asked for and not yet collected. top counts from the top of the captured
// area, shared tells which kind of reply to expect, and sequence is what the reply is claimed by.
struct XcbCaptureSource::Request {
    int top;
    int rows;
    bool shared;
    unsigned int sequence;
};

XcbCaptureSource::XcbCaptureSource(xcb_connection_t* connection) : m_connection(connection) {}

XcbCaptureSource::~XcbCaptureSource() {
    DiscardRequests();
    m_shm.reset();
    m_damage.Stop();
    xcb_disconnect(m_connection);
}

std::unique_ptr<XcbCaptureSource> XcbCaptureSource::Open(const char* display, std::string* error) {
    // Used for the error text only; given null, xcb_connect reads DISPLAY itself.
    const char* name = display && *display ? display : std::getenv("DISPLAY");
    xcb_connection_t* c = xcb_connect(display && *display ? display : nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        if (error)
            *error = std::string("cannot open X display \"") + (name ? name : "") + "\"" +
                     (name && *name ? "" : " (DISPLAY is not set)");
        return nullptr;
    }
    // From here the object owns the connection, so a failing Init closes it through the
    // destructor.
    std::unique_ptr<XcbCaptureSource> source(new XcbCaptureSource(c));
    if (!source->Init(error))
        return nullptr;
    return source;
}

bool XcbCaptureSource::Init(std::string* error) {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen) {
        if (error)
            *error = "the X display has no screen";
        return false;
    }
    m_root = screen->root;

    // Rows are read as they are stored; only 32-bit little-endian B, G, R, X pixels match CPixel.
    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth)
            bitsPerPixel = f.data->bits_per_pixel;
    bool trueColor888 = false;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                trueColor888 = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                               v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
    if (bitsPerPixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || !trueColor888) {
        if (error)
            *error = "unsupported X screen format: depth " + std::to_string(screen->root_depth) + ", " +
                     std::to_string(bitsPerPixel) + " bits per pixel (needs 24-bit TrueColor in 32 bits)";
        return false;
    }

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection, &xcb_shm_id);
    if (shm && shm->present) {
        Reply<xcb_shm_query_version_reply_t> v(
            xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr));
        m_shmUsable = bool(v);
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // GetCursorImage answers only after the client has announced the version it speaks.
        Reply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 6, 0), nullptr));
        m_xfixes = v && v->major_version >= 1;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> v(
            xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
        m_randrMonitors = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
        if (v) {
            xcb_randr_select_input(m_connection, m_root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
            m_randrFirstEvent = randr->first_event;
            m_randrEvents = true;
        }
    }
    // Without DAMAGE (or XFixes regions) every tick grabs, comparing rows, as before it existed.
    if (m_xfixes && !std::getenv("ORVANE_X11_NO_DAMAGE"))
        m_damage.Start(m_connection, m_root);
    return true;
}

// Replies still pending may refer to the segment, so they are dropped before it goes. The captured
// area stays as it is, and later requests use plain GetImage.
void XcbCaptureSource::DisableSharedMemory() {
    DiscardRequests();
    m_shm.reset();
    m_shmUsable = false;
}

bool XcbCaptureSource::DesktopSize(int& width, int& height) {
    // A size change announces itself; without RandR the root window is asked every time.
    TakeEvents();
    if (!m_sizeKnown || !m_randrEvents) {
        // The root window follows RandR size changes; the setup block does not.
        Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
        if (!g)
            return false;
        m_desktopWidth = g->width;
        m_desktopHeight = g->height;
        m_sizeKnown = true;
    }
    width = m_desktopWidth;
    height = m_desktopHeight;
    return true;
}

void XcbCaptureSource::TakeEvents() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_connection)) {
        if (!m_damage.TakeEvent(e) && m_randrEvents &&
            (e->response_type & 0x7F) == m_randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
            m_sizeKnown = false;
            m_resized = true;
        }
        std::free(e);
    }
}

bool XcbCaptureSource::WaitForChange(int timeoutMs) {
    if (!m_damage.Active())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // Events read along with replies sit in xcb's queue, which TakeEvents empties; anything newer is on the
        // socket, which may also wake the poll for a reply or an event that is no change.
        TakeEvents();
        if (m_damage.Pending() || m_resized || xcb_connection_has_error(m_connection))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        if (poll(&p, 1, int(left)) < 0 && errno != EINTR)
            return true;
    }
}

const DamageRows* XcbCaptureSource::FrameDamage() {
    return m_damage.FrameRows();
}

bool XcbCaptureSource::BuildSurfaces(int width, int height) {
    return BuildSurfacesAt(0, 0, width, height);
}

bool XcbCaptureSource::BuildSurfacesAt(int left, int top, int width, int height) {
    DiscardRequests();
    m_shm.reset();
    m_left = m_top = 0;
    m_width = 0;
    m_height = 0;
    if (width <= 0 || height <= 0 || left < 0 || top < 0 || xcb_connection_has_error(m_connection))
        return false;
    // GetImage of anything outside the root window is refused by the server.
    int desktopWidth = 0, desktopHeight = 0;
    if ((left > 0 || top > 0) &&
        (!DesktopSize(desktopWidth, desktopHeight) || left + width > desktopWidth || top + height > desktopHeight))
        return false;
    if (m_shmUsable) {
        m_shm = SharedSegment::Attach(m_connection, size_t(width) * size_t(height) * 4);
        // A server that cannot reach our memory (another host, another IPC namespace) still answers GetImage.
        if (!m_shm)
            m_shmUsable = false;
    }
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    m_damage.SetArea(left, top, width, height);
    return true;
}

std::vector<MonitorArea> XcbCaptureSource::Monitors() {
    // The list is empty when the server does not offer RandR 1.5.
    return m_randrMonitors ? xcb_monitors::Read(m_connection, m_root, m_atomNames) : std::vector<MonitorArea>{};
}

// Starts at m_nextRequest because the replies before it have been claimed already. Freeing
// m_plainReply also ends the life of pixels that GrabRows returned from a plain reply.
void XcbCaptureSource::DiscardRequests() {
    // A discarded request still runs; the server handles requests in order, so it is done before any later reply.
    for (size_t i = m_nextRequest; i < m_requests.size(); ++i)
        xcb_discard_reply(m_connection, m_requests[i].sequence);
    m_requests.clear();
    m_nextRequest = 0;
    m_plainReply.reset();
    if (m_pointerRequest)
        xcb_discard_reply(m_connection, m_pointerRequest);
    m_pointerRequest = 0;
}

XcbCaptureSource::Request XcbCaptureSource::Issue(int top, int rows) {
    Request r{top, rows, m_shm != nullptr, 0};
    if (r.shared)
        r.sequence = xcb_shm_get_image(m_connection, m_root, int16_t(m_left), int16_t(m_top + top), uint16_t(m_width),
                                       uint16_t(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_shm->id,
                                       uint32_t(size_t(top) * size_t(m_width) * 4))
                         .sequence;
    else
        r.sequence = xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(m_left),
                                   int16_t(m_top + top), uint16_t(m_width), uint16_t(rows), ~0u)
                         .sequence;
    return r;
}

// All bands of a frame are requested at once, so the server fills band j + 1 while band j is compared.
void XcbCaptureSource::BeginFrame(int bandRows) {
    DiscardRequests();
    if (bandRows <= 0 || m_width <= 0)
        return;
    // Asked first, so its answer comes before the bands instead of after them.
    m_pointerRequest = xcb_query_pointer(m_connection, m_root).sequence;
    // Before the bands: what is drawn after the damage is taken out shows in this grab or in the next one. The
    // events that arrived so far are read first, so they do not announce a change this grab already covers.
    TakeEvents();
    m_damage.BeginFrame();
    m_resized = false;
    for (int top = 0; top < m_height; top += bandRows)
        m_requests.push_back(Issue(top, std::min(bandRows, m_height - top)));
    xcb_flush(m_connection);
}

CPixel* XcbCaptureSource::Fetch(const Request& r) {
    const size_t bytes = size_t(r.rows) * size_t(m_width) * 4;
    if (r.shared) {
        xcb_shm_get_image_cookie_t cookie{r.sequence};
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(m_connection, cookie, nullptr));
        if (!reply || reply->size != bytes || !m_shm)
            return nullptr;
        return reinterpret_cast<CPixel*>(static_cast<uint8_t*>(m_shm->address) + size_t(r.top) * size_t(m_width) * 4);
    }
    xcb_get_image_cookie_t cookie{r.sequence};
    xcb_get_image_reply_t* reply = xcb_get_image_reply(m_connection, cookie, nullptr);
    m_plainReply = std::unique_ptr<void, void (*)(void*)>(reply, std::free);
    if (!reply || size_t(xcb_get_image_data_length(reply)) != bytes)
        return nullptr;
    return reinterpret_cast<CPixel*>(xcb_get_image_data(reply));
}

CPixel* XcbCaptureSource::GrabRows(int top, int rows) {
    // Rows count within the captured area, not the desktop; a band that passes its lower edge is
    // refused.
    if (rows <= 0 || top < 0 || top + rows > m_height || m_width <= 0)
        return nullptr;
    m_plainReply.reset();
    if (m_nextRequest >= m_requests.size() || m_requests[m_nextRequest].top != top ||
        m_requests[m_nextRequest].rows != rows) {
        // Not the band that was asked for ahead: ask for exactly these rows.
        DiscardRequests();
        m_requests.push_back(Issue(top, rows));
    }
    // Copied, because DiscardRequests below empties the vector. The index moves on before the
    // fetch, so a failed request is not discarded again after its reply was claimed.
    const Request r = m_requests[m_nextRequest++];
    CPixel* pixels = Fetch(r);
    // After a failure the bands behind it are given up too, and the next call sends a request of
    // its own.
    if (!pixels)
        DiscardRequests();
    return pixels;
}

bool XcbCaptureSource::PointerPosition(int& x, int& y) {
    // Takes the answer that BeginFrame asked for, if it is still pending. A second call in the
    // same frame, or one after the requests were discarded, finds 0 here and asks the server anew.
    xcb_query_pointer_cookie_t cookie{m_pointerRequest};
    if (!m_pointerRequest)
        cookie = xcb_query_pointer(m_connection, m_root);
    m_pointerRequest = 0;
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(m_connection, cookie, nullptr));
    // The pointer may be on another screen of the display; x and y are then left untouched.
    if (!p || !p->same_screen)
        return false;
    x = p->root_x;
    y = p->root_y;
    return true;
}

// Returns the current cursor with its hot spot, or an image as constructed when XFixes is missing,
// the request fails or the cursor has no area.
CursorImage XcbCaptureSource::QueryCursor() {
    CursorImage image;
    if (!m_xfixes)
        return image;
    Reply<xcb_xfixes_get_cursor_image_reply_t> c(
        xcb_xfixes_get_cursor_image_reply(m_connection, xcb_xfixes_get_cursor_image(m_connection), nullptr));
    if (!c || c->width == 0 || c->height == 0)
        return image;
    const size_t count = size_t(c->width) * c->height;
    // The length counts 32-bit pixels; a reply shorter than width times height would make the copy
    // below read past its end.
    if (size_t(xcb_xfixes_get_cursor_image_cursor_image_length(c.p)) < count)
        return image;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(c.p);
    image.width = c->width;
    image.height = c->height;
    image.hotX = c->xhot;
    image.hotY = c->yhot;
    // The pixels are copied because the reply that holds them is freed on return.
    image.argb.assign(pixels, pixels + count);
    return image;
}

int XcbCaptureSource::ProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the number is not known; callers always get at least 1.
    return n > 0 ? int(n) : 1;
}
