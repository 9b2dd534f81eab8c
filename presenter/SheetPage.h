#pragma once
// A page of the settings sheet. Its window is made when its tab is first shown during a showing of the sheet; the
// page's values outlive the window, which goes with the sheet.

#include <QPointer>
#include <QWidget>

class SheetPage {
public:
    // Makes the page's window inside parent, its controls filled from the page's values.
    virtual QWidget* CreateWindow(QWidget* parent) = 0;
    bool HasWindow() const { return !m_window.isNull(); }

protected:
    ~SheetPage() = default;

    QPointer<QWidget> m_window; // set by CreateWindow
};
