#include "bench/WorkloadReplayer.h"

#include <QDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

WorkloadPictures::WorkloadPictures(const std::string& folder) {
    const QString dir = QString::fromStdString(folder);
    // Sorted by name, so file names set the order of play.
    for (const QString& name : QDir(dir).entryList({"*.png"}, QDir::Files, QDir::Name)) {
        QImage image(dir + "/" + name);
        if (image.isNull())
            continue;
        // Four bytes a pixel, the layout Show sends for a depth of 24. The first picture that
        // loads sets the size, and others that differ are left out.
        image = image.convertToFormat(QImage::Format_RGB32);
        if (!m_pictures.empty() && image.size() != m_pictures[0].size())
            continue;
        m_pictures.push_back(std::move(image));
    }
}

WorkloadReplayer::WorkloadReplayer(const std::string& display, const WorkloadPictures& pictures)
    : m_pictures(pictures) {
    if (pictures.empty()) {
        m_error = "no pictures";
        return;
    }
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        m_error = "cannot open display " + display;
        return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    if (screen->root_depth != 24 || screen->width_in_pixels != pictures.width() ||
        screen->height_in_pixels != pictures.height()) {
        m_error = "the pictures are " + std::to_string(pictures.width()) + " x " + std::to_string(pictures.height()) +
                  ", the screen " + std::to_string(screen->width_in_pixels) + " x " +
                  std::to_string(screen->height_in_pixels) + " x " + std::to_string(screen->root_depth) +
                  " (a 24-bit screen of their size is needed)";
        return;
    }
    m_root = screen->root;
    // Drawn over every window on the screen too, so the pictures are all a grab of the screen sees.
    m_gc = xcb_generate_id(m_connection);
    const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(m_connection, m_gc, m_root, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    // A whole picture is 8 MB; PutImage requests are kept under the server's limit (BIG-REQUESTS when it has
    // it).
    const size_t maxBytes = size_t(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
    const size_t rowBytes = size_t(pictures.width()) * 4;
    m_rowsPerRequest =
        int(std::clamp<size_t>(std::min<size_t>(maxBytes, 4u << 20) / rowBytes, 1, size_t(pictures.height())));
    m_ok = true;
}

WorkloadReplayer::~WorkloadReplayer() {
    // The thread draws on the connection, so it must have ended before the disconnect.
    Stop();
    if (m_connection)
        xcb_disconnect(m_connection);
}

void WorkloadReplayer::Show(size_t index) {
    const QImage& picture = m_pictures[index % m_pictures.size()];
    const int w = picture.width(), h = picture.height();
    for (int y = 0; y < h; y += m_rowsPerRequest) {
        const int rows = std::min(m_rowsPerRequest, h - y);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, m_gc, uint16_t(w), uint16_t(rows), 0, int16_t(y),
                      0, 24, uint32_t(picture.bytesPerLine()) * uint32_t(rows), picture.constScanLine(y));
    }
    // One round trip: the server has drawn the picture before it counts as shown.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    m_shown.fetch_add(1);
}

void WorkloadReplayer::Start(double rate) {
    if (!m_ok || m_thread.joinable())
        return;
    m_stop = 0;
    m_shown = 0;
    // Drawn before the thread starts, so the first picture is on screen when Start returns. Run
    // therefore begins at index 1.
    Show(0);
    m_thread = std::thread([this, rate] { Run(rate); });
}

void WorkloadReplayer::Stop() {
    m_stop = 1;
    if (m_thread.joinable())
        m_thread.join();
}

void WorkloadReplayer::Run(double rate) {
    using Clock = std::chrono::steady_clock;
    // A rate of 25 gives 40 ms. A rate of 0 gives no pause, and only the round trip in Show sets
    // the pace.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate > 0 ? 1 / rate : 0));
    auto due = Clock::now();
    for (size_t index = 1; !m_stop && !xcb_connection_has_error(m_connection); ++index) {
        if (rate > 0) {
            // Due times add up from the start, so drawing time does not slow the rate. At 40 ms a
            // picture, one 30 ms late is shown at once and the schedule stands; one 50 ms late
            // restarts it.
            due += period;
            const auto now = Clock::now();
            if (due > now)
                std::this_thread::sleep_until(due);
            else if (now - due > period)
                due = now; // fell behind by more than a picture: go on from now, no burst to catch up
        }
        Show(index);
    }
}
