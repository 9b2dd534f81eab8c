/*
 * Lets the user edit a list of server addresses and writes a Linux or Windows client that carries
 * it. m_list holds the real entries and m_listBox only mirrors them, so a change goes to m_list
 * first, then through showList() and updateButtons(). create() hands the entries to the writer for
 * the chosen kind, adds the station's key to a good copy and closes the dialog once something was
 * written.
 */
#include "station/MakeClientDialog.h"

#include "common/client/ClientCopy.h"
#include "common/client/EmbeddedFingerprint.h"
#include "common/client/WindowsClient.h"
#include "station/DialogParts.h"
#include "station/StationMessageBox.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

MakeClientDialog::MakeClientDialog(const QString& templatePath, const std::vector<std::string>& initialAddresses,
                                   QWidget* parent)
    : QDialog(parent), m_templatePath(templatePath) {
    setWindowTitle(QStringLiteral("Make Client"));

    auto* intro = new QLabel(
        QStringLiteral("Customize a client program so that its list offers the following server addresses."));
    intro->setWordWrap(true);

    m_listBox = new QListWidget;
    m_listBox->setObjectName(QStringLiteral("addresses"));
    m_listBox->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_address = new QLineEdit;
    m_address->setObjectName(QStringLiteral("address"));
    m_addButton = PlainButton(QStringLiteral("Add"));
    m_removeButton = PlainButton(QStringLiteral("Remove"));

    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Address:")));
    side->addWidget(m_address);
    side->addWidget(m_addButton);
    side->addStretch(1);
    side->addWidget(m_removeButton);

    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_listBox, 2);
    listRow->addLayout(side, 1);

    auto* output = new QGroupBox(QStringLiteral("Output to:"));
    m_outputPath = new QLineEdit;
    m_outputPath->setObjectName(QStringLiteral("outputPath"));
    m_browseButton = PlainButton(QStringLiteral("..."));
    m_browseButton->setFixedWidth(m_browseButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("clientKind"));
    m_kind->addItem(QStringLiteral("Linux"));
    m_kind->addItem(QStringLiteral("Windows"));
    // Both entries must exist by now, since this call enables or disables item 1.
    setWindowsTemplate(QString());
    m_createButton = new QPushButton(QStringLiteral("Create"));
    m_createButton->setDefault(true);
    auto* outputGrid = new QGridLayout(output);
    outputGrid->addWidget(m_outputPath, 0, 0, 1, 2);
    outputGrid->addWidget(m_browseButton, 0, 2);
    outputGrid->addWidget(m_kind, 1, 0, Qt::AlignLeft);
    outputGrid->addWidget(m_createButton, 1, 1, 1, 2, Qt::AlignRight);

    m_cancelButton = PlainButton(QStringLiteral("Cancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(listRow);
    layout->addWidget(output);
    layout->addWidget(SunkenRule());
    layout->addLayout(ButtonRow({m_cancelButton}, ButtonRowPlace::Centred));

    connect(m_addButton, &QPushButton::clicked, this, &MakeClientDialog::add);
    connect(m_removeButton, &QPushButton::clicked, this, &MakeClientDialog::removeSelected);
    connect(m_browseButton, &QPushButton::clicked, this, &MakeClientDialog::browse);
    connect(m_createButton, &QPushButton::clicked, this, &MakeClientDialog::create);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Only the selection is watched here. Create depends on m_list instead, so the handlers that
    // change the list call updateButtons() themselves.
    connect(m_listBox, &QListWidget::itemSelectionChanged, this, &MakeClientDialog::updateButtons);

    // An address the list refuses is left out without a message, as in add().
    for (const std::string& address : initialAddresses)
        m_list.add(address);
    showList();
    updateButtons();
}

void MakeClientDialog::setWindowsTemplate(const QString& folder) {
    m_windowsTemplate = folder;
    const bool there = windowsclient::IsProgramFolder(folder.toStdString());
    // Single entries can be disabled only through the standard item model, which is what a combo
    // box uses unless given another.
    if (auto* model = qobject_cast<QStandardItemModel*>(m_kind->model()))
        model->item(1)->setEnabled(there);
    m_kind->setItemData(1, there ? QString() : QStringLiteral("This station was installed without the Windows client."),
                        Qt::ToolTipRole);
    // Disabling an entry does not deselect it, so the choice goes back to Linux here; otherwise
    // create() could still start from a folder that holds no program.
    if (!there)
        m_kind->setCurrentIndex(0);
}

// Selecting by index works on a disabled entry too, so the template folder has to be set before
// Windows is chosen. A later setWindowsTemplate() without a program folder undoes the choice.
void MakeClientDialog::setClientKind(ClientKind kind) {
    m_kind->setCurrentIndex(kind == ClientKind::Windows ? 1 : 0);
}

MakeClientDialog::ClientKind MakeClientDialog::clientKind() const {
    return m_kind->currentIndex() == 1 ? ClientKind::Windows : ClientKind::Linux;
}

void MakeClientDialog::updateButtons() {
    m_removeButton->setEnabled(!m_listBox->selectedItems().isEmpty());
    m_createButton->setEnabled(!m_list.empty());
}

// Rebuilds the widget in the order of m_list, which keeps row N equal to entry N; removeSelected()
// relies on that. Clearing also loses the selection, so callers follow with updateButtons() to
// grey out Remove.
void MakeClientDialog::showList() {
    m_listBox->clear();
    for (const std::string& entry : m_list.entries())
        m_listBox->addItem(QString::fromStdString(entry));
}

void MakeClientDialog::add() {
    // An empty entry would make an empty line in the presenter's list. (Add itself stays enabled, so the
    // keyboard's way through the dialog never changes.)
    if (m_address->text().trimmed().isEmpty())
        return;
    // The trimming above serves only the test for a blank field; the list receives the text as
    // typed.
    if (!m_list.add(m_address->text().toStdString()))
        return; // duplicate or full: the address stays in its field, silently
    showList();
    updateButtons();
    m_address->clear();
}

void MakeClientDialog::removeSelected() {
    // The current row can remain set after its item is deselected, so both are tested. The test
    // for a negative row also has to come before the cast to size_t, which would turn -1 into a
    // huge index.
    const int row = m_listBox->currentRow();
    if (row < 0 || m_listBox->selectedItems().isEmpty())
        return;
    m_list.remove(size_t(row));
    showList();
    updateButtons();
}

// Asks for a save name for both kinds, because even the Windows folder may not exist yet.
void MakeClientDialog::browse() {
    // A Windows client is a folder (the program needs its DLLs beside it).
    const QString chosen =
        clientKind() == ClientKind::Windows
            ? QFileDialog::getSaveFileName(this, QString(), QStringLiteral("OrvanePresenter-Windows"))
            : QFileDialog::getSaveFileName(this, QString(), QStringLiteral("OrvanePresenter"));
    // Cancelling gives an empty string, and the path already in the field then stays.
    if (!chosen.isEmpty())
        m_outputPath->setText(chosen);
}

// On a missing name or a failure the dialog stays open with its fields untouched, so the user can
// correct them and press Create again. The two written outcomes store m_writtenPath and accept the
// dialog.
void MakeClientDialog::create() {
    const std::string destination = m_outputPath->text().toStdString();
    // Both writers return the same Outcome type, so one switch serves both kinds. Neither is given
    // the station's key, which is added afterwards.
    const clientcopy::Outcome outcome =
        clientKind() == ClientKind::Windows
            ? windowsclient::WriteWindowsClient(m_windowsTemplate.toStdString(), destination, m_list.entries())
            : clientcopy::WriteClientCopy(m_templatePath.toStdString(), destination, m_list.entries());
    switch (outcome) {
    case clientcopy::Outcome::NoOutputName:
        ShowStationMessage(this, "inputname");
        return;
    case clientcopy::Outcome::Failed:
        ShowStationMessage(this, "unexpectedexe");
        return;
    // Something was written, so the path is kept and the dialog closes, but no key is put into a
    // file that is not a client.
    case clientcopy::Outcome::WrittenNotClient:
        m_writtenPath = QString::fromStdString(destination);
        ShowStationMessage(this, "notclient");
        accept();
        return;
    case clientcopy::Outcome::Written:
        // For Windows this stays the folder, while the key and the last message use the program
        // inside it: for a destination of /tmp/W, m_writtenPath is /tmp/W and program is /tmp/W/
        // followed by kProgramName.
        m_writtenPath = QString::fromStdString(destination);
        // A Windows client is a folder: the key goes into its program.
        const std::string program =
            clientKind() == ClientKind::Windows ? destination + "/" + windowsclient::kProgramName : destination;
        // A template from before the key's region still makes a working copy, which then pins at first contact.
        if (m_stationKey && !embeddedkey::WriteIntoFile(program, *m_stationKey))
            ShowStationMessage(this, "nokeyplace");
        // Also shown after the message about the key, since the copy works without one.
        ShowStationMessage(this, "clientwritten", program);
        accept();
        return;
    }
}
