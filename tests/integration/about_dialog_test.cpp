// The station's About box on the offscreen Qt platform: with and without the splash picture, and with one to many
// addresses, the whole "Presenters connect to ..." text is laid out: the label is as wide as its longest line
// allows and tall enough for every wrapped line, inside the dialog.
#include "common/net/KeyFingerprint.h"
#include "station/AboutDialog.h"
#include "station/StationAddressText.h"

#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// How high the label must be to show all of its text at its present width.
int NeededHeight(const QLabel& label) {
    const QMargins m = label.contentsMargins();
    const QRect r = QFontMetrics(label.font())
                        .boundingRect(QRect(0, 0, label.contentsRect().width(), 100000),
                                      int(label.alignment()) | Qt::TextWordWrap, label.text());
    return r.height() + m.top() + m.bottom();
}

} // namespace

TEST(AboutDialog, TheWholeConnectTextIsLaidOut) {
    testsupport::EnsureApp<QApplication>();
    const std::string splash = testsupport::BinPath("start.orv");
    struct Case {
        const char* name;
        std::string picture;
        std::vector<std::string> addresses;
        int mostLines;
    };
    const Case cases[] = {
        {"one address, no picture", "", {"192.168.1.20"}, 2},
        {"one address, splash picture", splash, {"192.168.1.20"}, 2},
        {"three addresses, splash picture", splash, {"10.77.0.5", "10.77.1.9", "10.78.0.6"}, 3},
        {"four long addresses, no picture", "", {"192.168.100.200", "172.31.255.254", "10.200.200.200", "10.1.2.3"}, 4},
        {"no address", "", {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = QString::fromStdString(addresstext::ConnectLine(c.addresses, 9779));
        AboutDialog dialog(QString::fromStdString(c.picture), line);
        dialog.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(!c.picture.empty(), dialog.findChild<QLabel*>(QStringLiteral("picture")) != nullptr);
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("connect"));
        ASSERT_NE(nullptr, label);
        EXPECT_EQ(line, label->text());
        EXPECT_TRUE(dialog.rect().contains(label->geometry())) << "inside the dialog";
        EXPECT_GE(label->height(), NeededHeight(*label))
            << label->width() << " x " << label->height() << ": " << line.toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Every word fits the width, and the text is not squeezed into a column of single words.
        const QFontMetrics metrics(label->font());
        for (const QString& word : line.split(QLatin1Char(' ')))
            EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width()) << word.toStdString();
        EXPECT_LE(NeededHeight(*label) / metrics.lineSpacing(), c.mostLines) << label->width();
    }
}

// The fingerprint presenters compare shows under the addresses, selectable, in the form `--fingerprint` prints;
// a station without encrypted sessions shows none.
TEST(AboutDialog, TheKeyFingerprintShowsUnderTheAddresses) {
    testsupport::EnsureApp<QApplication>();
    const KeyHash key{0x3c, 0x91, 0x07};
    for (const bool withKey : {true, false}) {
        AboutDialog dialog(QString(), QString::fromStdString(addresstext::ConnectLine({"10.0.0.5"}, 9779)));
        dialog.setFingerprint(withKey ? QString::fromStdString(KeyFingerprintText(key)) : QString());
        dialog.show();
        QCoreApplication::processEvents();
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("fingerprint"));
        ASSERT_NE(nullptr, label);
        EXPECT_EQ(withKey, label->isVisible());
        if (!withKey)
            continue;
        EXPECT_EQ("Key fingerprint: " + KeyFingerprintText(key), dialog.fingerprintText().toStdString());
        EXPECT_TRUE(dialog.rect().contains(label->geometry()));
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text())) << "on one line";
        auto* connect = dialog.findChild<QLabel*>(QStringLiteral("connect"));
        EXPECT_GT(label->geometry().top(), connect->geometry().top()) << "under the addresses";
    }
}
