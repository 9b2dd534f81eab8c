#pragma once
// The Make Client dialog: collects station addresses and writes a copy of the presenter program that offers them.
// It opens with the station's own addresses listed; nothing is remembered between openings.

#include "common/client/ServerList.h"
#include "common/net/KeyFingerprint.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class MakeClientDialog : public QDialog {
    Q_OBJECT
public:
    // templatePath: the presenter program to copy (normally stationpaths::PresenterTemplate()).
    // initialAddresses: listed at the start (normally the station's addresses), under the same rules as Add.
    explicit MakeClientDialog(const QString& templatePath, const std::vector<std::string>& initialAddresses = {},
                              QWidget* parent = nullptr);

    const ServerList& serverList() const { return m_list; }
    // The station's key: written into every copy made, so the copy pins the station from its first contact.
    void setStationKey(const std::optional<KeyHash>& key) { m_stationKey = key; }
    const std::optional<KeyHash>& stationKey() const { return m_stationKey; }

    // The Windows presenter's program folder: with it, "Windows" can be chosen and Create writes a folder with the
    // Windows program and its DLLs (common/client/WindowsClient.h). Without it only Linux clients are made.
    void setWindowsTemplate(const QString& folder);
    enum class ClientKind { Linux, Windows };
    void setClientKind(ClientKind kind);
    ClientKind clientKind() const;

    // The button handlers, public so tests drive exactly what a click does.
    void add();
    void removeSelected();
    void browse();
    void create();
    // Where the last Create wrote its copy (empty before).
    const QString& writtenPath() const { return m_writtenPath; }

private:
    void updateButtons();
    void showList();

    QString m_templatePath;
    QString m_windowsTemplate;
    QComboBox* m_kind = nullptr;
    QString m_writtenPath;
    ServerList m_list;
    std::optional<KeyHash> m_stationKey;
    QListWidget* m_listBox = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_outputPath = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
