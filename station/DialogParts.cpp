/*
 * Builds widgets and layouts without a parent, so the caller must place them in a dialog or layout
 * that takes ownership.
 */
#include "station/DialogParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QPushButton* PlainButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    return button;
}

QFrame* SunkenRule() {
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons, ButtonRowPlace place) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons)
        row->addWidget(button);
    // The stretch before the buttons pushes them right; an equal one after them centres the row.
    if (place == ButtonRowPlace::Centred)
        row->addStretch(1);
    return row;
}

QLabel* ConnectLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("connect"));
    label->setWordWrap(true);
    // This replaces the label's default flags, so links in the text would not react to clicks.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
