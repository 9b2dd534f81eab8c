#pragma once
// The label a channel's picture carries: the presenter's name in a white box with a black frame, drawn over the
// top of the picture when it is composed (the decoded picture itself is never written to). Plain C++; the text
// itself is rendered by the window (LabelRenderer).

class CTPImage;

// Sets each label pixel's opacity (its fourth byte) to 255 - (green >> 2): white 192, black frame and text 255.
void SetLabelOpacity(CTPImage& label);
