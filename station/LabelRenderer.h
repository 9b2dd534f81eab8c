#pragma once
// Renders a channel's label once: the peer name in black on a white box with a black one-pixel frame, sized to
// the text (width + 20, height + 4), with the opacity of each pixel set for blending.

#include <string>

class CTPImage;
class QFont;

void BuildLabel(CTPImage& label, const std::string& peerName, const QFont& font);
