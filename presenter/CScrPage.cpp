/*
 * Turns stored choices into three lists and, on OK, turns the selected rows back into values.
 * Rates and loads are matched by row number with the tables in the header, monitors by the name
 * kept as item data.
 */
#include "presenter/CScrPage.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <iterator>

QWidget* CScrPage::CreateWindow(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(new QLabel("Frame rate:", w));
    m_rates = new QComboBox(w);
    // The order must match kFrameRates, and the loads below must match kCpuLoads: row 5, "max 25
    // FPS", stands for kFrameRates[5] = 25.
    m_rates->addItems({"1 FPS", "2 FPS", "4 FPS", "max 6 FPS", "max 12 FPS", "max 25 FPS", "max 30 FPS", "max 60 FPS"});
    m_rates->setCurrentIndex(frameRateIndex);
    layout->addWidget(m_rates);
    layout->addWidget(new QLabel("Maximum CPU load for screen compression:", w));
    m_loads = new QComboBox(w);
    m_loads->addItems({"30%", "40%", "50%", "60%", "70%", "100%"});
    m_loads->setCurrentIndex(cpuLoadIndex);
    layout->addWidget(m_loads);
    layout->addWidget(new QLabel("* Above it, the frame rate is lowered.", w));
    layout->addWidget(new QLabel("Monitor:", w));
    m_monitors = new QComboBox(w);
    // The item data is the monitor's name; "All monitors" has none.
    m_monitors->addItem("All monitors", QString());
    // The first item added is current, so a stored name that matches no listed monitor leaves "All
    // monitors" selected.
    if (monitorLister)
        for (const MonitorArea& m : monitorLister()) {
            m_monitors->addItem(QString::fromStdString(Describe(m)), QString::fromStdString(m.name));
            if (m.name == monitorName)
                m_monitors->setCurrentIndex(m_monitors->count() - 1);
        }
    layout->addWidget(m_monitors);
    layout->addStretch();
    m_window = w;
    return w;
}

void CScrPage::OnOK() {
    if (!m_window)
        return;
    frameRateIndex = m_rates->currentIndex();
    cpuLoadIndex = m_loads->currentIndex();
    // A list without a selection gives -1; the value used before then stays.
    if (frameRateIndex >= 0 && frameRateIndex < int(std::size(kFrameRates)))
        frameRate = kFrameRates[frameRateIndex];
    if (cpuLoadIndex >= 0 && cpuLoadIndex < int(std::size(kCpuLoads)))
        maxCpuLoad = kCpuLoads[cpuLoadIndex];
    // A monitor no longer there is not offered, so its name gives way to "All monitors" here.
    monitorName = m_monitors->currentData().toString().toStdString();
}

std::string CScrPage::Describe(const MonitorArea& m) {
    // Positions can be negative, as for a monitor left of the origin: "A (1280 x 1024 at
    // -1280,0)".
    return m.name + " (" + std::to_string(m.width) + " x " + std::to_string(m.height) + " at " + std::to_string(m.x) +
           "," + std::to_string(m.y) + ")";
}

// Index and value are set together so the list and the value used agree. A number not in its table
// changes nothing: 25 selects row 5, 24 is ignored. Lists already made are not updated.
void CScrPage::Select(int rate, int cpu) {
    for (int i = 0; i < int(std::size(kFrameRates)); ++i)
        if (kFrameRates[i] == rate) {
            frameRateIndex = i;
            frameRate = rate;
        }
    for (int i = 0; i < int(std::size(kCpuLoads)); ++i) {
        if (kCpuLoads[i] == cpu) {
            cpuLoadIndex = i;
            maxCpuLoad = cpu;
        }
    }
}
