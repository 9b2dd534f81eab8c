#include "presenter/CAudioPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QWidget* CAudioPage::CreateWindow(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    m_transfer = new QCheckBox("Transfer Audio", w);
    layout->addWidget(m_transfer);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel("Source:", w));
    m_sources = new QComboBox(w);
    for (const auto& s : sources)
        m_sources->addItem(QString::fromStdString(s.description));
    row->addWidget(m_sources, 1);
    layout->addLayout(row);
    layout->addStretch();
    m_transfer->setChecked(transferAudio != 0);
    m_sources->setCurrentIndex(selectedIndex);
    m_transfer->setEnabled(available);
    m_sources->setEnabled(available && transferAudio != 0);
    QObject::connect(m_transfer, &QCheckBox::toggled, m_sources, [this](bool on) { m_sources->setEnabled(on); });
    m_window = w;
    return w;
}

void CAudioPage::OnOK() {
    if (!m_window)
        return;
    transferAudio = m_transfer->isChecked() ? 1 : 0;
    selectedIndex = m_sources->currentIndex();
}
