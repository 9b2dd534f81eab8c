#include "presenter/ReconnectDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReconnectDialog::ReconnectDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Reconnect Projector ...");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Connection closed.", this));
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
}
