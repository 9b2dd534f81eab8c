#include "station/StationMessageBox.h"

#include "common/text/StationMessages.h"

#include <QCoreApplication>
#include <QMessageBox>

std::string StationMessageText(const char* key, const std::string& argument) {
    std::string text = StationMessages().lookup(key);
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, argument);
    // The search restarts at the beginning after each replacement, so "\r\r\n" also ends as a
    // single "\n". Each pass removes one byte, so the loop ends.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

void ShowStationMessage(QWidget* parent, const char* key, const std::string& argument) {
    const QString text = QString::fromStdString(StationMessageText(key, argument));
    // A report of work done is information; everything else warns.
    const auto icon = std::string(key) == "clientwritten" ? QMessageBox::Information : QMessageBox::Warning;
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    // exec() runs its own event loop, so timers and socket events are still delivered while the
    // box is open.
    box.exec();
}

void ShowStationMessage(QWidget* parent, const char* key) {
    ShowStationMessage(parent, key, std::string());
}
