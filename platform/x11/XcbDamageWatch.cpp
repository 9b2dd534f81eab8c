/*
 * Keeps a server-side record of what was drawn on the root window and turns it into rows of the
 * grabbed rectangle. Start creates a damage object and a region. Events passed to TakeEvent only
 * raise the pending flag, while the rows come from the region that BeginFrame fills and FrameRows
 * reads back. At most one region fetch is outstanding, and whatever replaces or abandons it
 * discards its reply first.
 */
#include "platform/x11/XcbDamageWatch.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>

XcbDamageWatch::~XcbDamageWatch() {
    Stop();
}

// A second call, or one before Start, finds no connection and returns. The flush matters because
// the destroy requests could otherwise stay in xcb's output buffer.
void XcbDamageWatch::Stop() {
    if (!m_connection)
        return;
    if (m_fetchRequest)
        xcb_discard_reply(m_connection, m_fetchRequest);
    if (m_damage)
        xcb_damage_destroy(m_connection, m_damage);
    if (m_region)
        xcb_xfixes_destroy_region(m_connection, m_region);
    xcb_flush(m_connection);
    m_connection = nullptr;
    m_damage = m_region = 0;
    m_fetchRequest = 0;
}

bool XcbDamageWatch::Start(xcb_connection_t* connection, uint32_t root) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!ext || !ext->present)
        return false;
    xcb_damage_query_version_reply_t* version =
        xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr);
    const bool usable = version && (version->major_version > 1 || version->minor_version >= 1);
    std::free(version);
    if (!usable)
        return false;
    // Kept before the objects are made, so that Stop can free the region when creating the damage
    // object fails below.
    m_connection = connection;
    m_firstEvent = ext->first_event;
    m_region = xcb_generate_id(connection);
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_xfixes_create_region_checked(connection, m_region, 0, nullptr));
    if (error) {
        std::free(error);
        m_region = 0;
        return false;
    }
    const uint32_t damage = xcb_generate_id(connection);
    // One event per newly damaged area (not one per drawing request), each with its rectangle, so damage outside
    // the grabbed rectangle can be told apart.
    error = xcb_request_check(
        connection, xcb_damage_create_checked(connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES));
    if (error) {
        std::free(error);
        return false;
    }
    m_damage = damage;
    // Nothing has been grabbed yet, so the first frame must not wait for an event.
    m_pending = true;
    return true;
}

void XcbDamageWatch::SetArea(int left, int top, int width, int height) {
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    m_pending = true;
    // Rows worked out for the old rectangle say nothing about the new one, so FrameRows returns
    // null until the next BeginFrame, and a reply still on its way is dropped.
    m_rowsKnown = false;
    if (m_fetchRequest)
        xcb_discard_reply(m_connection, m_fetchRequest);
    m_fetchRequest = 0;
}

bool XcbDamageWatch::TakeEvent(const xcb_generic_event_t* event) {
    if (!m_damage || (event->response_type & 0x7F) != m_firstEvent + XCB_DAMAGE_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
    const int x = notify->area.x, y = notify->area.y;
    const int w = notify->area.width, h = notify->area.height;
    // Edges are half-open: with the area at left 0 and 1920 wide, damage starting at x 1920 does
    // not count. It is still this watch's event, so the result is true either way.
    if (x < m_left + m_width && x + w > m_left && y < m_top + m_height && y + h > m_top)
        m_pending = true;
    return true;
}

void XcbDamageWatch::BeginFrame() {
    if (!m_damage)
        return;
    if (m_fetchRequest)
        xcb_discard_reply(m_connection, m_fetchRequest);
    // The server handles requests in order: whatever is drawn after the subtract is damage of the next frame,
    // and the band reads that follow see at least what the fetched region describes.
    xcb_damage_subtract(m_connection, m_damage, XCB_NONE, m_region);
    m_fetchRequest = xcb_xfixes_fetch_region(m_connection, m_region).sequence;
    m_pending = false;
    m_rowsKnown = false;
}

const DamageRows* XcbDamageWatch::FrameRows() {
    // The first call after BeginFrame waits for the reply and later ones return the stored rows.
    // An empty region gives rows with none marked, which differs from null, where the damage is
    // unknown.
    if (m_fetchRequest) {
        xcb_xfixes_fetch_region_cookie_t cookie{m_fetchRequest};
        m_fetchRequest = 0;
        xcb_xfixes_fetch_region_reply_t* reply = xcb_xfixes_fetch_region_reply(m_connection, cookie, nullptr);
        if (reply) {
            m_rows.Reset(m_height);
            const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply);
            const int count = xcb_xfixes_fetch_region_rectangles_length(reply);
            // Rectangles arrive in root coordinates and are shifted to the area: with the area at
            // left 1920, one at x 1900 is passed on as -20.
            for (int i = 0; i < count; ++i)
                m_rows.MarkRect(int64_t(rects[i].x) - m_left, int64_t(rects[i].y) - m_top, rects[i].width,
                                rects[i].height, m_width);
            m_rowsKnown = true;
            std::free(reply);
        }
    }
    return m_rowsKnown ? &m_rows : nullptr;
}
