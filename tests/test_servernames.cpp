// Server names that are not UTF-8, or that begin with U+FEFF, go back to the
// server byte for byte: the codec itself, and listing, downloading, deleting
// and renaming such files through the main window on pyftpdlib and vsftpd.

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "app/ui/labeledit.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "remote/ui/remotetree.h"
#include "support/faultserver.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "transfer/ui/frmprog.h"

namespace {

using ui::shownNames;
using ui::sorted;

// Built from the code unit rather than with QString::fromUtf8, because that call drops a
// byte-order mark at the start of its input and the expected names would lose theirs.
const QString kBom = QString(QChar(0xFEFF));

// Puts each high byte between two ASCII letters, where it cannot be valid UTF-8: a continuation
// byte has no lead byte there, and a lead byte no continuation. For b = 0xE9 the wire bytes 61 E9
// 7A are held as 'a', U+DCE9, 'z', written back as the same three bytes, and read as "a", U+00E9,
// "z".
TEST(WireText, EveryByteThatIsNotUtf8RoundTripsAndReadsAsLatin1)
{
    for (int b = 0x80; b <= 0xFF; ++b) {
        const QByteArray wire = QByteArray("a") + char(b) + "z";
        const QString held = inet::fromWire(wire);
        // Fatal, because the next check indexes held[1] and needs the byte to have become exactly
        // one code unit.
        ASSERT_EQ(held.size(), 3) << b;
        // The held units run from U+DC80 to U+DCFF, low surrogates with no high one before them.
        // Valid UTF-8 never decodes to such a lone half, so a kept byte can't be confused with a
        // real character.
        EXPECT_EQ(held[1].unicode(), 0xDC00 + b) << b;
        EXPECT_EQ(inet::toWire(held), wire) << b;
        EXPECT_EQ(inet::readable(held), QString::fromLatin1(wire)) << b;
    }
}

TEST(WireText, NamesKeepTheirBytes)
{
    // Each row gives the server's bytes and the text a user should see. The held form between them
    // is not listed, since it may contain lone surrogates that are neither.
    const struct {
        QByteArray wire;
        QString shown;
    } table[] = {
        {"plain name.txt", "plain name.txt"},
        {"\xc5\x99\xe6\x97\xa5\xf0\x9f\x98\x80", QString::fromUtf8("\xc5\x99\xe6\x97\xa5\xf0\x9f\x98\x80")},
        // U+1F4A9: its second half is U+DCA9, which is a character here, not a byte.
        {"x\xf0\x9f\x92\xa9", QString::fromUtf8("x\xf0\x9f\x92\xa9")},
        {"\xef\xbb\xbf" "bom.txt", kBom + "bom.txt"},
        {"\xef\xbb\xbf\xef\xbb\xbf" "two", kBom + kBom + "two"},
        {"\xe9\xef\xbb\xbf" "after", QString::fromLatin1("\xe9") + kBom + "after"},
        {"caf\xe9.txt", QString::fromLatin1("caf\xe9.txt")},
        {"/d\xe9j\xe0/\xc3\xbc.txt", QString::fromUtf8("/d\xc3\xa9j\xc3\xa0/\xc3\xbc.txt")},
        {"\xc0\xaf", QString::fromLatin1("\xc0\xaf")},          // overlong
        {"\xed\xa0\x80", QString::fromLatin1("\xed\xa0\x80")},  // a surrogate
        {"\xe6\x97", QString::fromLatin1("\xe6\x97")},          // cut short
        {"\xf0\x9f\x98\x80\xff", QString::fromUtf8("\xf0\x9f\x98\x80") + QString::fromLatin1("\xff")},
    };
    // Both directions start from the same held text, so a row fails if the codec loses a byte or
    // if it shows the byte wrongly, and the hex of the wire bytes tells which row it was.
    for (const auto& row : table) {
        const QString held = inet::fromWire(row.wire);
        EXPECT_EQ(inet::toWire(held), row.wire) << row.wire.toHex().toStdString();
        EXPECT_EQ(inet::readable(held), row.shown) << row.wire.toHex().toStdString();
    }
    // Text that came from UTF-8 is held unchanged; typed text goes as UTF-8.
    EXPECT_EQ(inet::fromWire("\xc5\x99.txt"), QString::fromUtf8("\xc5\x99.txt"));
    // A typed U+00E9 goes out as C3 A9, while the same letter that came from a lone E9 byte is
    // held as U+DCE9 and goes back as E9. The two look alike on screen but must stay different in
    // memory.
    EXPECT_EQ(inet::toWire(QString::fromUtf8("caf\xc3\xa9")), QByteArray("caf\xc3\xa9"));
    EXPECT_EQ(inet::toWire(kBom + "x"), QByteArray("\xef\xbb\xbfx"));
}

// ---------------------------------------------------------------------------

class Names : public ui::MainWindowTest, public ::testing::WithParamInterface<FtpServerKind> {
protected:
    // Fills in the log-in form but does not connect, so that a test can first put its files on the
    // server and see them in the first listing.
    void SetUp() override
    {
        // A failed ASSERT inside the base set-up returns from that function alone. The wrapper
        // makes this one stop as well, before it touches the window.
        ASSERT_NO_FATAL_FAILURE(MainWindowTest::SetUp());
        server = &sharedServer(GetParam());
        ASSERT_NE(server->port(), 0);
        window->txtserver->setText(server->host());
        window->txtport->setText(QString::number(server->port()));
        window->txtuser->setText(server->user());
        window->txtpass->setText(server->password());
    }

    // Returns void because the ASSERT macros expand to a plain return. On failure the texts of the
    // dialogs shown are printed, as they hold the reason the window gave.
    void connect()
    {
        QTest::mouseClick(window->Command4, Qt::LeftButton);
        ASSERT_TRUE(currentState().connected()) << dialogs.texts().join('|').toStdString();
    }
    // Opens the child of the selected node that shows `text`.
    void open(const QString& text)
    {
        // The search starts at the selected node, so calls chain: open("upload") selects that
        // folder and open("names") then looks among its children.
        QTreeWidgetItem* at = remotetree::selected(window->TView1);
        ASSERT_NE(at, nullptr);
        QTreeWidgetItem* child = nullptr;
        for (int i = 0; i < at->childCount() && !child; ++i)
            if (at->child(i)->text(0) == text)
                child = at->child(i);
        ASSERT_NE(child, nullptr) << text.toStdString();
        QTreeWidget* tree = window->TView1;
        // The click is aimed at viewport coordinates, so the item has to be scrolled into view
        // before its rectangle is taken.
        tree->scrollToItem(child);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(child).center());
    }
    // Downloads the named rows of the open folder and waits for the end. The dialogs are cleared
    // first, so the exact comparison below proves that a whole batch, also one of two files, shows
    // a single message and no error.
    void download(const QStringList& names)
    {
        panes::select(window->ListView2, names);
        dialogs.clear();
        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."}) << log().join("\n").toStdString();
    }
    QStringList log() const { return panes::logLines(window->log().text()); }

    TestFtpServer* server = nullptr;
    ScriptedDialogs dialogs;
};

// Any kind other than Pyftpdlib is called "vsftpd". A third server in the instantiation below
// needs its own branch here, because gtest requires distinct names for the parameters.
std::string kindName(const ::testing::TestParamInfo<FtpServerKind>& info)
{
    return info.param == FtpServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
}

TEST_P(Names, Latin1AndByteOrderMarkNamesAreListedFetchedDeletedAndRenamed)
{
    // The names are kept as bytes and given to the server's helper as such, so the files have
    // these exact names whatever the client's codec does. The QStrings further down are what the
    // user should read for them.
    const QByteArray base = "/upload/names/";
    const QByteArray latin1 = "caf\xe9.txt";
    const QByteArray bom = "\xef\xbb\xbf" "bom.txt";
    const QByteArray folder = "d\xe9j\xe0";
    const QByteArray inner = "\xc3\xbc.txt";
    ASSERT_TRUE(server->putFileAt(base + latin1, "latin-1 name") && server->putFileAt(base + bom, "bom name") &&
                server->putFileAt(base + folder + "/" + inner, "utf-8 inside latin-1"));
    const QString cafe = QString::fromUtf8("caf\xc3\xa9.txt");
    const QString bomShown = kBom + "bom.txt";
    const QString deja = QString::fromUtf8("d\xc3\xa9j\xc3\xa0");
    const QString ue = QString::fromUtf8("\xc3\xbc.txt");

    connect();
    open("upload");
    open("names");
    // Both sides are sorted, since the order of the list is not what is tested here.
    EXPECT_EQ(sorted(shownNames(window->ListView2)), sorted({cafe, bomShown}));
    EXPECT_EQ(window->Label3->text(), "/upload/names/*.*");

    // Both arrive under their readable names; the log reads the same.
    download({cafe, bomShown});
    // The local folder stays the same while the remote one changes, so this value also serves for
    // the file from the inner folder.
    const QString here = currentState().LocalDir;
    EXPECT_EQ(readLocal(here + cafe), "latin-1 name");
    EXPECT_EQ(readLocal(here + bomShown), "bom name");
    EXPECT_TRUE(log().contains(" > Downloading from: /upload/names/" + cafe + ", to: " + here + cafe))
        << log().join('\n').toStdString();

    // A UTF-8 name inside a Latin-1 folder.
    open(deja);
    // The state keeps the held form, with U+DCE9 and U+DCE0 in the folder's name, because later
    // commands are built from it. The label checked next shows the readable form of the same path.
    EXPECT_EQ(currentState().RemoteDir, inet::fromWire(base + folder + "/"));
    EXPECT_EQ(window->Label3->text(), "/upload/names/" + deja + "/*.*");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{ue});
    download({ue});
    EXPECT_EQ(readLocal(here + ue), "utf-8 inside latin-1");

    // Back in the first folder. A label left as it was renames the file onto
    // its own name, not onto its UTF-8 spelling.
    {
        QTreeWidget* tree = window->TView1;
        // The selected node is the inner folder, so its parent is the "names" folder that the list
        // must show again.
        QTreeWidgetItem* up = remotetree::selected(tree)->parent();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(up).center());
    }
    panes::select(window->ListView2, {cafe});
    window->zRemRS();
    ASSERT_NE(labeledit::editor(window->ListView2), nullptr);
    // Return is pressed without editing. If the shown text were sent, E9 would become C3 A9 and
    // the file would move to another name, so the check that the old bytes still exist would fail.
    QTest::keyClick(labeledit::editor(window->ListView2), Qt::Key_Return);
    EXPECT_TRUE(server->existsAt(base + latin1));

    // Delete one, rename the other.
    panes::select(window->ListView2, {cafe});
    // The answer is set before the delete is started, as the question comes up inside that call.
    dialogs.answer(Dialogs::Answer::Yes);
    window->zRemDS();
    EXPECT_FALSE(server->existsAt(base + latin1));
    EXPECT_EQ(shownNames(window->ListView2), QStringList{bomShown});

    panes::select(window->ListView2, {bomShown});
    // Cleared so that the check for no dialogs after the rename speaks of the rename alone.
    dialogs.clear();
    window->zRemRS();
    QLineEdit* editor = labeledit::editor(window->ListView2);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), bomShown);
    editor->setText(QString::fromUtf8("r\xc3\xa9nam\xc3\xa9.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join('|').toStdString();
    // The old name, mark included, must be gone: had the mark been lost on the way, the server
    // would have been asked to rename "bom.txt", which does not exist.
    EXPECT_FALSE(server->existsAt(base + bom));
    EXPECT_EQ(server->fileBytesAt(base + "r\xc3\xa9nam\xc3\xa9.txt"), "bom name");  // typed: UTF-8
}

INSTANTIATE_TEST_SUITE_P(Servers, Names, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd),
                         kindName);

class StartFolder : public ui::MainWindowTest {};

// The start folder that PWD names is taken as bytes too.
TEST_F(StartFolder, NamedInLatin1)
{
    ScriptedDialogs dialogs;
    // The script plays the server's side in a fixed order, so the client must send these commands
    // in this sequence. QUIT is the last one expected and comes from the disconnect at the end of
    // the test.
    FaultServer server([](FaultSession& s) {
        s.login();
        s.expect("PWD");
        s.reply("257 \"/d\xe9j\xe0\" is the current folder");
        // The path from the PWD reply must come back with the bytes E9 and E0. A client that
        // decoded it to text and sent UTF-8 would ask for another folder.
        if (s.expect("CWD") != "/d\xe9j\xe0")
            s.fail("listed another folder");
        s.reply("250 ok");
        s.passive();
        s.expect("MLSD");
        s.acceptData();
        s.reply("150 listing");
        s.sendData("type=file;size=1;modify=20200101000000; caf\xe9\r\n");
        s.closeData();
        s.reply("226 done");
        s.expect("QUIT");
        s.reply("221 bye");
    });
    window->txtserver->setText("127.0.0.1");
    window->txtport->setText(QString::number(server.port()));
    window->txtuser->setText("tester");
    window->txtpass->setText("secret");
    window->Command4_Click();
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join('|').toStdString();
    // The state has a slash at the end that the PWD reply did not have, and it is compared in held
    // form. The tree node and the list, checked next, show readable text.
    EXPECT_EQ(currentState().RemoteDir, inet::fromWire("/d\xe9j\xe0/"));
    const QTreeWidgetItem* start = remotetree::selected(window->TView1);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(0), QString::fromUtf8("d\xc3\xa9j\xc3\xa0"));
    EXPECT_EQ(shownNames(window->ListView2), QStringList{QString::fromUtf8("caf\xc3\xa9")});
    // Has to come before finish(), because the script still waits for QUIT.
    window->zDisconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

}  // namespace
