#pragma once
// ScreenCodeBadge: how the screen code and the secure-only note appear on the station's screens. The idle screen
// shows the code large in its top right corner; the projection shows it small in its bottom right corner while
// people present, so a newcomer in the room can read it. What to show is read from the settings and ScreenCode.

#include <QRect>
#include <string>

class QPainter;

namespace screencode {

// The code to draw now: the one in force when Setup asks for it, else empty. Reads the settings file: call it from
// a timer, not from every paint.
std::string ToShow();
// The line that says which connections the station takes (SecureOnly on or off).
std::string SecurityLine();
// The code in a dark box in the corner of `area`: large (about a sixth of the height) or small (a twentieth).
void Draw(QPainter& painter, const QRect& area, const std::string& code, bool large);

} // namespace screencode
