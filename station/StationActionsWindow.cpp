/*
 * Turns the tray's menu into a column of buttons. The menu is built once, in the constructor, and
 * read for its texts and command ids, so later changes to it do not show here.
 */
#include "station/StationActionsWindow.h"

#include "station/DialogParts.h"
#include "station/StationIcon.h"
#include "station/StationTray.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

StationActionsWindow::StationActionsWindow(StationTray& tray, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Orvane"));
    setWindowIcon(StationIcon());
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("This desktop has no notification area, so the station's menu is here."));
    note->setWordWrap(true);
    layout->addWidget(note);

    // The buttons come from the tray menu itself, so texts, order and command ids cannot drift apart.
    const std::unique_ptr<QMenu> menu(tray.buildMenu());
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        QPushButton* button = PlainButton(item->text());
        button->setProperty("command", item->data());
        const int command = item->data().toInt();
        connect(button, &QPushButton::clicked, this, [&tray, command] {
            // The menu and its actions are gone once the constructor ends, so a click hands the
            // tray a temporary action with the same id. The tray is held by reference and must
            // outlive this window.
            QAction chosen;
            chosen.setData(command);
            tray.run(&chosen);
        });
        layout->addWidget(button);
    }
    setFixedWidth(sizeHint().width() < 260 ? 260 : sizeHint().width());
}
