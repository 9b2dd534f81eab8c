/*
 * Builds the sound page from what AudioSourceChoice offers. CreateWindow refills the choice first,
 * then copies its list and index into the widgets. Later picks go straight to the choice, which
 * leaves OnOK only the check box to store.
 */
#include "presenter/CAudioPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

QWidget* CAudioPage::CreateWindow(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    m_transfer = new QCheckBox("Send sound", w);
    layout->addWidget(m_transfer);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel("Source:", w));
    m_sources = new QComboBox(w);
    row->addWidget(m_sources, 1);
    layout->addLayout(row);
    m_note = new QLabel(w);
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    layout->addStretch();

    available = lister && choice.Initialise(*lister);
    if (available && !preferredSource.empty()) {
        // Cleared even when no source matches, so a later showing does not apply it again.
        choice.ChooseByName(preferredSource);
        preferredSource.clear();
    }
    for (const auto& e : choice.List())
        m_sources->addItem(QString::fromStdString(e.text));
    m_sources->setCurrentIndex(choice.ListIndex());
    m_transfer->setChecked(transferAudio != 0);
    m_transfer->setEnabled(available);
    m_sources->setEnabled(available && choice.ListEnabled());
    if (!available)
        m_note->setText(lister && choice.ServerAnswered() ? "No recording source was found: sound cannot be sent."
                                                          : "No sound server answers: sound cannot be sent.");
    // Connected last: filling the box moves its current index, and those signals would overwrite
    // the choice.
    QObject::connect(m_sources, &QComboBox::currentIndexChanged, w, [this](int i) { choice.SelectionChanged(i); });
    m_window = w;
    return w;
}

void CAudioPage::OnOK() {
    // Without a window, transferAudio keeps its earlier value.
    if (!m_window)
        return;
    transferAudio = m_transfer->isChecked() ? 1 : 0;
}
