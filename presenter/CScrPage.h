#pragma once
// The "Screen" page: frame rate, the CPU budget for screen compression and the monitor to present. Its values change
// only through its OK step, and only when its window was created during this showing of the sheet.

#include "common/capture/CaptureSource.h"
#include "presenter/SheetPage.h"

#include <QComboBox>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class CScrPage : public SheetPage {
public:
    static constexpr int kFrameRates[8] = {1, 2, 4, 6, 12, 25, 30, 60};
    static constexpr int kCpuLoads[6] = {30, 40, 50, 60, 70, 100};

    // The entries shown selected at first are the values used, whether or not the page was ever opened.
    int frameRate = kFrameRates[5];
    int maxCpuLoad = 60;
    int frameRateIndex = 5;
    int cpuLoadIndex = 3;
    std::string monitorName; // empty: "All monitors", the whole desktop
    // Asked for the monitors each time the page's window is made; none: only "All monitors" is offered.
    std::function<std::vector<MonitorArea>()> monitorLister;

    // How a monitor is listed: "NAME (W x H at X,Y)".
    static std::string Describe(const MonitorArea& monitor);

    QWidget* CreateWindow(QWidget* parent) override;
    // Confirmation with OK: read the lists and take the values they stand for.
    void OnOK();
    // Pre-select the entries for a frame rate / CPU load given on the command line.
    void Select(int rate, int cpu);

    QComboBox* FrameRateList() const { return m_rates; }
    QComboBox* CpuLoadList() const { return m_loads; }
    QComboBox* MonitorList() const { return m_monitors; }

private:
    QPointer<QComboBox> m_rates;
    QPointer<QComboBox> m_loads;
    QPointer<QComboBox> m_monitors;
};
