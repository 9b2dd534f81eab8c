// The Make Client dialog driven through its objects on the offscreen Qt platform, writing real files; the copies
// it writes are run.
#include "common/client/ClientCopy.h"
#include "common/client/EmbeddedFingerprint.h"
#include "station/MakeClientDialog.h"

#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using testsupport::MessageBoxCatcher;
using testsupport::RunCommand;
using testsupport::TempDir;

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// A real program with the embedded list appended: an ELF file runs with trailing bytes, so this stands in for a
// presenter template and lets the test run the copy.
std::string MakeRunnableTemplate(const TempDir& dir) {
    Bytes program = ReadFileBytes("/bin/echo");
    for (char c : std::string("SASH"))
        program.push_back(uint8_t(c));
    program.push_back(0);
    program.insert(program.end(), clientcopy::kFieldLength, ' ');
    program.push_back(0);
    program.insert(program.end(), 200, 0);
    const std::string path = dir.file("OrvanePresenter");
    WriteFileBytes(path, program);
    return path;
}

class MakeClientDialogTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApp<QApplication>(); }

    // Finds a button by its exact caption, null when there is none; a changed caption therefore
    // shows up here.
    static QPushButton* Button(QDialog& d, const QString& text) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // field is the object name of a QLineEdit that must exist, as the result is used unchecked.
    // The new text replaces the old.
    static void Type(QDialog& d, const char* field, const QString& text) {
        d.findChild<QLineEdit*>(QString::fromLatin1(field))->setText(text);
    }
    // Keeps the order of the rows, so comparing with an expected list also checks the sorting.
    static QStringList Listed(QDialog& d) {
        QStringList out;
        auto* list = d.findChild<QListWidget*>(QStringLiteral("addresses"));
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }

    TempDir m_dir;
};

} // namespace

TEST_F(MakeClientDialogTest, ButtonsFollowTheListAndTheSelection) {
    MakeClientDialog d(QString::fromStdString(m_dir.file("OrvanePresenter")));
    QPushButton* create = Button(d, QStringLiteral("Create"));
    QPushButton* remove = Button(d, QStringLiteral("Remove"));
    // Asserted before the first use, since the pointers are dereferenced from here on.
    ASSERT_TRUE(create && remove && Button(d, QStringLiteral("Add")) && Button(d, QStringLiteral("Cancel")) &&
                Button(d, QStringLiteral("...")));
    EXPECT_EQ(QStringLiteral("Make Client"), d.windowTitle());
    EXPECT_FALSE(create->isEnabled());
    EXPECT_FALSE(remove->isEnabled());

    // "b" goes in before "a", so the expected order a, b can only come from sorting.
    Type(d, "address", QStringLiteral("b"));
    Button(d, QStringLiteral("Add"))->click();
    EXPECT_TRUE(create->isEnabled());
    // Adding an address must not select it; Remove depends on a selection, not on the list having
    // entries.
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(QString(), d.findChild<QLineEdit*>(QStringLiteral("address"))->text()) << "field cleared after Add";

    Type(d, "address", QStringLiteral("a"));
    Button(d, QStringLiteral("Add"))->click();
    EXPECT_EQ((QStringList{QStringLiteral("a"), QStringLiteral("b")}), Listed(d));

    Type(d, "address", QStringLiteral("a"));
    Button(d, QStringLiteral("Add"))->click();
    EXPECT_EQ(2, Listed(d).size()) << "a duplicate is not added";
    EXPECT_EQ(QStringLiteral("a"), d.findChild<QLineEdit*>(QStringLiteral("address"))->text())
        << "a refused address stays in its field";

    // Row 1 of the sorted list is "b", which is why "a" is left after Remove.
    d.findChild<QListWidget*>(QStringLiteral("addresses"))->setCurrentRow(1);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(QStringList{QStringLiteral("a")}, Listed(d));
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(MakeClientDialogTest, CreateWritesACopyThatRuns) {
    const std::string tmpl = MakeRunnableTemplate(m_dir);
    MakeClientDialog d(QString::fromStdString(tmpl));
    for (const char* address : {"b", "a"}) {
        Type(d, "address", QString::fromLatin1(address));
        Button(d, QStringLiteral("Add"))->click();
    }
    const std::string out = m_dir.file("RoomPresenter");
    Type(d, "outputPath", QString::fromStdString(out));
    MessageBoxCatcher boxes;
    Button(d, QStringLiteral("Create"))->click();
    ASSERT_EQ(1, boxes.texts().size()) << "Create says what it wrote";
    EXPECT_TRUE(boxes.texts()[0].startsWith(QStringLiteral("Wrote %1.\n").arg(QString::fromStdString(out))))
        << boxes.texts()[0].toStdString();
    EXPECT_TRUE(boxes.texts()[0].contains(QStringLiteral("executable")));
    EXPECT_EQ(QString::fromStdString(out), d.writtenPath());
    EXPECT_EQ(QDialog::Accepted, d.result());
    struct stat st {};
    ASSERT_EQ(0, stat(out.c_str(), &st));
    EXPECT_NE(0u, st.st_mode & S_IXUSR) << "the box's word is true: the copy is executable";

    const Bytes original = ReadFileBytes(tmpl);
    const Bytes copy = ReadFileBytes(out);
    ASSERT_EQ(original.size(), copy.size()) << "no .exe is appended and the copy has the template's length";
    const long marker = clientcopy::FindMarker(copy);
    ASSERT_GT(marker, 0);
    EXPECT_EQ("a|b| ", std::string(copy.begin() + marker + 5, copy.begin() + marker + 10));
    size_t differing = 0;
    for (size_t i = 0; i < copy.size(); ++i)
        differing += copy[i] != original[i];
    EXPECT_EQ(4u, differing) << "only the field differs";

    std::string printed;
    EXPECT_EQ(0, RunCommand("'" + out + "' copy-runs", &printed));
    EXPECT_EQ("copy-runs\n", printed);
}

TEST_F(MakeClientDialogTest, MessagesForTheFailures) {
    WriteFileBytes(m_dir.file("plain"), Bytes(3000, 1));
    struct Case {
        const char* name;
        std::string templatePath;
        std::string output;
        QString message;
        bool closes;
        bool written;
    };
    const Case cases[] = {
        {"no output name", MakeRunnableTemplate(m_dir), "",
         QStringLiteral("Please enter the name of the file to write."), false, false},
        {"no template", m_dir.file("missing"), m_dir.file("out1"),
         QStringLiteral("Unexpected error while writing the program file."), false, false},
        {"destination not writable", MakeRunnableTemplate(m_dir), m_dir.file("no/such/out"),
         QStringLiteral("Unexpected error while writing the program file."), false, false},
        {"template without marker", m_dir.file("plain"), m_dir.file("out2"),
         QStringLiteral("The client template is not valid: the copy has no list of server addresses."), true, true},
    };
    for (const Case& c : cases) {
        MakeClientDialog d(QString::fromStdString(c.templatePath));
        d.show();
        Type(d, "address", QStringLiteral("10.0.0.5"));
        Button(d, QStringLiteral("Add"))->click();
        Type(d, "outputPath", QString::fromStdString(c.output));
        MessageBoxCatcher boxes;
        Button(d, QStringLiteral("Create"))->click();
        EXPECT_EQ(QStringList{c.message}, boxes.texts()) << c.name;
        EXPECT_EQ(!c.closes, d.isVisible()) << c.name;
        EXPECT_EQ(c.written, !c.output.empty() && !ReadFileBytes(c.output).empty()) << c.name;
    }
    EXPECT_EQ(Bytes(3000, 1), ReadFileBytes(m_dir.file("out2"))) << "the unchanged copy is still written";
}

TEST_F(MakeClientDialogTest, StartsWithTheStationsAddressesAndRefusesAnEmptyEntry) {
    MakeClientDialog d(QString::fromStdString(MakeRunnableTemplate(m_dir)), {"192.168.1.20", "10.0.0.5", "10.0.0.5"});
    EXPECT_EQ((QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.20")}), Listed(d))
        << "listed under the rules of Add: sorted, each once";
    EXPECT_TRUE(Button(d, QStringLiteral("Create"))->isEnabled());

    QPushButton* add = Button(d, QStringLiteral("Add"));
    for (const QString& blank : {QString(), QStringLiteral("   ")}) {
        Type(d, "address", blank);
        add->click();
        EXPECT_EQ(2, Listed(d).size()) << "\"" << blank.toStdString() << "\" is never listed";
    }
    // A valid entry after the refusals shows that Add still works and that only the blank text was
    // turned down.
    Type(d, "address", QStringLiteral("projector2"));
    add->click();
    EXPECT_EQ(3, Listed(d).size());
}

TEST_F(MakeClientDialogTest, CancelWritesNothing) {
    MakeClientDialog d(QString::fromStdString(MakeRunnableTemplate(m_dir)));
    d.show();
    Type(d, "address", QStringLiteral("a"));
    Button(d, QStringLiteral("Add"))->click();
    Type(d, "outputPath", QString::fromStdString(m_dir.file("never")));
    Button(d, QStringLiteral("Cancel"))->click();
    EXPECT_EQ(QDialog::Rejected, d.result());
    EXPECT_TRUE(ReadFileBytes(m_dir.file("never")).empty());
}

// The presenter built next to the station is the real template: once it carries its list, its copy must run.
TEST_F(MakeClientDialogTest, TheBuiltPresenterMakesAWorkingCopy) {
    const std::string presenter = testsupport::BinPath("OrvanePresenter");
    if (clientcopy::FindMarker(ReadFileBytes(presenter)) < 0)
        GTEST_SKIP() << "the presenter program carries no server list yet";
    const std::string out = m_dir.file("Presenter-copy");
    ASSERT_EQ(clientcopy::Outcome::Written, clientcopy::WriteClientCopy(presenter, out, {"127.0.0.1"}));
    EXPECT_EQ(ReadFileBytes(presenter).size(), ReadFileBytes(out).size());
    EXPECT_EQ(0, RunCommand("'" + out + "' --version >/dev/null"));
}

// With the station's key, Create writes it into the copy's own region (and nothing else beyond the server list);
// without one, or when the template has no region, the copy carries none, and the second case says so.
TEST_F(MakeClientDialogTest, CreateWritesTheStationsKeyIntoTheCopy) {
    const KeyHash key{0x12, 0x34, 0x56, 0x78};
    struct Case {
        const char* what;
        bool region;
        std::optional<KeyHash> key;
        int boxes;
    } cases[] = {
        {"a template with the key's region, a key", true, key, 1},
        {"a template with the region, no key", true, std::nullopt, 1},
        {"a template without the region, a key", false, key, 2},
    };
    for (const Case& c : cases) {
        Bytes program = ReadFileBytes(MakeRunnableTemplate(m_dir));
        if (c.region) {
            const auto region = embeddedkey::EmptyRegion();
            program.insert(program.end(), region.begin(), region.end());
        }
        const std::string tmpl = m_dir.file("template");
        WriteFileBytes(tmpl, program);
        MakeClientDialog d(QString::fromStdString(tmpl), {"10.0.0.5"});
        d.setStationKey(c.key);
        const std::string out = m_dir.file("copy");
        Type(d, "outputPath", QString::fromStdString(out));
        MessageBoxCatcher boxes;
        Button(d, QStringLiteral("Create"))->click();
        EXPECT_EQ(c.boxes, boxes.texts().size()) << c.what;
        EXPECT_EQ(QDialog::Accepted, d.result()) << c.what;
        const Bytes copy = ReadFileBytes(out);
        ASSERT_EQ(program.size(), copy.size()) << c.what;
        const auto carried = embeddedkey::ReadFromProgram(copy.data(), copy.size());
        EXPECT_EQ(c.region ? c.key : std::nullopt, carried) << c.what;
        size_t differing = 0;
        for (size_t i = 0; i < copy.size(); ++i)
            differing += copy[i] != program[i];
        // At most the server list's "10.0.0.5|" and the region's state, hash and check.
        EXPECT_LE(differing, 9 + (c.region && c.key ? 1 + 32 + 4 : 0)) << c.what;
        std::string printed;
        EXPECT_EQ(0, RunCommand("'" + out + "' still-runs", &printed)) << c.what;
        if (c.boxes == 2) {
            EXPECT_TRUE(boxes.texts()[0].contains(QStringLiteral("no place for the station's key")))
                << boxes.texts()[0].toStdString();
        }
    }
}

// The built presenter has the region exactly once and empty, beside its one server list.
TEST_F(MakeClientDialogTest, TheBuiltPresenterHasOneEmptyKeyRegion) {
    const Bytes program = ReadFileBytes(testsupport::BinPath("OrvanePresenter"));
    const long at = embeddedkey::FindRegion(program.data(), program.size());
    ASSERT_GE(at, 0) << (at == -2 ? "the marker occurs more than once" : "no region");
    EXPECT_FALSE(embeddedkey::ParseRegion(program.data() + at).has_value());
    EXPECT_GT(clientcopy::FindMarker(program), 0);
}
