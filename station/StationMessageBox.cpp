#include "station/StationMessageBox.h"

#include "common/text/StationMessages.h"

#include <QCoreApplication>
#include <QMessageBox>

void ShowStationMessage(QWidget* parent, const char* key) {
    const QString text = QString::fromStdString(StationMessages().lookup(key));
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}
