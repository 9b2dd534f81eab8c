#pragma once
// The "Audio" page: whether to send sound, and from which recording source. Sound capture is offered only when a
// source list is available; until then the controls stay disabled.

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>


class CAudioPage {
public:
    struct Source {
        std::string name;        // the sound server's name for it
        std::string description; // what the list shows
    };

    bool available = false;  // audio capture can be offered
    int transferAudio = 0;   // "Transfer Audio" checked
    int selectedIndex = -1;  // index into sources
    std::vector<Source> sources;

    QWidget* CreateWindow(QWidget* parent);
    bool HasWindow() const { return !m_window.isNull(); }
    void OnOK();

    QCheckBox* TransferBox() const { return m_transfer; }
    QComboBox* SourceList() const { return m_sources; }

private:
    QPointer<QWidget> m_window;
    QPointer<QCheckBox> m_transfer;
    QPointer<QComboBox> m_sources;
};
