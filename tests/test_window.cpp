// The grown main window: resizing and what it keeps between runs, the start
// folder, the path bars, the keys, drag and drop, the server history, the
// quick connect's address and passive mark, the protocol log and a start
// with an address. Remote behaviour runs against pyftpdlib and vsftpd.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QDateTime>
#include <QTextDocument>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "app/ui/labeledit.h"
#include "app/ui/pathbar.h"
#include "app/serverhistory.h"
#include "app/windowsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "remote/ui/remotetree.h"
#include "sites/ui/frmconnect.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/filepanes.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/dragdata.h"
#include "transfer/ui/frmprog.h"

namespace {

using ui::shownNames;

// Drives the main window the way a user does, through clicks, keys and hand-made drag events, and
// then reads the outcome from currentState(), the shown lists, the recorded dialogs, the settings
// file and the bytes on disk or server. Two fixtures share one base: the first works on a small
// local tree with no server, the second repeats each test per server in a remote folder named
// after the test. Tests of what survives a run destroy the window and build another. Dialog
// answers are queued before the action that opens the dialog. Temporary paths are resolved to
// canonical form first, so that plain string comparison with the window's paths holds.
QString canonical(const QString& path) { return QDir(path).canonicalPath(); }

// ---- the window without a server ----

class Window : public ui::MainWindowTest {
protected:
    // The base set-up runs first because the window and the temporary folder come from it. Tests
    // then start with root listed, holding a/b and other, so LocalDir is root plus a slash.
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        root = canonical(dir.path());
        ASSERT_TRUE(QDir().mkpath(root + "/a/b") && QDir().mkpath(root + "/other"));
        window->openLocalPath(root);
    }
    // A key pressed and released on `w`, as the user types it.
    static void key(QWidget* w, Qt::Key k) { QTest::keyClick(w, k); }
    QString root;
    // A fixture member is built before SetUp runs and lives until after TearDown, so dialogs
    // raised during either go to the script instead of waiting for a user.
    ScriptedDialogs dialogs;
};

TEST_F(Window, GrowsWithItsPanesAndMaximises)
{
    // Read before anything resizes the window: the first size must also be the smallest one
    // allowed.
    const QSize first = window->size();
    EXPECT_EQ(window->minimumSize(), first);
    EXPECT_GE(first.width(), 640);
    EXPECT_GT(window->maximumSize().width(), 10000);  // nothing holds it at one size
    EXPECT_FALSE(window->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);

    struct Seen {
        QWidget* w;
        QSize before;
    };
    // The sizes are copied now because the pointers alone would give only the new size once the
    // window has grown.
    std::vector<Seen> panes;
    for (QWidget* w : {static_cast<QWidget*>(window->ListView1), static_cast<QWidget*>(window->Dir1),
                       static_cast<QWidget*>(window->TView1), static_cast<QWidget*>(window->ListView2),
                       static_cast<QWidget*>(window->txtInfo)})
        panes.push_back({w, w->size()});
    window->resize(1600, 1000);
    // Lets the event loop run so that the layouts and splitters have settled before any size is
    // read.
    QTest::qWait(50);
    for (const Seen& p : panes) {
        EXPECT_GT(p.w->width(), p.before.width()) << p.w->objectName().toStdString();
        if (p.w != window->txtInfo)  // the log keeps its height; the lists take the rest
            EXPECT_GT(p.w->height(), p.before.height()) << p.w->objectName().toStdString();
    }
    // Side by side, the lists over the log, the tree over the remote list.
    auto at = [&](QWidget* w) { return w->mapTo(window.get(), QPoint(0, 0)); };
    // A widget's own x() and y() are relative to its parent, so positions of panes in different
    // splitters compare only after mapping them to the window.
    EXPECT_LT(at(window->ListView1).x() + window->ListView1->width(), at(window->ListView2).x());
    EXPECT_LT(at(window->ListView2).y() + window->ListView2->height(), at(window->txtInfo).y());
    EXPECT_LT(at(window->TView1).y() + window->TView1->height(), at(window->ListView2).y());
    // The panel and the log follow the columns' split, as the window grows
    // and as the user drags it.
    EXPECT_EQ(window->SplitBottom->sizes(), window->SplitPanes->sizes());
    // setSizes() does not emit splitterMoved, which Qt sends for a drag by the user, so the signal
    // is emitted by hand after the sizes are set.
    window->SplitPanes->setSizes({700, 900});
    emit window->SplitPanes->splitterMoved(700, 1);
    EXPECT_EQ(window->SplitBottom->sizes(), window->SplitPanes->sizes());
}

// Size and Date show their widest text whole, with no scroll bar, at the
// first size and larger ones; the log has room for eight lines at the
// first size.
TEST_F(Window, SizeAndDateFitAndTheLogShowsEightLines)
{
    // With 123457 bytes each, the Size column has six digits to show rather than one or two.
    for (const char* name : {"a-file-with-a-long-name.tar.gz", "b.bin", "c.txt"})
        ASSERT_TRUE(writeLocal(root + "/" + name, QByteArray(123457, 'x')));
    // setFileTime() works only on an open file, hence the open before it and the close before the
    // folder is listed again.
    QFile old(root + "/c.txt");
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // Day, month, hour, minute and second all have two digits here, which gives the Date column a
    // long text to fit.
    ASSERT_TRUE(old.setFileTime(QDateTime(QDate(2026, 12, 24), QTime(23, 59, 59)), QFileDevice::FileModificationTime));
    old.close();
    window->LocalList();
    // Gives the remote list rows without a connection, so both lists can be measured by the same
    // loop below.
    panes::fill(window->ListView2, {{"a-file-with-a-long-name.tar.gz", 123457}, {"b.bin", 2}});
    window->resize(window->minimumSize());
    QTest::qWait(50);

    const QPlainTextEdit* log = window->txtInfo;
    // The document margin lies above and below the text and is taken off twice. With a line
    // spacing of 16 and a margin of 4, for example, the viewport needs at least 8 * 16 + 2 * 4 =
    // 136 pixels.
    EXPECT_GE(log->viewport()->height() - 2 * int(log->document()->documentMargin()),
              8 * log->fontMetrics().lineSpacing())
        << "the log shows fewer than eight lines";

    // The smallest size is the hard case; the larger two show that the columns still fit after the
    // lists have been stretched.
    for (const QSize size : {window->minimumSize(), QSize(1366, 768), QSize(1920, 1080)}) {
        window->resize(size);
        QTest::qWait(50);
        for (QTreeWidget* list : {window->ListView1, window->ListView2}) {
            SCOPED_TRACE(list->objectName().toStdString() + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            // An empty list would pass the text checks below without measuring anything.
            ASSERT_GT(list->topLevelItemCount(), 1);
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "a column is behind the scroll bar";
            for (int column : {1, 2}) {
                // The right edge in viewport coordinates: a column that starts at 300 and is 90
                // wide ends at 390, and the viewport must be at least that wide.
                const int right = list->header()->sectionViewportPosition(column) + list->columnWidth(column);
                EXPECT_LE(right, list->viewport()->width()) << "column " << column << " runs past the list";
                // The text must be strictly narrower than its column; at equal width there would
                // be no room for the margin around it.
                for (int i = 0; i < list->topLevelItemCount(); ++i)
                    EXPECT_LT(list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(column)),
                              list->columnWidth(column))
                        << "cut short: " << list->topLevelItem(i)->text(column).toStdString();
            }
        }
    }
}

// A window closed maximised opens maximised, and its normal size is the
// one it had before.
TEST_F(Window, ClosedMaximisedOpensMaximised)
{
    window->resize(1000, 700);
    QTest::qWait(20);
    // The size is read back instead of assumed, since the window system has the last word on what
    // a resize gives.
    const QSize normal = window->size();
    window->showMaximized();
    QTest::qWait(50);
    ASSERT_TRUE(window->isMaximized());
    // The old window must be gone before the next is built. Assigning a new one directly would
    // construct it while the old still exists, too early to see anything the old one stores as it
    // goes.
    window.reset();

    window = std::make_unique<frmmain>();
    // A plain show(), so the maximised state can come only from what was kept.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    QTest::qWait(50);
    EXPECT_EQ(window->size(), normal);
}

TEST_F(Window, SizeSplittersColumnsAndFolderAreKeptBetweenRuns)
{
    window->resize(1300, 900);
    window->SplitRemote->setSizes({100, 500});
    window->SplitLog->setSizes({600, 200});
    window->ListView2->setColumnWidth(2, 333);  // Name stretches: a width of its own is not kept
    window->ListView1->setColumnWidth(1, 111);
    window->openLocalPath(root + "/a/b");
    QTest::qWait(20);
    // A splitter spreads the requested sizes over the space it has, so 600 and 200 act as
    // proportions rather than pixels. The sizes it settled on are what the next window has to
    // match.
    const QList<int> remoteSplit = window->SplitRemote->sizes();
    const QList<int> logSplit = window->SplitLog->sizes();
    window.reset();

    // Written to the scratch settings file, never the user's.
    const QByteArray text = usersettings::fileText();
    EXPECT_TRUE(text.contains("geometry")) << text.toStdString();
    // Guards the person running the tests: the settings path must lie under the temporary folder.
    EXPECT_TRUE(userfolders::settingsFile().startsWith(QDir::tempPath()));

    window = std::make_unique<frmmain>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->size(), QSize(1300, 900));
    EXPECT_EQ(window->SplitRemote->sizes(), remoteSplit);
    EXPECT_EQ(window->SplitLog->sizes(), logSplit);
    EXPECT_EQ(window->ListView2->columnWidth(2), 333);
    EXPECT_EQ(window->ListView1->columnWidth(1), 111);
    // Bringing back the column widths must not bring column 3 into view.
    EXPECT_TRUE(window->ListView1->isColumnHidden(3));
    // The two forms differ: LocalDir ends with a slash, while the path bar shows the same folder
    // without one.
    EXPECT_EQ(currentState().LocalDir, root + "/a/b/");
    EXPECT_EQ(window->LocalBar->edit()->text(), root + "/a/b");
}

TEST_F(Window, StartsInTheHomeFolderFirstAndAFolderGoneStartsAboveIt)
{
    window.reset();
    // Cleared after the window is destroyed, so it can't write its folder back, and before the new
    // one is built, which then finds no kept folder and falls back to home.
    usersettings::clear();
    window = std::make_unique<frmmain>();
    EXPECT_EQ(currentState().LocalDir, canonical(QDir::homePath()) + "/");

    window->openLocalPath(root + "/a/b");
    window.reset();
    // Only b is removed and a stays, so the kept path root/a/b leads to its nearest existing
    // parent, root/a/.
    ASSERT_TRUE(QDir(root + "/a/b").removeRecursively());
    window = std::make_unique<frmmain>();
    EXPECT_EQ(currentState().LocalDir, root + "/a/");
}

TEST_F(Window, LocalPathBarOpensTypedFoldersAndRefusesMissingOnes)
{
    QLineEdit* bar = window->LocalBar->edit();
    // With an address in the server box, an Enter that reached the quick connect would have
    // something to connect to, which gives the checks after the loop their meaning.
    window->txtserver->setText("127.0.0.1");
    // The rows run in order and each starts where the previous one ended: \"..\" is typed while
    // root/a/b is shown and so gives root/a/. The doubled and trailing slashes of the third row
    // are cleaned away. The last row climbs out of a/b to root/nowhere, which does not exist, and
    // is refused like the plain missing folder.
    const struct {
        QString typed;
        QString want;  // LocalDir after Enter; empty: refused
    } rows[] = {
        {root + "/a/b", root + "/a/b/"},
        {"..", root + "/a/"},               // relative to the folder shown
        {root + "//other/", root + "/other/"},
        {root + "/missing", ""},
        {root + "/a/b/../../nowhere", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        const QString before = currentState().LocalDir;
        dialogs.clear();
        bar->setFocus();
        bar->setText(row.typed);
        key(bar, Qt::Key_Return);
        if (row.want.isEmpty()) {
            EXPECT_EQ(currentState().LocalDir, before);
            // A refused path does not stay in the bar; it goes back to the folder shown, which is
            // LocalDir without its last slash.
            EXPECT_EQ(bar->text(), before.chopped(1));
            ASSERT_EQ(dialogs.calls().size(), 1u);
            // The message quotes the text as typed, so the last row appears with its \"..\" parts
            // and not in resolved form.
            EXPECT_EQ(dialogs.lastText(), "The folder \"" + row.typed + "\" does not exist or can't be opened.");
        } else {
            EXPECT_EQ(currentState().LocalDir, row.want);
            EXPECT_EQ(bar->text(), row.want.chopped(1));
            EXPECT_TRUE(dialogs.calls().empty());
        }
    }
    // Enter in the path bar never starts the quick connect.
    EXPECT_EQ(FrmConnect::loaded(), nullptr);
    EXPECT_TRUE(window->log().text().isEmpty());
    EXPECT_FALSE(currentState().connected());

    // The parent button, then Backspace in the file list and in the folder list.
    window->openLocalPath(root + "/a/b");
    window->LocalBar->upButton()->click();
    EXPECT_EQ(currentState().LocalDir, root + "/a/");
    key(window->ListView1, Qt::Key_Backspace);
    EXPECT_EQ(currentState().LocalDir, root + "/");
    window->openLocalPath(root + "/a/b");
    key(window->Dir1, Qt::Key_Backspace);
    EXPECT_EQ(currentState().LocalDir, root + "/a/");
}

TEST_F(Window, LocalKeysOpenRefreshMakeAndRename)
{
    // Enter in the folder list opens the highlighted folder.
    QListWidgetItem* other = nullptr;
    // Found by its text, so the test does not depend on the order of the rows or on what else the
    // list holds.
    for (int i = 0; i < window->Dir1->count(); ++i)
        if (window->Dir1->item(i)->text() == "other")
            other = window->Dir1->item(i);
    ASSERT_NE(other, nullptr);
    window->Dir1->setCurrentItem(other);
    key(window->Dir1, Qt::Key_Return);
    EXPECT_EQ(currentState().LocalDir, root + "/other/");

    // F5 shows what changed outside; F7 makes a folder; F2 edits the name.
    ASSERT_TRUE(writeLocal(root + "/other/late.txt", "x"));
    // The list does not follow the disk by itself: the file written a moment ago is absent until
    // F5 reads the folder again.
    EXPECT_TRUE(shownNames(window->ListView1).isEmpty());
    key(window->ListView1, Qt::Key_F5);
    EXPECT_EQ(shownNames(window->ListView1), QStringList{"late.txt"});
    // Queued before the key is sent, because the name is asked for while the key press is still
    // being handled.
    dialogs.type("made");
    key(window->ListView1, Qt::Key_F7);
    EXPECT_TRUE(QFileInfo(root + "/other/made").isDir());
    window->ListView1->setCurrentItem(window->ListView1->topLevelItem(0));
    key(window->ListView1, Qt::Key_F2);
    // F2 opens a line edit inside the list. The new name goes into that editor and Enter there
    // commits it to the disk.
    QLineEdit* editor = labeledit::editor(window->ListView1);
    ASSERT_NE(editor, nullptr);
    editor->setText("renamed.txt");
    key(editor, Qt::Key_Return);
    EXPECT_TRUE(QFile::exists(root + "/other/renamed.txt"));
    EXPECT_FALSE(QFile::exists(root + "/other/late.txt"));
}

TEST_F(Window, TabGoesThroughThePanes)
{
    window->activateWindow();
    // Keyboard focus exists only in an active window; without this wait focusWidget() could be
    // null and the keys below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The expected Tab order, the local side first and then the remote one. The first widget gets
    // the focus directly, so the loop starts at 1.
    const std::vector<QWidget*> order = std::vector<QWidget*>{window->LocalBar->edit(), window->Drive1,  window->Dir1,
                                         window->ListView1,        window->RemoteBar->edit(),
                                         window->TView1,           window->ListView2};
    order.front()->setFocus();
    for (size_t i = 1; i < order.size(); ++i) {
        // Tab goes to whichever widget really has the focus, so the chain is walked as built and
        // not as the list above assumes.
        key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
}

TEST_F(Window, AddressesThatCannotBeUsedAreRefusedBeforeAnyConnect)
{
    // One row for each way to fail: a scheme other than ftp, a user with no host after it, and a
    // port above 65535, the highest TCP port.
    const struct {
        const char* typed;
        const char* message;
    } rows[] = {
        {"http://127.0.0.1/", "Wrong adress!"},
        {"ftp://me@:21/", "Wrong adress!"},
        {"ftp://127.0.0.1:70000/", "Wrong adress!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        dialogs.clear();
        window->txtserver->setText(row.typed);
        // A marker for the other boxes: an address that is refused must not be spread over them in
        // part, and the typed text stays in the server box for correction.
        window->txtuser->setText("kept");
        QTest::mouseClick(window->Command4, Qt::LeftButton);
        EXPECT_EQ(dialogs.texts(), QStringList{row.message});
        EXPECT_EQ(window->txtserver->text(), row.typed);
        EXPECT_EQ(window->txtuser->text(), "kept");
        EXPECT_FALSE(currentState().connected());
        EXPECT_TRUE(window->log().text().isEmpty());
    }
}

TEST(ServerHistory, TenNewestFirstWithoutRepeats)
{
    // A settings file of its own, so the entries counted are exactly those added here.
    QTemporaryDir dir;
    QSettings store(dir.filePath("h.ini"), QSettings::IniFormat);
    ServerHistory history(store);
    // Twelve entries into a list that holds ten: after the loop h11 down to h2 remain. Adding h5
    // again takes it from its old place, giving h5, h11, h10, h9, h8, h7, h6, h4, h3, h2, so
    // nothing more falls off the end.
    for (int i = 0; i < 12; ++i)
        history.add({QString("h%1").arg(i), "u", std::uint16_t(2100 + i)});
    history.add({"h5", "u", 2105});  // again: moves to the front
    const QList<ServerHistory::Entry> e = history.entries();
    ASSERT_EQ(e.size(), 10);
    EXPECT_EQ(e[0].text(), "u@h5:2105");
    EXPECT_EQ(e[1].text(), "u@h11:2111");
    EXPECT_EQ(e[9].text(), "u@h2:2102");  // h0 and h1 went
    // An IPv6 address is bracketed because its own colons would run into the one before the port,
    // and an empty user leaves out the \"@\" as well.
    EXPECT_EQ((ServerHistory::Entry{"::1", "", 21}.text()), "[::1]:21");
}

// ---- against real servers ----

class Remote : public ui::MainWindowTest, public ::testing::WithParamInterface<FtpServerKind> {
protected:
    // The server is shared between tests, so each works in a folder of its own below the writable
    // one. Both shown and other/deep exist before the window connects.
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        server = &sharedServer(GetParam());
        ASSERT_NE(server->port(), 0);
        local = canonical(dir.path());
        // A parameterised test's name ends in the parameter, as in \"Name/pyftpdlib\". Only the
        // part before the slash is used, since the slash would add another folder level.
        const QString name = QString::fromLatin1(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()).section('/', 0, 0);
        base = server->writableRemote() + "/" + name;
        ASSERT_TRUE(server->makeFolder(base + "/shown") && server->makeFolder(base + "/other/deep"));
    }
    void TearDown() override
    {
        // The progress form goes before the base fixture's tear-down, so it does not outlast the
        // test that opened it.
        frmProg::unload();
        ui::MainWindowTest::TearDown();
    }
    QString password() const { return server->password().isEmpty() ? QString() : server->password(); }
    // The connection is up by the time the click returns, so the state can be checked at once. A
    // failed ASSERT in here leaves only this helper, and the calling test runs on. Without a path
    // no folder is opened beyond what connecting itself lists.
    void connect(const QString& path = {})
    {
        window->txtserver->setText(server->host());
        window->txtport->setText(QString::number(server->port()));
        window->txtuser->setText(server->user());
        window->txtpass->setText(server->password());
        QTest::mouseClick(window->Command4, Qt::LeftButton);
        ASSERT_TRUE(currentState().connected()) << dialogs.texts().join('|').toStdString();
        if (!path.isEmpty())
            ASSERT_TRUE(window->openRemotePath(path));
    }
    // Keys are full remote paths ending in a slash; a folder that has no node gives null.
    QTreeWidgetItem* node(const QString& key) const { return remotetree::find(window->TView1, key); }
    // Enter in the remote path bar.
    void typeRemote(const QString& path)
    {
        QLineEdit* bar = window->RemoteBar->edit();
        bar->setFocus();
        bar->setText(path);
        QTest::keyClick(bar, Qt::Key_Return);
    }
    // What a drag from `list` of its selected items carries.
    static QMimeData* dragged(QTreeWidget* list)
    {
        QModelIndexList indexes;
        // One index per selected row, in column 0, so no item is named twice in the data.
        for (QTreeWidgetItem* item : list->selectedItems())
            indexes << list->model()->index(list->indexOfTopLevelItem(item), 0);
        // The caller owns the returned data; passing it to drop() hands it over.
        return list->model()->mimeData(indexes);
    }
    // Drag-enter, drag-move and drop at `pos` of the view's viewport; the
    // batch runs once the drop has returned. False when any step was refused.
    bool drop(QAbstractItemView* view, QPoint pos, QMimeData* data)
    {
        // Takes ownership at once, so the data is freed on return whether or not the view accepted
        // it. It must outlive all three events, which only point to it.
        std::unique_ptr<QMimeData> owned(data);
        // Item views get their drag events through the viewport, and visualItemRect() uses its
        // coordinates too.
        QWidget* target = view->viewport();
        QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent dropped(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        // The drop only queues the batch, so the event loop has to turn before there is a transfer
        // to wait for.
        QCoreApplication::processEvents();
        // The batch a drop queues has run to its end.
        EXPECT_TRUE(waitForTransfers(*window));
        return enter.isAccepted() && move.isAccepted() && dropped.isAccepted();
    }
    void selectLocal(const QStringList& names)
    {
        // Lists the folder again first, so files written since the last listing have items to
        // select.
        window->LocalList();
        for (const QString& n : names) {
            QTreeWidgetItem* item = ui::itemNamed(window->ListView1, n);
            ASSERT_NE(item, nullptr) << n.toStdString();
            item->setSelected(true);
            // The Select flag adds to the selection; the default command could drop the items
            // chosen in earlier rounds.
            window->ListView1->setCurrentItem(item, 0, QItemSelectionModel::Select);
        }
    }

    // Not owned: it points to the shared server, which other tests go on using.
    TestFtpServer* server = nullptr;
    QString local;
    // Kept without a final slash. Tree keys and RemoteDir have one, which is why the tests append
    // it.
    QString base;
    ScriptedDialogs dialogs;
};

TEST_P(Remote, PathBarListsTypedFoldersAddsTheirNodesAndRefusesMissingOnes)
{
    ASSERT_TRUE(server->putFile(base + "/other/deep/d.txt", "d"));
    // Connects without a path, so the nodes down to other/deep still have to be added when the
    // path is typed.
    connect();
    // Removes the lines of the first connect, so a \"Connecting\" found later could come only from
    // the path bar.
    window->log().clear();
    typeRemote(base + "/other/deep");
    EXPECT_EQ(currentState().RemoteDir, base + "/other/deep/");
    EXPECT_EQ(window->Label3->text(), base + "/other/deep/*.*");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"d.txt"});
    // Must be an ASSERT: if the node were missing, the next comparison could pass with null on
    // both sides.
    ASSERT_NE(node(base + "/other/deep/"), nullptr);
    EXPECT_EQ(remotetree::selected(window->TView1), node(base + "/other/deep/"));
    EXPECT_EQ(window->RemoteBar->edit()->text(), base + "/other/deep/");
    EXPECT_FALSE(window->log().text().contains("Connecting")) << "Enter never reconnects";

    // Missing: a message and nothing changes.
    const QString log = window->log().text();
    typeRemote(base + "/nothing");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.lastText(), "The folder \"" + base + "/nothing\" does not exist on the server or can't be opened.");
    EXPECT_EQ(currentState().RemoteDir, base + "/other/deep/");
    EXPECT_EQ(window->RemoteBar->edit()->text(), base + "/other/deep/");
    EXPECT_EQ(node(base + "/nothing/"), nullptr);
    EXPECT_EQ(window->log().text(), log);

    // Up: the button, then Backspace in the list and in the tree.
    window->RemoteBar->upButton()->click();
    EXPECT_EQ(currentState().RemoteDir, base + "/other/");
    QTest::keyClick(window->ListView2, Qt::Key_Backspace);
    EXPECT_EQ(currentState().RemoteDir, base + "/");
    EXPECT_EQ(ui::childKeys(node(base + "/")), QStringList({base + "/other/", base + "/shown/"}));
    QTest::keyClick(window->TView1, Qt::Key_Backspace);
    // The parent of the test's own folder is the server's writable folder, so going up is not
    // limited to where the test began.
    EXPECT_EQ(currentState().RemoteDir, server->writableRemote() + "/");
}

TEST_P(Remote, ArrowsOnlyHighlightEnterListsAndUploadGoesToTheListedFolder)
{
    ASSERT_TRUE(writeLocal(local + "/up.txt", "uploaded bytes"));
    connect(base + "/");
    // A name without a leading slash is taken from the folder listed, here base.
    window->openRemotePath("shown");
    ASSERT_EQ(currentState().RemoteDir, base + "/shown/");
    window->TView1->setFocus();
    QTest::keyClick(window->TView1, Qt::Key_Up);  // to the parent node
    QTest::keyClick(window->TView1, Qt::Key_Down);
    QTest::keyClick(window->TView1, Qt::Key_Up);
    // Proves that the keys did move the highlight; otherwise an unchanged RemoteDir would show
    // nothing.
    ASSERT_NE(window->TView1->currentItem(), node(base + "/shown/"));
    EXPECT_EQ(currentState().RemoteDir, base + "/shown/");

    // Upload (and its refresh) go to the folder shown, not the highlighted one.
    selectLocal({"up.txt"});
    dialogs.answer(Dialogs::Answer::Ok);
    window->zLokUp();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(server->fileBytes(base + "/shown/up.txt"), "uploaded bytes");
    // The second half of the proof: nothing landed one level higher either.
    EXPECT_TRUE(server->fileBytes(base + "/up.txt").isEmpty());
    EXPECT_EQ(currentState().RemoteDir, base + "/shown/");

    // Enter lists the highlighted node; F5 in the tree refreshes what is shown.
    window->TView1->setFocus();
    // Setting the current item only highlights it, as the arrow keys do; the Return that follows
    // does the listing.
    window->TView1->setCurrentItem(node(base + "/other/"));
    QTest::keyClick(window->TView1, Qt::Key_Return);
    EXPECT_EQ(currentState().RemoteDir, base + "/other/");
    // Put on the server behind the window's back, so it appears only if F5 really lists the folder
    // again. The highlight is then moved to base to show that F5 goes by the folder listed.
    ASSERT_TRUE(server->putFile(base + "/other/new.txt", "n"));
    window->TView1->setCurrentItem(node(base + "/"));
    QTest::keyClick(window->TView1, Qt::Key_F5);
    EXPECT_EQ(currentState().RemoteDir, base + "/other/");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"new.txt"});
}

TEST_P(Remote, F7MakesAFolderAndF2RenamesInTheListedFolder)
{
    ASSERT_TRUE(server->putFile(base + "/shown/old.txt", "o"));
    connect(base + "/shown");
    dialogs.type("fresh");
    QTest::keyClick(window->ListView2, Qt::Key_F7);
    // Looks at the server's own disk, so the result does not rest on what the window believes. The
    // node check after it covers the tree, which shows the folder without another listing being
    // asked for.
    EXPECT_TRUE(QFileInfo(server->localPath(base + "/shown/fresh")).isDir());
    EXPECT_NE(node(base + "/shown/fresh/"), nullptr);

    window->ListView2->setCurrentItem(ui::itemNamed(window->ListView2, "old.txt"));
    QTest::keyClick(window->ListView2, Qt::Key_F2);
    QLineEdit* editor = labeledit::editor(window->ListView2);
    ASSERT_NE(editor, nullptr);
    editor->setText("new.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(server->fileBytes(base + "/shown/new.txt"), "o");
}

TEST_P(Remote, DropsMoveTheRightBytesToTheRightFolder)
{
    // A short text and 3000 bytes of a control character, so a transfer that alters or cuts the
    // content would show in the comparison.
    ASSERT_TRUE(writeLocal(local + "/one.txt", "first file") && writeLocal(local + "/two.bin", QByteArray(3000, '\x07')));
    // skip.txt lies next to the chosen file to show that a drag carries the selection and not the
    // whole list.
    ASSERT_TRUE(server->putFile(base + "/shown/down.txt", "from the server") &&
                server->putFile(base + "/shown/skip.txt", "not chosen"));
    connect(base);
    window->openRemotePath("shown");
    selectLocal({"one.txt", "two.bin"});

    // Local files onto the remote list: into the folder shown.
    ASSERT_TRUE(drop(window->ListView2, QPoint(20, 20), dragged(window->ListView1)));
    EXPECT_EQ(server->fileBytes(base + "/shown/one.txt"), "first file");
    EXPECT_EQ(server->fileBytes(base + "/shown/two.bin"), QByteArray(3000, '\x07'));
    EXPECT_TRUE(ui::sorted(shownNames(window->ListView2)).contains("two.bin"));

    // Onto a folder node: into that folder, the list stays where it is.
    QTreeWidgetItem* other = node(base + "/other/");
    ASSERT_NE(other, nullptr);
    // An item outside the visible part has a rectangle outside the viewport, and the drop point
    // would miss it.
    window->TView1->scrollToItem(other);
    selectLocal({"one.txt"});
    ASSERT_TRUE(drop(window->TView1, window->TView1->visualItemRect(other).center(), dragged(window->ListView1)));
    EXPECT_EQ(server->fileBytes(base + "/other/one.txt"), "first file");
    EXPECT_EQ(currentState().RemoteDir, base + "/shown/");

    // Remote files onto the local list: into the local folder.
    window->zRemRef();
    // Leaves down.txt as the only selected file. The same selection serves the later drop on the
    // folder list too.
    window->ListView2->clearSelection();
    ui::itemNamed(window->ListView2, "down.txt")->setSelected(true);
    ASSERT_TRUE(drop(window->ListView1, QPoint(20, 20), dragged(window->ListView2)));
    EXPECT_EQ(readLocal(local + "/down.txt"), "from the server");
    EXPECT_FALSE(QFile::exists(local + "/skip.txt"));
    EXPECT_TRUE(shownNames(window->ListView1).contains("down.txt"));

    // Onto a folder of Dir1: into that folder.
    ASSERT_TRUE(QDir().mkpath(local + "/into"));
    // The folder list has no row for the new folder until the local side is read again.
    window->LocalList();
    QListWidgetItem* into = nullptr;
    for (int i = 0; i < window->Dir1->count(); ++i)
        if (window->Dir1->item(i)->text() == "into")
            into = window->Dir1->item(i);
    ASSERT_NE(into, nullptr);
    ASSERT_TRUE(drop(window->Dir1, window->Dir1->visualItemRect(into).center(), dragged(window->ListView2)));
    EXPECT_EQ(readLocal(local + "/into/down.txt"), "from the server");
    // Dropping on a folder sends files into it but does not open it.
    EXPECT_EQ(currentState().LocalDir, local + "/");

    // Each drop went through the commands' log lines with full paths.
    const QString log = window->log().text();
    EXPECT_TRUE(log.contains(" > Uploading from: " + local + "/one.txt, to: " + base + "/other/one.txt"));
    EXPECT_TRUE(log.contains(" > Downloading from: " + base + "/shown/down.txt, to: " + local + "/into/down.txt"));
    // A drop of the wrong kind is refused: local files on the local side.
    selectLocal({"one.txt"});
    // The data comes from the local list itself. drop() gives false as soon as one of its three
    // events is not accepted.
    EXPECT_FALSE(drop(window->ListView1, QPoint(20, 20), dragged(window->ListView1)));
}

TEST_P(Remote, DesktopFileManagerDropUploadsFilesAndFoldersButNoLinkedFolder)
{
    // A second temporary folder, apart from the one the window lists, so the files can be found
    // only through the dropped URLs.
    QTemporaryDir desktop;
    const QString elsewhere = canonical(desktop.path());
    ASSERT_TRUE(QDir().mkpath(elsewhere + "/a folder/inner"));
    ASSERT_TRUE(writeLocal(elsewhere + "/from desktop.txt", "desk") &&
                writeLocal(elsewhere + "/a folder/inner/deep.txt", "deep"));
    // A symbolic link to the folder dropped beside it. Followed, it would send the same tree a
    // second time under another name.
    ASSERT_TRUE(QFile::link(elsewhere + "/a folder", elsewhere + "/linked folder"));
    connect(base + "/shown");
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(elsewhere + "/from desktop.txt"), QUrl::fromLocalFile(elsewhere + "/a folder"),
                   QUrl::fromLocalFile(elsewhere + "/linked folder")});
    ASSERT_TRUE(drop(window->ListView2, QPoint(20, 20), data));
    EXPECT_EQ(server->fileBytes(base + "/shown/from desktop.txt"), "desk");
    EXPECT_EQ(server->fileBytes(base + "/shown/a folder/inner/deep.txt"), "deep");
    // The link must leave no trace on the server, not even an empty folder, while the two other
    // items of the same drop still arrive.
    EXPECT_FALSE(QFileInfo::exists(server->localPath(base + "/shown/linked folder")));
    EXPECT_TRUE(dialogs.texts().contains("Links to folders are not followed; not sent: \"" + elsewhere +
                                         "/linked folder\"."))
        << dialogs.texts().join('|').toStdString();
}

// A folder node of the remote tree dropped on the local list downloads the
// folder whole into the local folder shown.
TEST_P(Remote, ARemoteFolderNodeDroppedOnTheLocalListArrivesWhole)
{
    // One file directly in the folder and one a level deeper, so a download that stops at the
    // first level fails.
    ASSERT_TRUE(server->putFile(base + "/other/a.txt", "a") && server->putFile(base + "/other/sub/b.txt", "bb"));
    connect(base);
    QTreeWidgetItem* other = node(base + "/other/");
    ASSERT_NE(other, nullptr);
    // The drag data is built by hand: the folder field holds the parent and the entry is named
    // relative to it, so \"other\" under base arrives as other under the local folder.
    dragdata::RemoteFiles files;
    files.folder = base + "/";
    files.files << dragdata::RemoteFile{"other", 0, true};
    ASSERT_TRUE(drop(window->ListView1, QPoint(20, 20), dragdata::fromRemote(files)));
    EXPECT_EQ(readLocal(local + "/other/a.txt"), "a");
    EXPECT_EQ(readLocal(local + "/other/sub/b.txt"), "bb");
}

TEST_P(Remote, AddressInTheServerBoxFillsTheBarAndOpensItsPath)
{
    // Each \"e\" of the password is written as its percent code, so \"deep\" would become
    // \"d%65%65p\" and the login works only if the address is decoded. The path does the same with
    // \"%64eep\" for deep. An anonymous login leaves the user part out entirely.
    const QString user = server->user() == "anonymous" ? QString() : server->user() + ":" + QString(server->password()).replace("e", "%65") + "@";
    // A marker: the address brings its own login, so this text must be neither used, changed nor
    // stored.
    window->txtpass->setText("typed, not used");
    window->txtserver->setText("ftp://" + user + "127.0.0.1:" + QString::number(server->port()) + base + "/other/%64eep");
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    ASSERT_TRUE(currentState().connected()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(window->txtserver->text(), "127.0.0.1");
    EXPECT_EQ(window->txtport->text(), QString::number(server->port()));
    EXPECT_EQ(window->txtuser->text(), server->user());
    EXPECT_EQ(currentState().RemoteDir, base + "/other/deep/");
    EXPECT_EQ(window->txtpass->text(), "typed, not used");

    // The history keeps host, user and port, never a password.
    const QByteArray kept = usersettings::fileText();
    EXPECT_TRUE(kept.contains("host=127.0.0.1")) << kept.toStdString();
    EXPECT_TRUE(kept.contains("port=" + QByteArray::number(server->port())));
    // Every text contains the empty string, so the check means something only for a server with a
    // password.
    if (!server->password().isEmpty())
        EXPECT_FALSE(kept.contains(server->password().toUtf8())) << kept.toStdString();
    EXPECT_FALSE(kept.contains("typed, not used"));
    // Emitted by hand so the menu's actions can be read without opening the popup.
    emit window->HistoryButton->menu()->aboutToShow();
    const QList<QAction*> entries = window->HistoryButton->menu()->actions();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->text(), server->user() + "@127.0.0.1:" + QString::number(server->port()));
    // Emptied so that the values checked below can come only from the history entry.
    window->txtserver->clear();
    window->txtport->clear();
    entries[0]->trigger();
    EXPECT_EQ(window->txtserver->text(), "127.0.0.1");
    EXPECT_EQ(window->txtport->text(), QString::number(server->port()));
    // Choosing an entry also clears the password box, so the text left there from before is not
    // carried over to the chosen server.
    EXPECT_TRUE(window->txtpass->text().isEmpty());
}

TEST_P(Remote, PassiveMarkDecidesTheNextQuickConnect)
{
    QAction* mark = window->menuItem("zPassive");
    EXPECT_TRUE(mark->isChecked());
    // trigger() flips the mark as a click in the menu does; it starts out checked.
    mark->trigger();
    EXPECT_FALSE(mark->isChecked());
    connect(base + "/other");
    EXPECT_FALSE(currentState().Passive);
    EXPECT_FALSE(mark->isChecked());
    EXPECT_EQ(ui::childKeys(node(base + "/other/")), QStringList{base + "/other/deep/"});  // listed actively
    // Switched back on while still connected; the connect that follows is what brings passive mode
    // into the state.
    mark->trigger();
    connect();
    EXPECT_TRUE(currentState().Passive);
}

TEST_P(Remote, ServerRepliesShowEveryCommandWithThePasswordMasked)
{
    QAction* replies = window->menuItem("zShowReplies");
    ASSERT_NE(replies, nullptr);
    EXPECT_EQ(replies->text(), "Show server replies");
    EXPECT_FALSE(replies->isChecked());
    connect();
    // The starting point: with the option off, a whole login leaves no protocol lines in the log.
    EXPECT_FALSE(window->log().text().contains("USER "));

    replies->trigger();
    // Connects again because the login commands of the first connection were sent before the
    // option was on.
    connect();
    const QString log = window->log().text();
    EXPECT_TRUE(log.contains(" > USER " + server->user())) << log.toStdString();
    // 230 is the FTP reply for a completed login, so the server's answers are shown as well as the
    // commands.
    EXPECT_TRUE(log.contains(" >   230")) << log.toStdString();
    EXPECT_TRUE(log.contains(" > PWD"));
    if (!server->password().isEmpty()) {
        EXPECT_TRUE(log.contains(" > PASS ****"));
        EXPECT_FALSE(log.contains(server->password())) << log.toStdString();
    }
    // Kept between runs, and off stops the lines.
    EXPECT_TRUE(usersettings::fileText().contains("showServerReplies=true"));
    replies->trigger();
    // The log still holds lines from the time the option was on. Emptied, it shows only what the
    // refresh adds.
    window->log().clear();
    window->zRemRef();
    EXPECT_FALSE(window->log().text().contains("CWD"));
}

TEST_P(Remote, StartWithAnAddressAsksForAMissingPassword)
{
    const QString address = "ftp://" + (server->user() == "anonymous" ? QString() : server->user() + "@") +
                            "127.0.0.1:" + QString::number(server->port()) + base + "/shown";
    // An address with a user but no password leads to a question, answered from this queue during
    // connectToAddress(). The anonymous address names no user and must raise no dialog.
    if (server->user() != "anonymous")
        dialogs.type(server->password());
    window->connectToAddress(address);
    ASSERT_TRUE(currentState().connected()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(currentState().RemoteDir, base + "/shown/");
    if (server->user() != "anonymous") {
        // Exactly one dialog: the password is asked for once and no error message follows.
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Input);
        EXPECT_EQ(dialogs.calls()[0].text, "Password for tester on 127.0.0.1:");
    } else {
        EXPECT_TRUE(dialogs.calls().empty());
        EXPECT_EQ(currentState().UserName, "anonymous");
    }
}

// Each test of the fixture runs once per server, and the name given here becomes the suffix that
// SetUp strips from the folder name.
INSTANTIATE_TEST_SUITE_P(Servers, Remote, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd),
                         [](const auto& info) {
                             return std::string(info.param == FtpServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd");
                         });

}  // namespace
