#pragma once
// For tests of Qt dialogs: answers every message box that opens while the catcher lives, as a user pressing OK
// (or the answer given) would, and records the texts in the order they were shown. Header-only, so only tests that
// use Qt include it.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace testsupport {

class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    m_texts << box->text();
                    if (QAbstractButton* button = box->button(m_answer))
                        button->click();
                    else
                        box->done(m_answer);
                }
            }
        });
        m_timer.start();
    }
    const QStringList& texts() const { return m_texts; }
    void answerWith(QMessageBox::StandardButton answer) { m_answer = answer; }
    void clear() { m_texts.clear(); }

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace testsupport
