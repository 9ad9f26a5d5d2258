// The two file lists as users work them, against pyftpdlib and vsftpd: the
// size texts and their exact byte counts in both lists and the transfer
// window, the sort restored from the last run, Enter and a double-click on a
// remote file, a folder of the local folder list dropped on the remote side,
// and the columns' room as the window grows.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/numberpattern.h"
#include "connection/state.h"
#include "remote/ui/remotetree.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "transfer/ui/frmprog.h"

namespace {

using ui::itemNamed;
using ui::shownNames;

class Lists : public ServerWindowTest {
protected:
    void SetUp() override
    {
        ServerWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // A file of `bytes` bytes on the server, holes and all.
    void putRemote(const QString& name, qint64 bytes)
    {
        ASSERT_TRUE(server->putFile(remoteDir + name, QByteArray()));
        QFile f(server->localPath(remoteDir + name));
        ASSERT_TRUE(f.resize(bytes)) << name.toStdString();
    }
    void putLocal(const QString& name, qint64 bytes)
    {
        QFile f(localPath + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(bytes)) << name.toStdString();
    }
    // Selects exactly these files of a list.
    static void select(QTreeWidget* list, const QStringList& names)
    {
        list->clearSelection();
        for (const QString& n : names) {
            QTreeWidgetItem* item = itemNamed(list, n);
            ASSERT_NE(item, nullptr) << n.toStdString();
            list->setCurrentItem(item, 0, QItemSelectionModel::Select);
        }
    }
    // Drag-enter, drag-move and drop at `pos` of the view's viewport; true
    // when all three were taken.
    static bool drop(QAbstractItemView* view, QPoint pos, QMimeData* data)
    {
        std::unique_ptr<QMimeData> owned(data);
        QWidget* target = view->viewport();
        QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent dropped(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return enter.isAccepted() && move.isAccepted() && dropped.isAccepted();
    }
    static QString digitsOnly(const QString& s)
    {
        QString out;
        for (QChar c : s)
            if (c.isDigit())
                out += c;
        return out;
    }

    ScriptedDialogs dialogs;
};

// A size under 1 Kb reads "0." and its decimals, never a bare point; each
// size's tooltip is its exact byte count.
TEST_P(Lists, SizeTextsInBothListsAndTheTransferWindow)
{
    const struct {
        qint64 bytes;
        const char* remote;    // / 1024, "Kb"
        const char* local;     // / 1000, " Kb"
        const char* transfer;  // / 1024, " Kb"
    } rows[] = {
        {0, "  0.Kb", "  0. Kb", "  0. Kb"},
        {4, "  0.Kb", "  0. Kb", "  0. Kb"},
        {512, "  0.5Kb", "  0.51 Kb", "  0.5 Kb"},
        {1023, "  1.Kb", "  1.02 Kb", "  1. Kb"},
        {1024, "  1.Kb", "  1.02 Kb", "  1. Kb"},
        {qint64(1) << 30, "1 048 576.Kb", "1 073 741.82 Kb", "1 048 576. Kb"},
    };
    for (const auto& r : rows) {
        putRemote(QStringLiteral("f%1.bin").arg(r.bytes), r.bytes);
        putLocal(QStringLiteral("f%1.bin").arg(r.bytes), r.bytes);
    }
    ASSERT_TRUE(window->List());
    window->LocalList();
    const QChar sep = numfmt::decimalSeparator();
    auto dot = [sep](const char* text) { return QString::fromLatin1(text).replace('.', sep); };

    frmProg& prog = frmProg::load();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        const QString name = QStringLiteral("f%1.bin").arg(r.bytes);
        const QString bytes = QString::number(r.bytes);
        QTreeWidgetItem* remote = itemNamed(window->ListView2, name);
        QTreeWidgetItem* local = itemNamed(window->ListView1, name);
        ASSERT_NE(remote, nullptr);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(remote->text(1), dot(r.remote));
        EXPECT_EQ(local->text(1), dot(r.local));
        EXPECT_EQ(digitsOnly(remote->toolTip(1)), bytes) << remote->toolTip(1).toStdString();
        EXPECT_EQ(digitsOnly(local->toolTip(1)), bytes) << local->toolTip(1).toStdString();
        EXPECT_TRUE(remote->toolTip(1).endsWith(r.bytes == 1 ? " byte" : " bytes"));

        // The transfer window: the batch's total, then the file arrived whole.
        QueuedFile f;
        f.name = name;
        f.size = r.bytes;
        prog.beginRun({f});
        EXPECT_EQ(prog.lbCelkem->text(), dot(r.transfer));
        EXPECT_EQ(digitsOnly(prog.lbCelkem->toolTip()), bytes);
        TransferFigures figures = prog.figures();
        figures.startFile(r.bytes, 0);
        figures.addBlock(r.bytes, 1000);
        prog.showFigures(figures);
        EXPECT_EQ(prog.lbFar->text(), dot(r.transfer));
        EXPECT_EQ(prog.lbLeft->text(), dot("  0. Kb"));
        EXPECT_EQ(digitsOnly(prog.lbFar->toolTip()), bytes);
        EXPECT_EQ(digitsOnly(prog.lbLeft->toolTip()), "0");
    }
}

// The header's arrow kept from the last run is the sort in force: the first
// listing of each side comes sorted as it shows, and the next click on that
// column turns that direction over.
TEST_P(Lists, TheRestoredSortIsAppliedToTheFirstListing)
{
    // Name order a, b, c; size order a, c, b.
    const std::pair<const char*, qint64> files[] = {{"a.txt", 1}, {"b.txt", 3000}, {"c.txt", 200}};
    for (const auto& [name, bytes] : files) {
        putRemote(QLatin1String(name), bytes);
        putLocal(QLatin1String(name), bytes);
    }
    // Size, descending: the first click on a new column sorts it ascending,
    // the second turns it over.
    for (int click = 0; click < 2; ++click) {
        emit window->ListView1->header()->sectionClicked(1);
        emit window->ListView2->header()->sectionClicked(1);
    }
    window.reset();  // the window keeps its settings

    window = std::make_unique<frmmain>();
    // Its session connected again, in the same folder.
    connectState(*server, remoteDir);
    const QStringList bySizeDown{"b.txt", "c.txt", "a.txt"};
    for (QTreeWidget* list : {window->ListView1, window->ListView2}) {
        EXPECT_TRUE(list->header()->isSortIndicatorShown()) << list->objectName().toStdString();
        EXPECT_EQ(list->header()->sortIndicatorSection(), 1);
        EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    }
    EXPECT_EQ(shownNames(window->ListView1), bySizeDown);
    ASSERT_TRUE(window->List());
    EXPECT_EQ(shownNames(window->ListView2), bySizeDown);

    // The click rule: the column in force turned over, a new one ascending.
    emit window->ListView2->header()->sectionClicked(1);
    EXPECT_EQ(shownNames(window->ListView2), (QStringList{"a.txt", "c.txt", "b.txt"}));
    emit window->ListView1->header()->sectionClicked(0);
    EXPECT_EQ(shownNames(window->ListView1), (QStringList{"a.txt", "b.txt", "c.txt"}));
    window->LocalList();
    EXPECT_EQ(shownNames(window->ListView1), (QStringList{"a.txt", "b.txt", "c.txt"}));
}

// Enter and a double-click on a remote file download the selection, as
// Download does.
TEST_P(Lists, EnterAndDoubleClickOnARemoteFileDownloadIt)
{
    ASSERT_TRUE(server->putFile(remoteDir + "one.txt", "first") && server->putFile(remoteDir + "two.txt", "second") &&
                server->putFile(remoteDir + "three.txt", "third"));
    ASSERT_TRUE(window->List());
    QTreeWidget* list = window->ListView2;
    list->setFocus();

    select(list, {"one.txt", "three.txt"});
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(localPath + "/one.txt"), "first");
    EXPECT_EQ(readLocal(localPath + "/three.txt"), "third");
    EXPECT_FALSE(QFile::exists(localPath + "/two.txt"));
    EXPECT_TRUE(window->log().text().contains(" > Colecting informations about files:"));

    // A double-click on another file: that file alone.
    ASSERT_TRUE(window->List());
    QTreeWidgetItem* two = itemNamed(list, "two.txt");
    ASSERT_NE(two, nullptr);
    list->scrollToItem(two);
    // As the window system sends it: a click, then the double-click.
    const QPoint at = list->visualItemRect(two).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(localPath + "/two.txt"), "second") << window->log().text().toStdString() << dialogs.texts().join("|").toStdString();

    // Enter with nothing selected says so, as Download does.
    ASSERT_TRUE(window->List());
    dialogs.clear();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Enter);
    EXPECT_EQ(dialogs.lastText(), "No file selected!!");
}

// A folder of the local folder list dragged onto the remote list arrives
// whole in the folder shown; the file system's root is never dragged.
TEST_P(Lists, AFolderOfDir1DroppedOnTheRemoteListUploadsItWhole)
{
    ASSERT_TRUE(QDir().mkpath(localPath + "/tree/sub"));
    ASSERT_TRUE(writeLocal(localPath + "/tree/top.txt", "top") && writeLocal(localPath + "/tree/sub/deep.bin", QByteArray(5000, 'd')));
    window->LocalList();
    QListWidget* dirs = window->Dir1;
    QListWidgetItem* tree = nullptr;
    QListWidgetItem* root = dirs->count() ? dirs->item(0) : nullptr;
    for (int i = 0; i < dirs->count(); ++i)
        if (dirs->item(i)->text() == "tree")
            tree = dirs->item(i);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dirs->model()->mimeData({dirs->indexFromItem(root)}), nullptr);

    QMimeData* data = dirs->model()->mimeData({dirs->indexFromItem(tree)});
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(drop(window->ListView2, QPoint(20, 20), data));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(server->fileBytes(remoteDir + "tree/top.txt"), "top");
    EXPECT_EQ(server->fileBytes(remoteDir + "tree/sub/deep.bin"), QByteArray(5000, 'd'));
    EXPECT_TRUE(window->log().text().contains(" > Folder queued for upload: " + localPath + "/tree"))
        << window->log().text().toStdString();
    // Nothing of it lands on the local side.
    EXPECT_FALSE(drop(window->ListView1, QPoint(20, 20), dirs->model()->mimeData({dirs->indexFromItem(tree)})));
}

// Name takes the room the window gives; sizes and dates stay whole.
TEST_P(Lists, NameStretchesAndSizesAndDatesAreNeverCut)
{
    const QString longName = QString(120, 'n') + ".txt";
    putRemote(longName, 1234567890);
    putLocal(longName, 1234567890);
    ASSERT_TRUE(window->List());
    window->LocalList();
    std::map<QTreeWidget*, int> nameBefore;
    for (QTreeWidget* list : {window->ListView1, window->ListView2})
        nameBefore[list] = list->columnWidth(0);
    window->resize(1900, 1000);
    QTest::qWait(50);
    for (QTreeWidget* list : {window->ListView1, window->ListView2}) {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_GT(list->columnWidth(0), nameBefore[list] + 100);
        // The shown columns (the remote list's Permissions too) fill the
        // list's width.
        int shown = 0;
        for (int column = 0; column < list->columnCount(); ++column)
            if (!list->isColumnHidden(column))
                shown += list->columnWidth(column);
        EXPECT_EQ(shown, list->viewport()->width());
        QTreeWidgetItem* item = itemNamed(list, longName);
        ASSERT_NE(item, nullptr);
        const QFontMetrics fm(list->font());
        for (int column = 1; column < list->columnCount(); ++column)
            if (!list->isColumnHidden(column))
                EXPECT_GT(list->columnWidth(column), fm.horizontalAdvance(item->text(column)))
                    << column << ": " << item->text(column).toStdString();
    }
    // The smallest window: Name gives way (to a few letters at the least),
    // sizes and dates stay whole and in view, with no sideways scrolling.
    window->resize(window->minimumSize());
    QTest::qWait(50);
    for (QTreeWidget* list : {window->ListView1, window->ListView2}) {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_GE(list->columnWidth(0), list->fontMetrics().averageCharWidth() * 4);
        EXPECT_LE(list->header()->sectionViewportPosition(2) + list->columnWidth(2), list->viewport()->width());
        QTreeWidgetItem* item = itemNamed(list, longName);
        const QFontMetrics fm(list->font());
        for (int column : {1, 2})
            EXPECT_GT(list->columnWidth(column), fm.horizontalAdvance(item->text(column))) << column;
    }
}

// sshd lists a folder in the order its disk keeps (a hash order on ext4):
// the first listing is shown A to Z all the same, its
// folders in the tree too, and a first click on Size sorts it ascending.
class SshLists : public Lists {};

TEST_P(SshLists, TheFirstListingIsShownByNameAndAFirstClickSortsAscending)
{
    const std::pair<const char*, qint64> files[] = {
        {"delta.txt", 40},  {"Alpha.txt", 700}, {"echo.txt", 5},   {"bravo.txt", 3000},
        {"hotel.txt", 12},  {"charlie.txt", 1}, {"golf.txt", 900}, {"foxtrot.txt", 64}};
    for (const auto& [name, bytes] : files)
        putRemote(QLatin1String(name), bytes);
    for (const char* folder : {"zulu", "Mike", "kilo", "lima", "November", "juliett"})
        ASSERT_TRUE(server->makeFolder(remoteDir + folder));
    ASSERT_TRUE(window->openRemotePath(remoteDir));

    QTreeWidget* list = window->ListView2;
    EXPECT_EQ(shownNames(list), (QStringList{"Alpha.txt", "bravo.txt", "charlie.txt", "delta.txt", "echo.txt",
                                             "foxtrot.txt", "golf.txt", "hotel.txt"}));
    EXPECT_TRUE(list->header()->isSortIndicatorShown());
    EXPECT_EQ(list->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    const QTreeWidgetItem* node = remotetree::find(window->TView1, remoteDir);
    ASSERT_NE(node, nullptr);
    QStringList folders;
    for (int i = 0; i < node->childCount(); ++i)
        folders << node->child(i)->text(0);
    EXPECT_EQ(folders, (QStringList{"juliett", "kilo", "lima", "Mike", "November", "zulu"}));

    const QStringList bySize{"charlie.txt", "echo.txt", "hotel.txt", "delta.txt",
                             "foxtrot.txt", "Alpha.txt", "golf.txt", "bravo.txt"};
    emit list->header()->sectionClicked(1);
    EXPECT_EQ(shownNames(list), bySize);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    emit list->header()->sectionClicked(1);
    QStringList bySizeDown = bySize;
    std::reverse(bySizeDown.begin(), bySizeDown.end());
    EXPECT_EQ(shownNames(list), bySizeDown);
    // Name again: a column not in force starts ascending.
    emit list->header()->sectionClicked(0);
    EXPECT_EQ(shownNames(list).first(), "Alpha.txt");
}

INSTANTIATE_TEST_SUITE_P(Ssh, SshLists, ::testing::Values(FtpServerKind::Sshd),
                         [](const auto&) { return std::string("sshd"); });

INSTANTIATE_TEST_SUITE_P(Servers, Lists, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd),
                         [](const auto& info) {
                             return info.param == FtpServerKind::Pyftpdlib ? std::string("pyftpdlib")
                                                                           : std::string("vsftpd");
                         });

}  // namespace
