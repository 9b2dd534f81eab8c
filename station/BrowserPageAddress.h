#pragma once
// Where people find the presenting page: its address ("https://10.0.0.5:9779/", on the station's first reachable
// address) and a QR code of it for a phone's camera, shown on the idle screen, in About and in the tray tooltip.

#include <QImage>
#include <QString>
#include <string>
#include <vector>

namespace browserpage {

// Empty without an address.
std::string PageUrl(const std::vector<std::string>& addresses, unsigned port);
// The QR code of the text, black modules on white with a quiet zone of 4 modules, each module `moduleSize`
// pixels; a null image when the text does not fit a code.
QImage QrCode(const std::string& text, int moduleSize);

} // namespace browserpage
