#pragma once
// The label a channel's picture carries: the presenter's name in a white box, blended into the top of the frame.
// Plain C++; the text itself is rendered by the window (LabelRenderer).

class CTPImage;

// Sets each label pixel's opacity (its fourth byte) to 255 - (green >> 2): white 192, black frame and text 255.
void SetLabelOpacity(CTPImage& label);

// Blends the label into the frame, centred, two rows below the top edge: each of blue, green and red becomes
// (label * a + frame * (255 - a)) >> 8; the frame's fourth byte is kept. Label pixels outside the frame are
// skipped. Nothing happens when either image has no pixels.
void BlendLabel(CTPImage& frame, const CTPImage& label);
