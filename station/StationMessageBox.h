#pragma once
// Every message the station shows the user is a message box with a text of the station's message table.

class QWidget;

// Shows the text for the key in a modal message box and returns when the user closed it.
void ShowStationMessage(QWidget* parent, const char* key);
