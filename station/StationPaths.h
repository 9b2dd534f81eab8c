#pragma once
// Files the station keeps in its program folder (the folder of the running OrvaneStation).

#include <QString>

namespace stationpaths {

// The program folder with its trailing separator.
QString ProgramFolder();
// The running program file itself, as the autostart entry names it.
QString ProgramFile();
QString SplashPicture();     // "start.orv"
QString PresenterTemplate(); // the presenter program that Make Client copies
QString UserManual();        // "Orvane User Manual.pdf"
// The Windows presenter's program folder ("windows/": OrvanePresenter.exe and its DLLs), there when the package was
// made with it; Make Client copies it for Windows clients.
QString WindowsPresenterFolder();

} // namespace stationpaths
