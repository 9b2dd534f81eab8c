#include "presenter/PresenterApp.h"

#include "presenter/CMainSheet.h"
#include "presenter/CMainWindow.h"
#include "presenter/SingleInstance.h"

#include <QDialog>

int RunPresenter(const PresenterOptions& options) {
    CMainWindow window;
    SingleInstance instance;
    instance.onShowRequest = [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    };
    if (!instance.Claim())
        return 0; // another copy runs on this display and was asked to show itself

    CMainSheet sheet;
    if (options.server)
        sheet.general.serverAddress = *options.server;
    if (options.password) {
        sheet.general.password = *options.password;
        sheet.general.needPassword = 1;
    }
    sheet.general.discoveryPort = options.discoveryPort;
    sheet.screen.Select(options.fps.value_or(-1), options.cpu.value_or(-1));

    if (!options.connect && sheet.DoModal() != QDialog::Accepted)
        return 0; // Cancel in the first sheet ends the program before the window shows

    window.onCloseRequest = [&window] { window.End(); };
    window.StartTimer();
    window.show();
    return window.exec();
}
