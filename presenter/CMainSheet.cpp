/*
 * Builds the settings dialog on the stack, runs it modally and, on OK, has the three pages copy
 * their controls into their own fields. The pages outlive the dialog while their widgets die with
 * it, so the copying has to come before the return.
 */
#include "presenter/CMainSheet.h"

#include "common/text/PresenterMessages.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

int CMainSheet::DoModal(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(PresenterMessages().lookup("tittle")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // Placeholders; each page's window is created on its first activation.
    SheetPage* const pages[3] = {&general, &screen, &audio};
    const char* const captions[3] = {"General", "Screen", "Audio"};
    QWidget* holders[3];
    for (int i = 0; i < 3; ++i) {
        holders[i] = new QWidget(tabs);
        new QVBoxLayout(holders[i]);
        holders[i]->layout()->setContentsMargins(0, 0, 0, 0);
        tabs->addTab(holders[i], captions[i]);
    }
    bool created[3] = {false, false, false};
    auto create = [&](int i) {
        // The index is -1 when no tab is current. A page already made is kept, so going back to a
        // tab shows what was entered there.
        if (i < 0 || i > 2 || created[i])
            return;
        created[i] = true;
        holders[i]->layout()->addWidget(pages[i]->CreateWindow(holders[i]));
    };
    // The first addTab made tab 0 current before the signal was connected, so its page is made by
    // hand.
    create(0);
    QObject::connect(tabs, &QTabWidget::currentChanged, &dialog, create);
    if (onShown)
        QTimer::singleShot(0, &dialog, [&] { onShown(dialog, *tabs); });

    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        general.ReadControls();
        screen.OnOK(); // does nothing unless its window was created in this showing
        audio.OnOK();
    }
    return result;
}
