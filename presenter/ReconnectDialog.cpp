/*
 * Offers the choice between reconnecting and quitting, and hands it back as the dialog's result
 * code: accepted, rejected, or kBack through CloseBack. A caller that passes a retry call has it
 * run on a repeating timer, which starts in the constructor and fires from the event loop, so
 * retry can end the dialog while it is still open.
 */
#include "presenter/ReconnectDialog.h"

#include "common/text/PresenterMessages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReconnectDialog::ReconnectDialog(QWidget* parent, std::function<void()> retry, int retryPeriodMs) : QDialog(parent) {
    setWindowTitle("Reconnect Projector ...");
    auto* layout = new QVBoxLayout(this);
    m_heading = new QLabel(QString::fromStdString(PresenterMessages().lookup("reconnectclosed")), this);
    layout->addWidget(m_heading);
    m_reason = new QLabel(this);
    m_reason->setWordWrap(true);
    m_reason->hide();
    layout->addWidget(m_reason);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);
    auto* row = new QHBoxLayout();
    auto* connectNow = new QPushButton("Connect Now", this);
    auto* stop = new QPushButton("Stop and exit the program now.", this);
    connectNow->setDefault(true);
    row->addWidget(connectNow);
    row->addWidget(stop);
    layout->addLayout(row);
    connect(connectNow, &QPushButton::clicked, this, &QDialog::accept);
    connect(stop, &QPushButton::clicked, this, &QDialog::reject);
    if (retry) {
        // The lambda holds its own copy of retry, because the parameter is gone once the
        // constructor returns.
        connect(&m_retryTimer, &QTimer::timeout, this, [retry] { retry(); });
        m_retryTimer.start(retryPeriodMs);
    }
}

void ReconnectDialog::SetHeading(const QString& heading) {
    m_heading->setText(heading);
}

void ReconnectDialog::SetReason(const QString& reason) {
    QString shown = reason;
    // QString::replace edits in place, hence the copy; Reason() therefore returns "a\nb" for a
    // reason given as "a\r\nb".
    m_reason->setText(shown.replace("\r\n", "\n"));
    m_reason->setVisible(!reason.isEmpty());
}

QString ReconnectDialog::Reason() const {
    return m_reason->text();
}
