#pragma once
// The X screen's size and changing it through RandR: the first output with a CRTC is set to a mode of the asked
// size (a mode is added when the output has none of that size) and the screen is resized to match. The change
// lasts until the next one; nothing is stored.

class XcbDisplayMode {
public:
    // The root window's size of the default screen of $DISPLAY; false without a display.
    static bool ScreenSize(int& width, int& height);
    // False when there is no display, no RandR, or the server refuses the change.
    static bool Change(int width, int height);
};
