#pragma once
// Every message the station shows the user is a message box with a text of the station's message table.

#include <string>

class QWidget;

// Shows the text for the key in a modal message box and returns when the user closed it.
void ShowStationMessage(QWidget* parent, const char* key);
// The same for a text with one "%s", which the argument replaces (the argument is never read as a format).
void ShowStationMessage(QWidget* parent, const char* key, const std::string& argument);
// The text as the box shows it: "%s" filled with the argument, "\r\n" made a plain line break.
std::string StationMessageText(const char* key, const std::string& argument = {});
