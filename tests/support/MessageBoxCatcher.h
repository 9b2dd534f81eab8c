#pragma once
// For tests of Qt dialogs: answers every message box that opens while the catcher lives, as a user pressing OK
// would, and records the texts in the order they were shown. Header-only, so only tests that use Qt include it.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace testsupport {

class MessageBoxCatcher {
public:
    MessageBoxCatcher() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    m_texts << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        m_timer.start();
    }
    const QStringList& texts() const { return m_texts; }
    void clear() { m_texts.clear(); }

private:
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace testsupport
