// The remote folder and file commands (new folder, remove folder, delete
// files, rename in place) driven through the real main window: against
// pyftpdlib and vsftpd for what real servers answer, and against the scripted
// fault server where the exact commands sent matter.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "app/ui/frmmain.h"
#include "app/ui/labeledit.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/settings.h"
#include "remote/ui/remotetree.h"
#include "sites/ui/frmconnect.h"
#include "support/faultserver.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"


namespace {

using ui::childKeys;
using ui::itemNamed;
using ui::listingLines;
using ui::shownNames;
using ui::sorted;

using Icon = Dialogs::Icon;

// The log's lines with the time in front taken off (" > ...").
QStringList shapeOf(const QString& log)
{
    QStringList out;
    for (const QString& line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(QStringLiteral(" > "));
        out << (at < 0 ? line : line.mid(at));
    }
    return out;
}

// Scripted answers that also note, at each message box, the log's last line:
// a refusal's box comes before its log line.
class RecordingDialogs : public ScriptedDialogs {
public:
    std::function<QString()> lastLogLine;
    QStringList logAtMessage;
    std::function<void()> atQuestion;  // runs while a question is shown

    Answer question(const QString& text, Icon icon, const QString& title = {},
                    Answer byDefault = Answer::No) override
    {
        if (atQuestion)
            atQuestion();
        return ScriptedDialogs::question(text, icon, title, byDefault);
    }

    void message(const QString& text, Icon icon, const QString& title = {}) override
    {
        logAtMessage << (lastLogLine ? lastLogLine() : QString());
        ScriptedDialogs::message(text, icon, title);
    }

    // Each box as "kind icon: text", an input box with " / title".
    QStringList boxes() const
    {
        static const char* const kinds[] = {"message", "question", "input"};
        static const char* const icons[] = {"none", "error", "warning", "information", "question"};
        QStringList out;
        for (const Call& c : calls()) {
            QString line = QStringLiteral("%1 %2: %3").arg(QLatin1String(kinds[c.kind]),
                                                         QLatin1String(icons[int(c.icon)]), c.text);
            if (c.kind == Call::Input)
                line += QStringLiteral(" / ") + c.title;
            out << line;
        }
        return out;
    }
};

QString box(const char* kind, const char* icon, const QString& text)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(kind), QLatin1String(icon), text);
}

const QString kNewFolderBox = QStringLiteral("input none: Type name for the new folder / New Folder");
const QString kCreateFailed = QStringLiteral("An error osccured while creating folder!");
const QString kRemoveFailed = QStringLiteral("An error occured! Make sure that folder contains no files");
const QString kDeleteFailed = QStringLiteral("An error occured while deleting file!");
const QString kDeleteQuestion = QStringLiteral("Are you sure to delete all of these files?");
const QString kRenameFailed = QStringLiteral("Can't accomplishe request!");

// The delete question for `names` in `folder` (shown without its last "/")
// on the test servers' host.
QString deleteQuestion(const QString& folder, const QStringList& names)
{
    return kDeleteQuestion + QStringLiteral("\r\n\r\n%1 %2 on 127.0.0.1, in %3:\r\n")
                                 .arg(names.size())
                                 .arg(names.size() == 1 ? "file" : "files", folder) +
           names.join(QStringLiteral("\r\n"));
}

class Commands : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowTest::SetUp());
        dialogs.lastLogLine = [this] {
            const QStringList lines = shape();
            return lines.isEmpty() ? QString() : lines.back();
        };
    }

    void quickConnect(const QString& host, quint16 port, const QString& user, const QString& password)
    {
        window->txtserver->setText(host);
        window->txtport->setText(QString::number(port));
        window->txtuser->setText(user);
        window->txtpass->setText(password);
        QTest::mouseClick(window->Command4, Qt::LeftButton);
    }

    QTreeWidgetItem* node(const QString& key) const { return remotetree::find(window->TView1, key); }
    QTreeWidgetItem* selectedNode() const { return remotetree::selected(window->TView1); }

    // A click on the node, as the user makes it.
    void click(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        QTreeWidget* tree = window->TView1;
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }
    // Opens the nodes from the root's child down to `key` ("/a/b/").
    void open(const QString& key)
    {
        QString at = QStringLiteral("/");
        for (const QString& part : key.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            at += part + QLatin1Char('/');
            click(node(at));
        }
        ASSERT_EQ(currentState().RemoteDir, key);
    }

    // Clicks the first file, then Ctrl+clicks the others.
    void selectFiles(const QStringList& names)
    {
        QTreeWidget* list = window->ListView2;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        for (const QString& name : names) {
            QTreeWidgetItem* item = itemNamed(list, name);
            ASSERT_NE(item, nullptr) << name.toStdString();
            list->scrollToItem(item);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(item).center());
            modifiers = Qt::ControlModifier;
        }
        ASSERT_EQ(list->selectedItems().size(), names.size());
    }

    QLineEdit* editor() const { return labeledit::editor(window->ListView2); }
    QStringList shape() const { return shapeOf(window->log().text()); }
    // The log of a request the server refused: `lines`, then the server's
    // reply as the reason.
    // The described lines, then the server's reason, then what follows it
    // (a listing again, for example).
    void expectRefusal(const QStringList& lines, const QStringList& after = {}) const
    {
        const QStringList got = shape();
        ASSERT_EQ(got.size(), lines.size() + 1 + after.size()) << got.join('|').toStdString();
        EXPECT_EQ(got.mid(0, lines.size()), lines);
        const QString reason = got.at(lines.size());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ > Reason: [45]\\d\\d ")).match(reason).hasMatch())
            << reason.toStdString();
        EXPECT_EQ(got.mid(lines.size() + 1), after);
    }
    QStringList boxes() const { return dialogs.boxes(); }
    // Starts a new step: empty log, no boxes seen.
    void step()
    {
        window->log().clear();
        dialogs.clear();
        dialogs.logAtMessage.clear();
    }

    RecordingDialogs dialogs;
};

// ---------------------------------------------------------------------------
// Real servers

class Servers : public Commands, public ::testing::WithParamInterface<FtpServerKind> {
protected:
    void SetUp() override
    {
        Commands::SetUp();
        server = makeTestFtpServer(GetParam());
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    void connect()
    {
        quickConnect(server->host(), server->port(), server->user(), server->password());
        ASSERT_TRUE(currentState().connected()) << boxes().join('|').toStdString();
    }
    bool exists(const QString& remotePath) const { return QFileInfo::exists(server->localPath(remotePath)); }
    bool vsftpd() const { return GetParam() == FtpServerKind::Vsftpd; }

    std::unique_ptr<TestFtpServer> server;
};

std::string kindName(const ::testing::TestParamInfo<FtpServerKind>& info)
{
    return info.param == FtpServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
}

TEST_P(Servers, NewFolderShowsAsAChildNodeAndARefusalIsReported)
{
    ASSERT_TRUE(server->makeFolder("/upload/work") && server->putFile("/upload/work/f.txt", "1"));
    connect();
    open("/upload/work/");
    const QString name = QString::fromUtf8("new f\u00f6lder \u00fc\u20ac");  // blanks, non-ASCII
    const QString key = "/upload/work/" + name + "/";
    const QString sending = " > Sending request to create folder: \"/upload/work/" + name + "\"";

    step();
    dialogs.type(name);
    window->menuItem("zRemNF")->trigger();
    EXPECT_EQ(boxes(), QStringList{kNewFolderBox});
    EXPECT_EQ(shape(), QStringList({sending, " > Folder created."}) + listingLines("/upload/work/*.*"));
    ASSERT_NE(node(key), nullptr);
    EXPECT_EQ(node(key)->parent(), node("/upload/work/"));
    EXPECT_EQ(node(key)->text(0), name);
    EXPECT_EQ(selectedNode(), node("/upload/work/"));
    EXPECT_EQ(currentState().RemoteDir, "/upload/work/");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"f.txt"});
    EXPECT_TRUE(QFileInfo(server->localPath(key)).isDir());

    // The same name again (the toolbar's "Add folder"): the server refuses,
    // the box comes before the log line, and nothing is refreshed.
    step();
    dialogs.type(name);
    window->Toolbar1_ButtonClick("DelFolder2");
    EXPECT_EQ(boxes(), QStringList({kNewFolderBox, box("message", "warning", kCreateFailed)}));
    EXPECT_EQ(dialogs.logAtMessage, QStringList{sending});
    expectRefusal({sending, " > " + kCreateFailed});
    EXPECT_EQ(childKeys(node("/upload/work/")), QStringList{key});

    // Cancel, or an empty answer: nothing logged.
    for (const QString& answer : {QString(), QString("")}) {
        step();
        dialogs.type(answer);
        window->zRemNF();
        EXPECT_EQ(boxes(), QStringList{kNewFolderBox});
        EXPECT_TRUE(shape().isEmpty()) << shape().join('|').toStdString();
    }
}

TEST_P(Servers, RemovingAFolderSelectsAndListsItsParent)
{
    const struct {
        QString folder, parent, treePath;
        QStringList children;  // the parent's after the refresh
    } rows[] = {
        {QString::fromUtf8("/upload/sub d\u00eer/"), "/upload/", QString::fromUtf8("..\\upload\\sub d\u00eer"),
         {"/upload/stays/"}},
        // vsftpd's root is not writable: its first-level folders stay.
        {"/first level/", "/", "..\\first level", {"/upload/"}},
    };
    ASSERT_TRUE(server->putFile("/upload/u.txt", "1") && server->putFile("/r.txt", "1") &&
                server->makeFolder("/upload/stays"));
    for (const auto& row : rows)
        ASSERT_TRUE(server->makeFolder(row.folder));
    connect();

    for (const auto& row : rows) {
        if (vsftpd() && row.parent == "/")
            continue;
        SCOPED_TRACE(row.folder.toStdString());
        open(row.folder);
        const QString name = row.folder.section('/', -2, -2);
        step();
        dialogs.answer(Dialogs::Answer::Yes);
        window->menuItem("zRemDF")->trigger();
        EXPECT_EQ(boxes(), QStringList{box("question", "question",
                                           "Are you sure to remove this folder: \"" + name + "\"?\r\n")});
        EXPECT_EQ(shape(), QStringList({" > Sending request to remove folder: \"" + row.treePath + "\"",
                                        " > Request accomplished successfuly."}) +
                               listingLines(row.parent + "*.*"));
        EXPECT_FALSE(exists(row.folder));
        EXPECT_EQ(node(row.folder), nullptr);
        EXPECT_EQ(selectedNode(), node(row.parent));
        EXPECT_EQ(currentState().RemoteDir, row.parent);
        EXPECT_EQ(window->Label3->text(), row.parent + "*.*");
        EXPECT_EQ(shownNames(window->ListView2), QStringList{row.parent == "/" ? "r.txt" : "u.txt"});
        EXPECT_EQ(childKeys(node(row.parent)), row.children);
    }
}

// The arrow keys select a node without opening it: the folder removed is the
// one the question names, not the one listed last.
TEST_P(Servers, RemovalActsOnTheSelectedNodeEvenWhenItWasNotOpened)
{
    ASSERT_TRUE(server->makeFolder("/upload/listed") && server->makeFolder("/upload/picked"));
    connect();
    open("/upload/listed/");
    window->TView1->setFocus();
    window->TView1->setCurrentItem(node("/upload/picked/"));  // as the arrow keys do
    ASSERT_EQ(currentState().RemoteDir, "/upload/listed/");

    step();
    dialogs.answer(Dialogs::Answer::Yes);
    QTest::keyClick(window->TView1, Qt::Key_Delete);
    EXPECT_EQ(boxes(), QStringList{box("question", "question", "Are you sure to remove this folder: \"picked\"?\r\n")});
    EXPECT_EQ(shape(), QStringList({" > Sending request to remove folder: \"..\\upload\\picked\"",
                                    " > Request accomplished successfuly."}) +
                           listingLines("/upload/*.*"));
    EXPECT_FALSE(exists("/upload/picked"));
    EXPECT_TRUE(exists("/upload/listed"));
    EXPECT_EQ(currentState().RemoteDir, "/upload/");
    EXPECT_EQ(childKeys(node("/upload/")), QStringList{"/upload/listed/"});
}

TEST_P(Servers, RemovalRefusedOrNotMadeLeavesEverythingAsItWas)
{
    ASSERT_TRUE(server->putFile("/upload/full/kept.txt", "x") && server->makeFolder("/upload/other"));
    connect();
    open("/upload/full/");
    auto state = [&] {
        return QStringList{remotetree::key(selectedNode()), currentState().RemoteDir, window->Label3->text(),
                           childKeys(node("/upload/")).join(','), shownNames(window->ListView2).join(',')};
    };
    const QStringList before = state();
    ASSERT_EQ(before, QStringList({"/upload/full/", "/upload/full/", "/upload/full/*.*",
                                   "/upload/full/,/upload/other/", "kept.txt"}));
    const QString sending = " > Sending request to remove folder: \"..\\upload\\full\"";

    // The server refuses: the folder still holds a file. (The Delete key.)
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    QTest::keyClick(window->TView1, Qt::Key_Delete);
    EXPECT_EQ(boxes(), QStringList({box("question", "question", "Are you sure to remove this folder: \"full\"?\r\n"),
                                    box("message", "warning", kRemoveFailed)}));
    EXPECT_EQ(dialogs.logAtMessage, QStringList{sending});
    expectRefusal({sending, " > An error occured while removing folder!"});
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(exists("/upload/full/kept.txt"));

    // Not confirmed.
    step();
    dialogs.answer(Dialogs::Answer::No);
    window->zRemDF();
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(shape().isEmpty());
    EXPECT_EQ(state(), before);

    // Nothing selected in the tree: not even a message.
    window->TView1->clearSelection();
    step();
    window->zRemDF();
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
    EXPECT_TRUE(shape().isEmpty());
    EXPECT_TRUE(exists("/upload/other"));

    // The root: refused before any question, also from the Delete key.
    click(window->TView1->topLevelItem(0));
    for (bool key : {true, false}) {
        step();
        if (key)
            QTest::keyClick(window->TView1, Qt::Key_Delete, Qt::ShiftModifier);
        else
            window->zRemDF();
        EXPECT_EQ(boxes(), QStringList{box("message", "warning", "This is the root folder that can not be removed!")});
        EXPECT_TRUE(shape().isEmpty());
        EXPECT_EQ(currentState().RemoteDir, "/");
    }
}

// A tree with blanks, UTF-8 names, an empty folder and links: the links
// are deleted as links, what they point to stays.
TEST_P(Servers, RemovingAFolderWithItsContentsDeletesLinksNotTheirTargets)
{
    const QString top = "/upload/gone";
    ASSERT_TRUE(server->putFile(top + "/a.txt", QByteArray(10, 'a')));
    ASSERT_TRUE(server->putFile(top + QString::fromUtf8("/sub dir/b \u00fc.txt"), QByteArray(20, 'b')));
    ASSERT_TRUE(server->putFile(top + "/sub dir/deep/c.txt", QByteArray(30, 'c')));
    ASSERT_TRUE(server->makeFolder(top + "/empty"));
    ASSERT_TRUE(server->putFile("/upload/outside/keep.txt", "keep"));
    ASSERT_TRUE(server->makeLink(top + "/link-to-file", "a.txt"));
    // pyftpdlib serves a link as what it points to, so a link to a folder
    // looks like a folder there and cannot be told apart: links to folders
    // only where the server shows them.
    if (vsftpd()) {
        ASSERT_TRUE(server->makeLink(top + "/link-to-dir", "sub dir"));
        ASSERT_TRUE(server->makeLink(top + "/link-out", "../outside"));
    }
    connect();
    open("/upload/gone/");

    step();
    dialogs.answer(Dialogs::Answer::Yes);
    window->menuItem("zRemDFAll")->trigger();
    // Links count as files and free no bytes where the server shows them.
    const QString summary = vsftpd() ? "6 files and 4 folders, 60 bytes" : "4 files and 4 folders, 70 bytes";
    EXPECT_EQ(boxes(), QStringList{box("question", "question",
                                       "Remove the folder \"/upload/gone\" and everything in it?\r\n" + summary)});
    EXPECT_EQ(dialogs.calls().at(0).byDefault, Dialogs::Answer::No);
    const QStringList log = shape();
    EXPECT_TRUE(log.contains(" > Listed folder: \"/upload/gone/sub dir/deep\"")) << log.join('|').toStdString();
    if (vsftpd())
        EXPECT_TRUE(log.contains(" > Link not followed (it is deleted as a link): \"/upload/gone/link-out\""));
    EXPECT_TRUE(log.contains(" > Removed \"/upload/gone\" with " + summary + "."));
    EXPECT_LT(log.indexOf(" > Deleting: \"/upload/gone/sub dir/deep/c.txt\""),
              log.indexOf(" > Removing folder: \"/upload/gone/sub dir/deep\""));
    EXPECT_LT(log.indexOf(" > Removing folder: \"/upload/gone/sub dir\""),
              log.indexOf(" > Removing folder: \"/upload/gone\""));
    EXPECT_FALSE(exists(top));
    EXPECT_EQ(server->fileBytes("/upload/outside/keep.txt"), "keep");
    EXPECT_EQ(currentState().RemoteDir, "/upload/");
    EXPECT_EQ(node("/upload/gone/"), nullptr);

    // The top folder cannot be removed this way either.
    click(window->TView1->topLevelItem(0));
    step();
    window->zRemDFAll();
    EXPECT_EQ(boxes(), QStringList{box("message", "warning", "This is the root folder that can not be removed!")});
}

// The server refuses a step in the middle: the command stops there with the
// server's reply, and what was not reached stays.
TEST_P(Servers, RemovingAFolderWithItsContentsStopsAtTheFirstRefusal)
{
    const QString top = "/upload/half";
    ASSERT_TRUE(server->putFile(top + "/a.txt", "a"));
    ASSERT_TRUE(server->putFile(top + "/sub/deep/c.txt", "c"));
    connect();
    open("/upload/half/");

    // Not confirmed: nothing goes.
    step();
    dialogs.answer(Dialogs::Answer::No);
    window->zRemDFAll();
    EXPECT_TRUE(exists(top + "/sub/deep/c.txt"));
    EXPECT_FALSE(shape().join('|').contains("Deleting"));

    // A file arrives in "deep" after the listing: its RMD is refused.
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    dialogs.atQuestion = [&] { server->putFile(top + "/sub/deep/late.txt", "late"); };
    window->zRemDFAll();
    dialogs.atQuestion = {};
    const QString refused = " > Could not remove \"/upload/half/sub/deep\"";
    ASSERT_EQ(boxes().size(), 2) << boxes().join('|').toStdString();
    EXPECT_TRUE(boxes()[1].startsWith(box("message", "warning", "Could not remove \"/upload/half/sub/deep\".\r\n550")))
        << boxes()[1].toStdString();
    const QStringList log = shape();
    const qsizetype at = log.indexOf(refused);
    ASSERT_GE(at, 0) << log.join('|').toStdString();
    EXPECT_TRUE(log.value(at + 1).startsWith(" > Reason: 550")) << log.value(at + 1).toStdString();
    EXPECT_FALSE(exists(top + "/sub/deep/c.txt"));
    EXPECT_TRUE(exists(top + "/sub/deep/late.txt"));
    EXPECT_TRUE(exists(top + "/a.txt"));
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"a.txt"}) << "the list shows what is left";
}

// The toolbar's Delete acts on the server whichever list was used last: its
// question names the server, the folder and the files (ten, then how many
// more), and Enter answers No.
TEST_P(Servers, DeleteQuestionNamesTheServerTheFolderAndTheFiles)
{
    const struct {
        int files;
        QString want;
    } rows[] = {
        {1, "Are you sure to delete all of these files?\r\n\r\n1 file on 127.0.0.1, in /upload/many:\r\nf01.txt"},
        {12, "Are you sure to delete all of these files?\r\n\r\n12 files on 127.0.0.1, in /upload/many:\r\n"
             "f01.txt\r\nf02.txt\r\nf03.txt\r\nf04.txt\r\nf05.txt\r\nf06.txt\r\nf07.txt\r\nf08.txt\r\nf09.txt\r\n"
             "f10.txt\r\nand 2 more"},
    };
    QStringList files;
    for (int i = 1; i <= 12; ++i) {
        files << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(server->putFile("/upload/many/" + files.back(), "x"));
    }
    connect();
    open("/upload/many/");
    window->ListView2->sortItems(0, Qt::AscendingOrder);
    ASSERT_EQ(shownNames(window->ListView2), files);
    window->ListView1->setFocus();  // the local list used last
    for (const auto& row : rows) {
        SCOPED_TRACE(row.files);
        selectFiles(files.mid(0, row.files));
        window->ListView1->setFocus();
        step();
        window->Toolbar1_ButtonClick("Rename2");
        ASSERT_EQ(dialogs.calls().size(), 1u) << boxes().join('|').toStdString();
        EXPECT_EQ(dialogs.calls()[0].text, row.want);
        EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Question);
        EXPECT_EQ(dialogs.calls()[0].byDefault, Dialogs::Answer::No);
        // Not answered Yes: nothing sent, nothing deleted.
        EXPECT_TRUE(shape().isEmpty()) << shape().join('|').toStdString();
        for (const QString& f : files)
            EXPECT_TRUE(exists("/upload/many/" + f)) << f.toStdString();
    }
}

TEST_P(Servers, DeletingFilesStopsAtTheFirstRefusal)
{
    const QString folder = "/upload/del/";
    const QStringList files = {"one.txt", QString::fromUtf8("tw\u00f6 words.txt"), "three.txt", "keep me.txt"};
    for (const QString& f : files)
        ASSERT_TRUE(server->putFile(folder + f, "data"));
    connect();
    open(folder);

    // Right after a listing nothing is selected.
    step();
    QTest::keyClick(window->ListView2, Qt::Key_Delete);
    EXPECT_EQ(boxes(), QStringList{box("message", "information", "No file is selected to be deleted!!")});
    EXPECT_TRUE(shape().isEmpty());

    // Three files in list order; the server refuses the second: vsftpd by its
    // owner's rights (a root file in a sticky folder), pyftpdlib because the
    // file went away after the listing.
    QStringList three = shownNames(window->ListView2);
    three.removeAll("keep me.txt");
    ASSERT_EQ(three.size(), 3);
    selectFiles(three);
    if (vsftpd()) {
        const QByteArray dirPath = QFile::encodeName(server->localPath(folder));
        ASSERT_EQ(::chown(dirPath.constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(dirPath.constData(), 01777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(server->localPath(folder + three[1])).constData(), 0, 0), 0);
    } else {
        ASSERT_TRUE(QFile::remove(server->localPath(folder + three[1])));
    }
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    QTest::keyClick(window->ListView2, Qt::Key_Delete);
    const QString secondLine = " > Deleting: \"" + folder + three[1] + "\"";
    EXPECT_EQ(boxes(), QStringList({box("question", "question", deleteQuestion("/upload/del", three)),
                                    box("message", "warning", kDeleteFailed)}));
    EXPECT_EQ(dialogs.logAtMessage, QStringList{secondLine});
    expectRefusal({" > Sending request.", " > Deleting: \"" + folder + three[0] + "\"", " > OK", secondLine,
                   " > " + kDeleteFailed},
                  listingLines(folder + "*.*"));
    EXPECT_FALSE(exists(folder + three[0]));
    EXPECT_TRUE(exists(folder + three[2]));
    // Listed again: the deleted file is gone from the list.
    QStringList left = files;
    left.removeAll(three[0]);
    if (!vsftpd())
        left.removeAll(three[1]);
    EXPECT_EQ(sorted(shownNames(window->ListView2)), sorted(left));

    // Not confirmed: nothing.
    selectFiles({three[2]});
    step();
    window->menuItem("zRemDS")->trigger();
    EXPECT_EQ(boxes(), QStringList{box("question", "question", deleteQuestion("/upload/del", {three[2]}))});
    EXPECT_TRUE(shape().isEmpty());
    EXPECT_TRUE(exists(folder + three[2]));

    // Shift+Delete deletes the rest, then the list is refreshed.
    window->zRemRef();
    const QStringList rest = {three[2], "keep me.txt"};
    QStringList inOrder;
    for (const QString& name : shownNames(window->ListView2))
        if (rest.contains(name))
            inOrder << name;
    selectFiles(inOrder);
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    QTest::keyClick(window->ListView2, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(boxes(), QStringList{box("question", "question", deleteQuestion("/upload/del", inOrder))});
    EXPECT_EQ(shape(), QStringList({" > Sending request.", " > Deleting: \"" + folder + inOrder[0] + "\"", " > OK",
                                    " > Deleting: \"" + folder + inOrder[1] + "\"", " > OK"}) +
                           listingLines(folder + "*.*"));
    EXPECT_EQ(shownNames(window->ListView2), vsftpd() ? QStringList{three[1]} : QStringList());
    EXPECT_TRUE(window->ListView2->selectedItems().isEmpty());
    EXPECT_FALSE(exists(folder + "keep me.txt"));
}

TEST_P(Servers, RenameInPlace)
{
    const QString folder = "/upload/ren/";
    ASSERT_TRUE(server->putFile(folder + "old name.txt", "1") && server->putFile(folder + "other.txt", "2") &&
                server->putFile(folder + "taken/inside.txt", "3"));
    connect();
    open(folder);
    QTreeWidget* list = window->ListView2;
    auto sendingLine = [&](const QString& name) {
        return " > Sending request to rename file: \"" + folder + name + "\"";
    };

    // Nothing selected after a listing.
    step();
    window->menuItem("zRemRS")->trigger();
    EXPECT_EQ(boxes(), QStringList{box("message", "warning", "Nothing to rename!")});
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(shape().isEmpty());

    // A new name with blanks and non-ASCII characters.
    const QString fresh = QString::fromUtf8("n\u00e9w n\u00e4me \u00fc.txt");
    selectFiles({"old name.txt"});
    step();
    window->menuItem("zRemRS")->trigger();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "old name.txt");
    EXPECT_TRUE(shape().isEmpty());
    editor()->setText(fresh);
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
    EXPECT_EQ(shape(), QStringList({sendingLine("old name.txt"), " > File renamed to: \"" + folder + fresh + "\""}) +
                           listingLines(folder + "*.*"));
    EXPECT_TRUE(exists(folder + fresh));
    EXPECT_FALSE(exists(folder + "old name.txt"));
    EXPECT_EQ(sorted(shownNames(list)), sorted({fresh, "other.txt"}));
    EXPECT_TRUE(list->selectedItems().isEmpty());

    // Onto a taken name (a folder's): refused; the old label comes back.
    selectFiles({"other.txt"});
    step();
    window->zRemRS();
    ASSERT_NE(editor(), nullptr);
    editor()->setText("taken");
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(boxes(), QStringList{box("message", "warning", kRenameFailed)});
    EXPECT_EQ(dialogs.logAtMessage, QStringList{sendingLine("other.txt")});
    expectRefusal({sendingLine("other.txt"), " > request accomplished with no success at all!"});
    EXPECT_EQ(sorted(shownNames(list)), sorted({fresh, "other.txt"}));
    EXPECT_TRUE(exists(folder + "other.txt"));
    EXPECT_TRUE(exists(folder + "taken/inside.txt"));

    // Esc sends nothing; a Delete typed in the label stays in the label.
    selectFiles({"other.txt"});
    step();
    window->zRemRS();
    ASSERT_NE(editor(), nullptr);
    editor()->setText("zzz");
    QTest::keyClick(editor(), Qt::Key_Home);
    QTest::keyClick(editor(), Qt::Key_Delete);
    EXPECT_EQ(editor()->text(), "zz");
    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
    EXPECT_TRUE(shape().isEmpty());
    EXPECT_EQ(list->selectedItems().value(0)->text(0), "other.txt");

    // Unchanged: sent as a rename onto its own name, then refreshed.
    step();
    window->zRemRS();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
    EXPECT_EQ(shape(), QStringList({sendingLine("other.txt"), " > File renamed to: \"" + folder + "other.txt\""}) +
                           listingLines(folder + "*.*"));
    EXPECT_TRUE(exists(folder + "other.txt"));

    // Empty: the folder's own path is sent as the new name and refused.
    selectFiles({"other.txt"});
    step();
    window->zRemRS();
    ASSERT_NE(editor(), nullptr);
    editor()->clear();
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(boxes(), QStringList{box("message", "warning", kRenameFailed)});
    expectRefusal({sendingLine("other.txt"), " > request accomplished with no success at all!"});
    EXPECT_EQ(sorted(shownNames(list)), sorted({fresh, "other.txt"}));
    EXPECT_TRUE(exists(folder + "other.txt"));

    // Onto the name of another file of the list: asked first, No being the
    // default. No sends nothing and brings the old label back; Yes renames
    // and the other file is replaced.
    const QString replaceQuestion = "The file \"" + fresh + "\" already exists. Do you want to replace it?";
    for (const Dialogs::Answer answer : {Dialogs::Answer::No, Dialogs::Answer::Yes}) {
        const bool yes = answer == Dialogs::Answer::Yes;
        SCOPED_TRACE(yes ? "Yes" : "No");
        selectFiles({"other.txt"});
        step();
        dialogs.answer(answer);
        window->zRemRS();
        ASSERT_NE(editor(), nullptr);
        editor()->setText(fresh);
        QTest::keyClick(editor(), Qt::Key_Return);
        EXPECT_EQ(boxes(), QStringList{box("question", "question", replaceQuestion)});
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].byDefault, Dialogs::Answer::No);
        EXPECT_EQ(shape(), yes ? QStringList({sendingLine("other.txt"), " > File renamed to: \"" + folder + fresh + "\""}) +
                                     listingLines(folder + "*.*")
                               : QStringList());
        EXPECT_EQ(sorted(shownNames(list)), yes ? QStringList{fresh} : sorted({fresh, "other.txt"}));
        EXPECT_EQ(exists(folder + "other.txt"), !yes);
        EXPECT_EQ(server->fileBytes(folder + fresh), yes ? "2" : "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Servers, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd),
                         kindName);

// ---------------------------------------------------------------------------
// Without a connection

TEST_F(Commands, NotConnectedRefusesBeforeAnythingElse)
{
    // Something to act on, so only the connection check can stop them.
    QTreeWidgetItem* root = remotetree::addRoot(window->TView1);
    QTreeWidgetItem* pub = remotetree::addFolder(root, "pub");
    window->TView1->setCurrentItem(pub);
    auto* file = new QTreeWidgetItem(window->ListView2, QStringList{"a.txt"});
    window->ListView2->setCurrentItem(file);
    currentState().RemoteDir = "/pub/";

    const struct {
        const char* command;
        const char* message;
    } rows[] = {
        {"zRemNF", "Not connected to any server"},
        {"zRemDF", "Not connected to any Server!"},
        {"zRemDS", "Not connected to any server!"},
        {"zRemRS", "Not connected to any server!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        step();
        window->menuItem(row.command)->trigger();
        EXPECT_EQ(boxes(), QStringList{box("message", "error", row.message)});
        EXPECT_TRUE(shape().isEmpty());
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(selectedNode(), pub);
        EXPECT_EQ(window->ListView2->topLevelItemCount(), 1);
    }
}

// ---------------------------------------------------------------------------
// The scripted fault server: the exact commands sent

// A server whose session starts in /pub, which holds three files and a
// folder. Every listing request is served; every other command is answered
// from `answers` by its whole line ("502" when missing); an empty answer
// drops the connection.
FaultServer::Script fakeServer(std::map<QByteArray, QByteArray> answers)
{
    return [answers](FaultSession& s) {
        s.login();
        s.expect("PWD");
        s.reply("257 \"/pub\" is the current folder");
        for (;;) {
            const QByteArray line = s.next();
            const qsizetype space = line.indexOf(' ');
            const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
            if (verb == "QUIT") {
                s.reply("221 bye");
                return;
            }
            if (verb == "CWD") {
                const QByteArray folder = line.mid(4);
                s.reply("250 ok");
                s.passive();
                s.expect("MLSD");
                s.acceptData();
                s.reply("150 listing");
                if (folder == "/pub")
                    s.sendData("type=file;size=1; a.txt\r\ntype=file;size=2; b b.txt\r\n"
                               "type=file;size=3; c.txt\r\ntype=dir; sub\r\n");
                else if (folder == "/")
                    s.sendData("type=dir; pub\r\n");
                s.closeData();
                s.reply("226 done");
                continue;
            }
            const auto it = answers.find(line);
            if (it == answers.end()) {
                s.reply("502 not expected here");
            } else if (it->second.isEmpty()) {
                s.drop();
                return;
            } else {
                s.reply(it->second);
            }
        }
    };
}

class Fake : public Commands {
protected:
    void start(std::map<QByteArray, QByteArray> answers)
    {
        server = std::make_unique<FaultServer>(fakeServer(std::move(answers)));
        quickConnect("127.0.0.1", server->port(), "tester", "secret");
        ASSERT_TRUE(currentState().connected()) << boxes().join('|').toStdString();
        ASSERT_EQ(currentState().RemoteDir, "/pub/");
        ASSERT_EQ(sorted(shownNames(window->ListView2)), QStringList({"a.txt", "b b.txt", "c.txt"}));
        sort();
    }
    void TearDown() override
    {
        Commands::TearDown();
        if (server)
            EXPECT_TRUE(server->finish()) << server->failures().toStdString() << " after " << server->commands().join(" / ").toStdString();
    }
    // Name order, so positions are known (a header click turns the order
    // over).
    void sort()
    {
        QHeaderView* header = window->ListView2->header();
        for (int click = 0; click < 2 && window->ListView2->topLevelItem(0)->text(0) != "a.txt"; ++click)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
        ASSERT_EQ(window->ListView2->topLevelItem(0)->text(0), "a.txt");
    }
    // The commands received since `from`.
    QStringList sentSince(qsizetype from) const { return server->commands().mid(from); }

    std::unique_ptr<FaultServer> server;
};

TEST_F(Fake, RefusalsBeforeAnyRequestSendNothing)
{
    start({});
    const struct {
        const char* what;
        std::function<void()> prepare;
        void (frmmain::*command)();
        QStringList boxes;
        QStringList log;
    } rows[] = {
        {"create, Cancel", [&] {}, &frmmain::zRemNF, {kNewFolderBox}, {}},
        {"create, empty answer", [&] { dialogs.type(""); }, &frmmain::zRemNF, {kNewFolderBox}, {}},
        {"create, a line break in the name",
         [&] { dialogs.type("x\nDELE /pub/a.txt"); },
         &frmmain::zRemNF,
         {kNewFolderBox, box("message", "warning", kCreateFailed)},
         {" > Sending request to create folder: \"/pub/x\\nDELE /pub/a.txt\"", " > " + kCreateFailed,
          " > Reason: The path is empty or holds a line break"}},
        {"create, a carriage return in the name",
         [&] { dialogs.type("x\rRMD /pub/sub"); },
         &frmmain::zRemNF,
         {kNewFolderBox, box("message", "warning", kCreateFailed)},
         {" > Sending request to create folder: \"/pub/x\\rRMD /pub/sub\"", " > " + kCreateFailed,
          " > Reason: The path is empty or holds a line break"}},
        {"remove, not confirmed",
         [&] { dialogs.answer(Dialogs::Answer::No); },
         &frmmain::zRemDF,
         {box("question", "question", "Are you sure to remove this folder: \"pub\"?\r\n")},
         {}},
        {"remove, nothing selected",
         [&] { window->TView1->clearSelection(); },
         &frmmain::zRemDF, {}, {}},
        {"remove, the root",
         [&] { window->TView1->setCurrentItem(window->TView1->topLevelItem(0)); },
         &frmmain::zRemDF,
         {box("message", "warning", "This is the root folder that can not be removed!")},
         {}},
        {"delete, nothing selected",
         [&] {},
         &frmmain::zRemDS,
         {box("message", "information", "No file is selected to be deleted!!")},
         {}},
        {"delete, not confirmed",
         [&] { selectFiles({"a.txt", "c.txt"}); },
         &frmmain::zRemDS,
         {box("question", "question", deleteQuestion("/pub", {"a.txt", "c.txt"}))},
         {}},
        {"rename, nothing selected", [&] {}, &frmmain::zRemRS, {box("message", "warning", "Nothing to rename!")}, {}},
        {"rename, ended with Esc",
         [&] {
             selectFiles({"b b.txt"});
             window->zRemRS();
             ASSERT_NE(editor(), nullptr);
             editor()->setText("new.txt");
         },
         nullptr,
         {},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        window->ListView2->clearSelection();
        window->ListView2->setCurrentItem(nullptr);
        window->TView1->setCurrentItem(node("/pub/"));
        const qsizetype from = server->commands().size();
        step();
        row.prepare();
        if (row.command)
            (window.get()->*row.command)();
        else
            QTest::keyClick(editor(), Qt::Key_Escape);
        EXPECT_EQ(boxes(), row.boxes);
        EXPECT_EQ(shape(), row.log);
        if (!row.log.isEmpty())
            EXPECT_EQ(dialogs.logAtMessage, QStringList{row.log.first()});
        EXPECT_EQ(sentSince(from), QStringList{});
    }
    EXPECT_EQ(node("/pub/")->childCount(), 1);
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"a.txt", "b b.txt", "c.txt"}));
}

TEST_F(Fake, RequestsAreSentAsBuiltAndStopAtTheFirstRefusal)
{
    start({
        {"MKD /pub/ spaced name ", "257 \"/pub/ spaced name \" created"},
        {"DELE /pub/a.txt", "250 deleted"},
        {"DELE /pub/b b.txt", "550 Permission denied"},
        {"DELE /pub/c.txt", "250 deleted"},
        {"RNFR /pub/a.txt", "350 ready"},
        {"RNTO /pub/c.txt", "553 File exists"},
        {"RMD /pub/sub", ""},  // the connection drops
    });

    // A name with blanks at both ends is sent as typed, then the folder is
    // listed again.
    qsizetype from = server->commands().size();
    step();
    dialogs.type(" spaced name ");
    window->zRemNF();
    EXPECT_EQ(sentSince(from), QStringList({"MKD /pub/ spaced name ", "CWD /pub", "EPSV", "MLSD"}));
    EXPECT_EQ(shape().mid(0, 2), QStringList({" > Sending request to create folder: \"/pub/ spaced name \"",
                                              " > Folder created."}));
    sort();

    // Three selected, the second refused: nothing is sent for the third, and
    // the folder is listed again.
    selectFiles({"a.txt", "b b.txt", "c.txt"});
    from = server->commands().size();
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    window->zRemDS();
    EXPECT_EQ(sentSince(from), QStringList({"DELE /pub/a.txt", "DELE /pub/b b.txt", "CWD /pub", "EPSV", "MLSD"}));
    EXPECT_EQ(shape(), QStringList({" > Sending request.", " > Deleting: \"/pub/a.txt\"", " > OK",
                                    " > Deleting: \"/pub/b b.txt\"", " > " + kDeleteFailed,
                                    " > Reason: 550 Permission denied"}) +
                           listingLines("/pub/*.*"));
    sort();

    // Onto another file's name, replacing it confirmed, and refused: the old
    // label comes back.
    selectFiles({"a.txt"});
    from = server->commands().size();
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    window->zRemRS();
    ASSERT_NE(editor(), nullptr);
    editor()->setText("c.txt");
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(sentSince(from), QStringList({"RNFR /pub/a.txt", "RNTO /pub/c.txt"}));
    EXPECT_EQ(boxes(), QStringList({box("question", "question", "The file \"c.txt\" already exists. Do you want to replace it?"),
                                    box("message", "warning", kRenameFailed)}));
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"a.txt", "b b.txt", "c.txt"}));

    // The connection drops during a removal and cannot be mended (the
    // server takes no second connection): one box says so, and the program
    // is not connected; the next request is refused before anything.
    click(node("/pub/sub/"));
    from = server->commands().size();
    step();
    dialogs.answer(Dialogs::Answer::Yes);
    window->zRemDF();
    EXPECT_EQ(sentSince(from), QStringList{"RMD /pub/sub"});
    const QString cause = "Connection closed by the server; connecting again: Connection refused";
    EXPECT_EQ(boxes().mid(1), QStringList{box("message", "warning", "The connection to the server was lost.\r\n" + cause)});
    EXPECT_EQ(shape().mid(1), QStringList{" > Connection to server lost. Reason: " + cause});
    EXPECT_EQ(currentState().RemoteDir, "/pub/sub/");
    EXPECT_FALSE(currentState().connected());
    step();
    window->zRemNF();
    EXPECT_EQ(boxes(), QStringList{box("message", "error", "Not connected to any server")});
}

}  // namespace
