#pragma once
// Pieces that the station's dialogs build alike.

#include <QString>
#include <initializer_list>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

// A button that never becomes the default while it has the focus, so Enter keeps pressing the dialog's default.
QPushButton* PlainButton(const QString& text);

// The sunken horizontal rule over a dialog's bottom row of buttons.
QFrame* SunkenRule();

// A row of buttons, in the middle of the dialog or pushed to its right edge.
enum class ButtonRowPlace { Centred, Right };
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons, ButtonRowPlace place);

// The line that says how presenters connect: it wraps, and it can be selected so the address can be copied.
QLabel* ConnectLabel(const QString& text = {});
