#pragma once
// The X screen's size and changing it through RandR: the first output with a CRTC is set to a mode of the asked
// size (a mode is added when the output has none of that size) and the screen is resized to match. The change
// lasts until the next one; nothing is stored. A change can note what it replaced, so that Restore puts the screen
// back exactly (the same mode, position and rotation, the same screen size) and takes away a mode it added.

#include <cstdint>
#include <vector>

class XcbDisplayMode {
public:
    // What a change replaced; `valid` once a change has filled it.
    struct Saved {
        bool valid = false;
        uint32_t crtc = 0;
        uint32_t mode = 0;
        int16_t x = 0, y = 0;
        uint16_t rotation = 1;
        std::vector<uint32_t> outputs;
        uint16_t width = 0, height = 0;
        uint32_t widthMm = 0, heightMm = 0;
        uint32_t addedMode = 0; // a mode the change created (0: none)
        uint32_t addedTo = 0;   // the output it was added to
        // What the change set: the CRTC's new mode and the screen's new size.
        uint32_t setMode = 0;
        uint16_t setWidth = 0, setHeight = 0;
    };

    // Each call opens a connection of its own to display (null or empty: $DISPLAY) and works on its default screen.

    // The root window's size; false without a display.
    static bool ScreenSize(int& width, int& height, const char* display = nullptr);
    // False when there is no display, no RandR, or the server refuses the change. With `before`, what the change
    // replaces is noted there when it succeeds.
    static bool Change(int width, int height, Saved* before = nullptr, const char* display = nullptr);
    // Puts back what `saved` noted; false when there is no display or the server refuses.
    static bool Restore(const Saved& saved, const char* display = nullptr);
    // Whether the screen still shows what `saved` says its change set: the same mode on its CRTC and the same
    // screen size. False without a display, and when someone changed the mode since.
    static bool ShowsWhatWasSet(const Saved& saved, const char* display = nullptr);
    // Takes away a mode a change added (Saved::addedMode of Saved::addedTo) once nothing shows it any more; false
    // when there is no display or the server refuses (the mode is still in use).
    static bool RemoveAddedMode(uint32_t output, uint32_t mode, const char* display = nullptr);
};
