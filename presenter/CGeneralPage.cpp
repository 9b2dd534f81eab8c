#include "presenter/CGeneralPage.h"

#include "common/client/StationPins.h"
#include "common/net/DiscoveryDatagram.h"
#include "common/net/DiscoveryReplyCheck.h"
#include "common/net/KeyFingerprint.h"
#include "common/text/PresenterMessages.h"
#include "presenter/EmbeddedServerList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {
// Process-wide: the address queried last, and whether the embedded list has been taken.
std::string g_lastQueried;
// Shared by all page objects, so reopening the sheet does not put the first embedded entry over an
// address chosen since.
bool g_firstStepDone = false;

std::string FromQt(const QString& s, int limit) {
    return s.left(limit).toStdString();
}

// The text box shows "\r\n" line breaks as single breaks.
QString ToDisplay(const std::string& s) {
    return QString::fromStdString(s).replace("\r\n", "\n");
}
} // namespace

std::string CGeneralPage::IdentityText(const std::optional<KeyHash>& key, const std::optional<KeyHash>& pinned) {
    if (!key)
        return "Identity: none (the station does not encrypt)";
    const std::string shown = "Identity: " + KeyFingerprintText(*key);
    if (!pinned)
        return shown + " (new: compare it with the station's)";
    if (*pinned == *key)
        return shown + " (as pinned)";
    return shown + " DIFFERS from the pinned " + KeyFingerprintText(*pinned);
}

void CGeneralPage::ResetProcessState() {
    g_lastQueried.clear();
    g_firstStepDone = false;
}

QWidget* CGeneralPage::CreateWindow(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    auto* group = new QGroupBox("Address of the projector PC", w);
    auto* groupLayout = new QVBoxLayout(group);
    m_address = new QComboBox(group);
    m_address->setEditable(true);
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_address->lineEdit()->setMaxLength(kAddressLimit);
    m_find = new QPushButton("Find", group);
    auto* addressRow = new QHBoxLayout();
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_find);
    groupLayout->addLayout(addressRow);
    // A found station is listed with what it said about itself; the box shows just its address, however its
    // row came to be the current one (picked, reached with the arrow keys, the first one found in an empty box).
    // Qt puts the whole row into the box first, after the choice is signalled as well.
    QObject::connect(m_address, &QComboBox::currentIndexChanged, group, [this](int i) { ShowAddressOfRow(i); });
    QObject::connect(m_address, &QComboBox::activated, group, [this](int i) { ShowAddressOfRow(i); });
    QObject::connect(m_find, &QPushButton::clicked, group, [this] { FindStations(); });
    layout->addWidget(group);

    auto* row = new QHBoxLayout();
    m_need = new QCheckBox("Need Password", w);
    m_password = new QLineEdit(w);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(kPasswordLimit);
    m_password->setEnabled(false); // until "Need Password" is clicked or a reply arrives
    row->addWidget(m_need);
    row->addWidget(m_password);
    // The code on the projector, for a station that asks for it: digits only, shown as typed (it is on the wall).
    m_code = new QLineEdit(w);
    m_code->setPlaceholderText("Code on projector");
    m_code->setMaxLength(kScreenCodeLimit);
    m_code->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), m_code));
    row->addWidget(m_code);
    layout->addLayout(row);

    m_info = new QPlainTextEdit(w);
    m_info->setReadOnly(true);
    layout->addWidget(m_info);

    QObject::connect(m_need, &QCheckBox::clicked, w, [this] {
        m_needChosen = true; // from now on no discovery reply changes it
        ReadControls();
        m_password->setEnabled(needPassword != 0);
    });
    m_window = w;
    RefreshControls();
    if (m_focusPassword) {
        m_focusPassword = false;
        needPassword = 1;
        m_need->setChecked(true);
        m_password->setEnabled(true);
        // After the sheet is up, or the dialog's own first focus would win.
        QTimer::singleShot(0, m_password, [this] {
            m_password->setFocus(Qt::OtherFocusReason);
            m_password->selectAll();
        });
    }

    // The query socket lives as long as the page object; a failure is tried again at the next showing.
    if (m_query.Create())
        m_query.SetReplyHandler([this](const std::string& s, const std::vector<uint8_t>& d) { OnDatagram(s, d); });
    auto* timer = new QTimer(w);
    QObject::connect(timer, &QTimer::timeout, w, [this] { TimerStep(); });
    timer->start(500);
    return w;
}

void CGeneralPage::RefreshControls() {
    if (!m_window)
        return;
    m_address->setEditText(QString::fromStdString(serverAddress));
    m_need->setChecked(needPassword != 0);
    m_password->setText(QString::fromStdString(password));
    m_code->setText(QString::fromStdString(screenCode));
    m_info->setPlainText(ToDisplay(serverInfo));
}

void CGeneralPage::ReadControls() {
    if (!m_window)
        return;
    serverAddress = FromQt(AddressShown(), kAddressLimit);
    needPassword = m_need->isChecked() ? 1 : 0;
    password = FromQt(m_password->text(), kPasswordLimit);
    screenCode = FromQt(m_code->text(), kScreenCodeLimit);
}

QString CGeneralPage::AddressShown() const {
    // A found station's row is only its description: while the box shows an item's text, however it came to be
    // shown (clicked, reached with the arrow keys, the first found), the address is that item's data.
    const QString shown = m_address->currentText();
    const int index = m_address->currentIndex();
    if (index >= 0 && m_address->itemText(index) == shown) {
        const QVariant address = m_address->itemData(index);
        if (address.isValid())
            return address.toString();
    }
    // Typing over a found row makes the text differ from the row's, so the typed text itself
    // counts as the address.
    return shown;
}

void CGeneralPage::ShowAddressOfRow(int index) {
    const QVariant address = m_address->itemData(index);
    if (!address.isValid())
        return;
    m_address->setEditText(address.toString());
    m_address->lineEdit()->setCursorPosition(0); // scrolled to its start
}

void CGeneralPage::TimerStep() {
    if (!m_window)
        return;
    if (!g_firstStepDone) {
        g_firstStepDone = true;
        const auto entries = m_embeddedSet ? m_embedded : embedded_servers::Read();
        for (const auto& e : entries)
            m_address->addItem(QString::fromStdString(e));
        if (!entries.empty()) {
            serverAddress = entries.front().substr(0, kAddressLimit);
            RefreshControls();
        }
    }
    ReadControls();
    if (!serverAddress.empty() && serverAddress != g_lastQueried) {
        m_query.SendQuery(serverAddress, discoveryPort);
        m_echoedAnswered = false;
        g_lastQueried = serverAddress;
        serverInfo = PresenterMessages().lookup("unknown");
        serverDescription.clear();
        m_info->setPlainText(ToDisplay(serverInfo));
    }
}

void CGeneralPage::FindStations() {
    if (!m_window || m_finding)
        return;
    const int64_t start = QDateTime::currentMSecsSinceEpoch();
    if (!m_finder.Start(discoveryPort, start))
        return;
    // Together with the disabled button this keeps a second search from starting while m_finder is
    // still being polled.
    m_finding = true;
    m_find->setEnabled(false);
    auto* poll = new QTimer(m_window);
    QObject::connect(poll, &QTimer::timeout, m_window, [this, poll] {
        if (!m_finder.Poll(QDateTime::currentMSecsSinceEpoch())) {
            // This runs inside the timer's own signal, so the timer may only be deleted once
            // control is back in the event loop.
            poll->deleteLater();
            FinishFinding();
        }
    });
    poll->start(50);
}

void CGeneralPage::FinishFinding() {
    m_finding = false;
    if (!m_window)
        return;
    m_find->setEnabled(true);
    m_finder.MarkIdentities(Pins(), unsigned(stationPort));
    ShowFoundStations(m_finder.Stations());
}

StationPins CGeneralPage::Pins() const {
    return StationPins(m_pinsFolder ? *m_pinsFolder : StationPins::DefaultFolder());
}

void CGeneralPage::ShowFoundStations(const std::vector<StationFinder::Found>& stations) {
    if (!m_window)
        return;
    // The stations as pinned come first, then new ones; a station whose key differs from its pin, and an older
    // station's reply (which anyone could have sent), are listed after them and never become the chosen row by
    // themselves (StationFinder::OrderForChoice).
    std::vector<StationFinder::Found> ordered = stations;
    StationFinder::OrderForChoice(ordered);
    const QString typed = m_address->currentText();
    const int typedIndex = m_address->currentIndex();
    for (const auto& f : ordered) {
        const QString address = QString::fromStdString(f.address);
        const int existing = m_address->findData(address);
        if (existing >= 0)
            m_address->removeItem(existing);
        m_address->addItem(QString::fromStdString(StationFinder::Describe(f)), address);
    }
    // (Setting data on the current row would make an editable box show that row's text, so the rows carry none.)
    const int current = m_address->currentIndex();
    auto notToChoose = [&](int row) {
        const std::string address = m_address->itemData(row).toString().toStdString();
        for (const auto& f : ordered)
            if (f.address == address)
                return StationFinder::ChoiceRank(f.identity) > 2;
        return false;
    };
    if (current >= 0 && current != typedIndex && notToChoose(current)) {
        m_address->setCurrentIndex(-1);
        m_address->setEditText(typed);
    }
    if (!stations.empty())
        m_address->showPopup();
}

void CGeneralPage::OnDatagram(const std::string& sender, const std::vector<uint8_t>& datagram) {
    if (!m_window)
        return; // the sheet is closed
    discovery::DiscoveryReply reply;
    std::optional<discovery::StationKeyHash> key;
    const auto& token = m_query.AskedToken();
    const bool echoed = token && discovery::AcceptExtendedReply(datagram.data(), datagram.size(), *token, &reply, &key);
    if (!echoed && !discovery::AcceptReply(datagram.data(), datagram.size(), &reply))
        return;
    // Once this system's station has answered the query, an older station's form from the same address (anyone
    // on the path could send one) changes nothing.
    if (!echoed && m_echoedAnswered)
        return;
    char text[kInfoLimit];
    std::snprintf(text, sizeof text, PresenterMessages().lookup("serverinfo").c_str(), sender.c_str(), reply.width,
                  reply.height, reply.busy ? "Busy" : "Free", reply.description.c_str());
    serverInfo = text;
    if (!reply.needPassword)
        serverInfo += "\r\nThe station needs no password.";
    if (echoed) {
        m_echoedAnswered = true;
        serverInfo += "\r\n" + IdentityText(key, Pins().Find(StationPins::StationKey(serverAddress, stationPort)));
    }
    serverDescription = reply.description;
    m_info->setPlainText(ToDisplay(serverInfo));
    // A reply may only tick "Need Password" for someone who has not chosen: it never unticks it, so a forged
    // "no password" cannot make the presenter leave the password out.
    if (reply.needPassword && !m_needChosen && !needPassword) {
        needPassword = 1;
        m_need->setChecked(true);
        m_password->setEnabled(true);
    }
}
