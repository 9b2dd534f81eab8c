#pragma once
// The "General" page: which station, whether it wants a password, and what the station says about itself. While
// its window exists a 500 ms timer reads the controls and sends a discovery query whenever the address changes.

#include "common/client/StationPins.h"
#include "common/net/KeyFingerprint.h"
#include "presenter/DiscoveryQuerySocket.h"
#include "presenter/SheetPage.h"
#include "presenter/StationFinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class CGeneralPage : public SheetPage {
public:
    static constexpr int kAddressLimit = 64;
    static constexpr int kInfoLimit = 1024;
    static constexpr int kPasswordLimit = 32;

    std::string serverAddress;
    std::string serverInfo;
    // The description in the last reply from the address queried; empty before one came.
    std::string serverDescription;
    std::string password;
    int needPassword = 0;
    int discoveryPort = 7025;
    // The code the station shows on its projector, when it asks for one (4 digits; proven, never sent).
    std::string screenCode;
    static constexpr int kScreenCodeLimit = 4;
    // The station port the pins are kept under (the connection's port).
    int stationPort = 9779;
    // Tests keep the pins in a folder of their own.
    void SetPinsFolder(std::string folder) { m_pinsFolder = std::move(folder); }
    // The info box's identity line: the key's fingerprint and how it compares with the pin.
    static std::string IdentityText(const std::optional<KeyHash>& key, const std::optional<KeyHash>& pinned);

    QWidget* CreateWindow(QWidget* parent) override;

    // The next showing of the page starts in the password field, text selected, "Need Password" ticked: the
    // station refused the password and another one is to be typed.
    void FocusPasswordAtNextShowing() { m_focusPassword = true; }

    // One step of the 500 ms timer (public so tests can step it).
    void TimerStep();
    // A datagram from the query socket.
    void OnDatagram(const std::string& sender, const std::vector<uint8_t>& datagram);
    // Copy the controls into the fields, with their length limits.
    void ReadControls();

    // The embedded list is taken once per process; tests may point it elsewhere.
    void SetEmbeddedEntries(std::vector<std::string> entries) {
        m_embedded = std::move(entries);
        m_embeddedSet = true;
    }
    static void ResetProcessState(); // for tests: forget the last queried address and the first step

    QComboBox* AddressBox() const { return m_address; }
    QCheckBox* NeedPasswordBox() const { return m_need; }
    QLineEdit* PasswordBox() const { return m_password; }
    QLineEdit* ScreenCodeBox() const { return m_code; }
    QPlainTextEdit* InfoBox() const { return m_info; }
    QPushButton* FindButton() const { return m_find; }

    // "Find": asks every local network for stations and lists those that answer within a second. Runs on the
    // event loop; the list is filled when the second is over.
    void FindStations();
    bool Finding() const { return m_finding; }
    // Lists what a search found (each station once, its row describing it, its address as the row's data) and
    // opens the list. The box itself shows only the address of the row that is current.
    void ShowFoundStations(const std::vector<StationFinder::Found>& stations);

private:
    void RefreshControls();
    void FinishFinding();
    // Puts the address behind a found station's row into the box in place of the row's text.
    void ShowAddressOfRow(int index);
    // The address the box stands for: the typed text, or the address behind a listed station's row.
    QString AddressShown() const;

    DiscoveryQuerySocket m_query;
    std::vector<std::string> m_embedded;
    bool m_embeddedSet = false;
    QPointer<QComboBox> m_address;
    QPointer<QCheckBox> m_need;
    QPointer<QLineEdit> m_password;
    QPointer<QLineEdit> m_code;
    QPointer<QPlainTextEdit> m_info;
    QPointer<QPushButton> m_find;
    StationFinder m_finder;
    bool m_finding = false;
    bool m_focusPassword = false;
    bool m_needChosen = false;     // the user clicked "Need Password": replies leave it alone
    bool m_echoedAnswered = false; // this system's station answered the query under way
    std::optional<std::string> m_pinsFolder;
    StationPins Pins() const;
};
