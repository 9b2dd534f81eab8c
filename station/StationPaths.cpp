#include "station/StationPaths.h"

#include <QCoreApplication>
#include <QDir>

namespace stationpaths {

QString ProgramFolder() {
    return QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
}
QString ProgramFile() {
    return QCoreApplication::applicationFilePath();
}
QString SplashPicture() {
    return ProgramFolder() + QStringLiteral("start.orv");
}
QString PresenterTemplate() {
    return ProgramFolder() + QStringLiteral("OrvanePresenter");
}
QString WindowsPresenterFolder() {
    return ProgramFolder() + QStringLiteral("windows");
}
QString UserManual() {
    return ProgramFolder() + QStringLiteral("Orvane User Manual.pdf");
}

} // namespace stationpaths
