#pragma once
// The "Audio" page: whether to send sound ("Transfer Audio") and from which recording source ("Source:"). The list
// is refilled from the sound server each time the page is shown, through the rules of AudioSourceChoice; with no
// source to offer both controls stay disabled.

#include "common/audio/AudioSource.h"
#include "presenter/AudioSourceChoice.h"
#include "presenter/SheetPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <string>

class CAudioPage : public SheetPage {
public:
    bool available = false; // sound capture can be offered (a source was found)
    int transferAudio = 0;  // "Transfer Audio" checked
    AudioSourceChoice choice;
    // Where the sources come from; none: no sound server to ask.
    audio::AudioSourceLister* lister = nullptr;
    // A source named on the command line, chosen at the first showing when the server has it.
    std::string preferredSource;

    QWidget* CreateWindow(QWidget* parent) override;
    void OnOK();

    QCheckBox* TransferBox() const { return m_transfer; }
    QComboBox* SourceList() const { return m_sources; }

private:
    QPointer<QCheckBox> m_transfer;
    QPointer<QComboBox> m_sources;
    QPointer<QLabel> m_note;
};
