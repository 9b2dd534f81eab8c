#pragma once
// The lifecycle's window side on Qt: the settings sheet, message boxes, the reconnect dialog and the main window.

#include "presenter/CMainSheet.h"
#include "presenter/CMainWindow.h"
#include "presenter/ConnectionLifecycle.h"
#include "presenter/ReconnectDialog.h"

#include <QPointer>

class PresenterUi : public lifecycle::Ui {
public:
    PresenterUi(CMainWindow& window, CMainSheet& sheet) : m_window(window), m_sheet(sheet) {}

    // The next showing of the sheet is confirmed without being shown (--connect).
    void ConfirmNextSheet() { m_confirmNext = true; }
    // Every prompt and dialog is also written to standard error (--verbose).
    void SetVerbose(bool on) { m_verbose = on; }
    void SetCanAsk(bool on) { m_canAsk = on; }
    bool CanAsk() override { return m_canAsk; }

    lifecycle::SheetResult ShowSettingsSheet(lifecycle::SheetFocus focus) override;
    lifecycle::Answer Prompt(const std::string& key, const std::string& text) override;
    lifecycle::Answer ShowReconnectDialog(const std::string& reason, const std::function<void()>& retry) override;
    void UpdateReconnectDialog(const std::string& reason) override;
    void CloseReconnectDialog() override;
    void ShowConnectionStatus(const std::string& text) override;
    void RunLater(std::function<void()> call) override;
    void RunAfter(int ms, std::function<void()> call) override;
    // The reconnect dialog while it is shown, else null (tests look at it).
    ReconnectDialog* OpenReconnectDialog() const { return m_reconnect; }
    void AddTrayIcon() override { m_window.AddTrayIcon(); }
    void DeleteTrayIcon() override { m_window.DeleteTrayIcon(); }
    void HideWindow() override { m_window.HideIntoTray(); }
    bool WindowHidden() override { return m_window.HiddenIntoTray(); }
    void AdvanceTrayAnimation() override { m_window.AdvanceTrayAnimation(); }
    void EndWindow() override { m_window.End(); }
    void ShowWindow() override;
    void SetReconnectHeading(const std::string& heading) override { m_reconnectHeading = heading; }

private:
    CMainWindow& m_window;
    CMainSheet& m_sheet;
    bool m_confirmNext = false;
    bool m_verbose = false;
    bool m_canAsk = true;
    std::string m_reconnectHeading;
    QPointer<ReconnectDialog> m_reconnect;
};
