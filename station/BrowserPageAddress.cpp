/*
 * Builds the presenting page's address from the first entry of an address list and draws a text as
 * a QR code image. The two functions share no state.
 */
#include "station/BrowserPageAddress.h"

#include <QPainter>
#include <qrencode.h>

namespace browserpage {

std::string PageUrl(const std::vector<std::string>& addresses, unsigned port) {
    if (addresses.empty())
        return {};
    return "https://" + addresses.front() + ":" + std::to_string(port) + "/";
}

QImage QrCode(const std::string& text, int moduleSize) {
    if (text.empty() || moduleSize <= 0)
        return {};
    // Version 0 lets the library pick the smallest symbol that fits.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    constexpr int kQuiet = 4;
    // The quiet zone counts on both sides: 21 modules at 4 pixels give (21 + 8) * 4 = 116 pixels.
    const int side = (code->width + 2 * kQuiet) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + kQuiet) * moduleSize, (y + kQuiet) * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
    painter.end();
    QRcode_free(code);
    return image;
}

} // namespace browserpage
