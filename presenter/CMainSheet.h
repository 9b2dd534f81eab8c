#pragma once
// The settings sheet "Orvane - Client": pages General, Screen and Audio, OK and Cancel. A page's window is made
// when its tab is first shown during a showing of the sheet, as a property sheet does.

#include "presenter/CAudioPage.h"
#include "presenter/CGeneralPage.h"
#include "presenter/CScrPage.h"

#include <QDialog>
#include <functional>

class QTabWidget;

class CMainSheet {
public:
    CGeneralPage general;
    CAudioPage audio;
    CScrPage screen;

    // Shows the sheet modally: QDialog::Accepted for OK, QDialog::Rejected for Cancel. A hook, when set, runs once
    // the sheet is up (tests drive the dialog from there).
    int DoModal(QWidget* parent = nullptr);
    std::function<void(QDialog&, QTabWidget&)> onShown;
};
