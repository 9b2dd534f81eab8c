#pragma once
// The station's splash window: the picture "start.orv" from the program folder, drawn 1 : 1 with a grey frame,
// centred on the screen. At start-up it shows without blocking and hides after 3 seconds; from "About" it is
// modal. A click anywhere in it closes it.

#include "common/image/CTPImage.h"

#include <QDialog>
#include <QTimer>
#include <memory>

class SplashWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStartupMilliseconds = 3000;
    // A picture larger than this (either side, or its pixels in memory) is not shown: whoever can put a file next
    // to the program must not make the station take gigabytes before it listens.
    static constexpr uint32_t kMaxSide = 4096;
    static constexpr uint64_t kMaxPixelBytes = uint64_t(64) << 20;

    // Loads the picture; null when it cannot be loaded or is over the bound (then there is no splash window at all).
    static std::unique_ptr<SplashWindow> Create(const QString& picturePath, QWidget* parent = nullptr);

    // Shows it without blocking and hides it after 3 seconds (it stays alive for the owner to destroy).
    void showForStartup();
    // Shows it modally until it is clicked.
    void showModal();

    const CTPImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    SplashWindow(QWidget* parent);
    void placeOnScreen();

    CTPImage m_picture;
    QTimer m_hideTimer;
};
