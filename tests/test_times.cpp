// Files keep their times across a transfer: a download gets the server's
// time (the exact one, or the listing's at its precision), an upload sets
// the server's where the server can (MFMT on pyftpdlib, the two-argument
// MDTM on vsftpd, SETSTAT on sshd) and is left alone, unsaid, where it
// cannot.

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"

namespace {

const QDateTime kOld(QDate(2023, 6, 15), QTime(8, 9, 10), Qt::UTC);

QDateTime modified(const QString& path) { return QFileInfo(path).lastModified().toUTC(); }

bool setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// Within a minute of now: the time the server or the disk gave the copy.
bool isRecent(const QDateTime& t) { return std::abs(t.secsTo(QDateTime::currentDateTimeUtc())) < 60; }

class Times : public ServerWindowTest {
protected:
    QString local(const QString& name) const { return localPath + "/" + name; }
    QString remote(const QString& name) const { return remoteDir + name; }
    QString onServer(const QString& name) const { return server->localPath(remote(name)); }

    void upload(const QString& name)
    {
        window->LocalList();
        panes::select(window->ListView1, {name});
        window->zLokUp();
        ASSERT_TRUE(waitForTransfers(*window));
    }
    void download(const QString& name)
    {
        window->List();
        panes::select(window->ListView2, {name});
        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));
    }
    // No box at all: a time that could not be set is not worth one.
    void expectNoMessage() const
    {
        for (const auto& c : dialogs.calls())
            if (c.kind == ScriptedDialogs::Call::Message && c.icon != Dialogs::Icon::Information)
                ADD_FAILURE() << "message: " << c.text.toStdString();
    }

    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
};

TEST_P(Times, UploadedFileKeepsItsLocalTime)
{
    ASSERT_TRUE(writeLocal(local("up.txt"), "uploaded bytes"));
    ASSERT_TRUE(setModified(local("up.txt"), kOld.addMSecs(700)));
    upload("up.txt");
    EXPECT_EQ(server->fileBytes(remote("up.txt")), "uploaded bytes");
    // Whole seconds go to the server.
    EXPECT_EQ(modified(onServer("up.txt")), kOld) << server->name().toStdString();
    expectNoMessage();
}

TEST_P(Times, DownloadedFileGetsTheServersTime)
{
    ASSERT_TRUE(server->putFile(remote("down.txt"), "downloaded bytes", kOld));
    download("down.txt");
    EXPECT_EQ(readLocal(local("down.txt")), "downloaded bytes");
    EXPECT_EQ(modified(local("down.txt")), kOld);
}

// A file dragged from the remote list onto the local one carries its
// listed time as the Download command's does. It shows where no MDTM is
// asked, as in ASCII mode: the copy had the time of the download.
TEST_P(Times, DraggedDownloadTakesTheListedTime)
{
    ASSERT_TRUE(server->putFile(remote("dragged.txt"), "dragged bytes", kOld));
    window->List();
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < window->ListView2->topLevelItemCount(); ++i)
        if (window->ListView2->topLevelItem(i)->text(0) == "dragged.txt")
            item = window->ListView2->topLevelItem(i);
    ASSERT_NE(item, nullptr);
    std::unique_ptr<QMimeData> data(window->ListView2->model()->mimeData({window->ListView2->indexFromItem(item)}));
    ASSERT_NE(data, nullptr);
    const std::uint32_t type = currentState().TransferType;
    currentState().TransferType = FTP_TRANSFER_TYPE_ASCII;
    QWidget* target = window->ListView1->viewport();
    const QPoint pos(20, 20);
    QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(pos), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    QCoreApplication::processEvents();
    const bool finished = waitForTransfers(*window);
    currentState().TransferType = type;
    ASSERT_TRUE(dropped.isAccepted());
    ASSERT_TRUE(finished);
    EXPECT_EQ(readLocal(local("dragged.txt")), "dragged bytes");
    // As exact as the listing: seconds, or LIST's day for an old file.
    EXPECT_EQ(modified(local("dragged.txt")),
              server->listsWithMlsd() ? kOld : QDateTime(kOld.date(), QTime(0, 0), Qt::UTC))
        << modified(local("dragged.txt")).toString(Qt::ISODate).toStdString();
}

// Small files of a walked folder are not asked their time: they get the
// listing's, as exact as the listing is. vsftpd lists "Mon dd hh:mm" for a
// recent file and "Mon dd yyyy" for an old one; pyftpdlib gives MLSD seconds.
TEST_P(Times, FolderDownloadTakesTheListedTimeAtItsPrecision)
{
    const QDateTime recent =
        QDateTime(QDateTime::currentDateTimeUtc().date().addDays(-10), QTime(14, 25, 33), Qt::UTC);
    ASSERT_TRUE(server->makeFolder(remote("tree")));
    ASSERT_TRUE(server->putFile(remote("tree/recent.txt"), "r", recent));
    ASSERT_TRUE(server->putFile(remote("tree/old.txt"), "o", kOld));
    ASSERT_TRUE(window->openRemotePath(remote("tree")));
    window->zRemDownDir();
    ASSERT_TRUE(waitForTransfers(*window));
    const bool mlsd = server->listsWithMlsd();
    EXPECT_EQ(modified(local("tree/recent.txt")), mlsd ? recent : recent.addSecs(-33));
    EXPECT_EQ(modified(local("tree/old.txt")), mlsd ? kOld : QDateTime(kOld.date(), QTime(0, 0), Qt::UTC));
}

TEST_P(Times, TurnedOffCopiesGetTheTimeOfTheTransfer)
{
    QAction* keep = window->menuItem("zKeepTimes");
    ASSERT_NE(keep, nullptr);
    ASSERT_TRUE(keep->isChecked()) << "on by default";
    keep->trigger();
    ASSERT_FALSE(keep->isChecked());

    ASSERT_TRUE(server->putFile(remote("down.txt"), "d", kOld));
    download("down.txt");
    EXPECT_TRUE(isRecent(modified(local("down.txt"))));

    ASSERT_TRUE(writeLocal(local("up.txt"), "u"));
    ASSERT_TRUE(setModified(local("up.txt"), kOld));
    upload("up.txt");
    EXPECT_TRUE(isRecent(modified(onServer("up.txt"))));
    keep->trigger();
}

INSTANTIATE_TEST_SUITE_P(Servers, Times,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// A server that offers no way to set a time (no MFMT, not vsftpd): the
// upload is whole, the server's time stays, and nothing is said.
class TimesWithoutMfmt : public Times {
protected:
    void SetUp() override
    {
        own.setMfmtAllowed(false);
        ASSERT_TRUE(own.start()) << own.error().toStdString();
        ownServer = &own;
        Times::SetUp();
    }
    PyftpdlibServer own;
};

TEST_F(TimesWithoutMfmt, UploadLeavesTheServersTimeUnsaid)
{
    ASSERT_TRUE(writeLocal(local("up.txt"), "uploaded bytes"));
    ASSERT_TRUE(setModified(local("up.txt"), kOld));
    upload("up.txt");
    EXPECT_EQ(server->fileBytes(remote("up.txt")), "uploaded bytes");
    EXPECT_TRUE(isRecent(modified(onServer("up.txt"))));
    expectNoMessage();
    EXPECT_TRUE(panes::logLines(window->log().text()).contains("T > OK"));
    // A download still keeps the server's time: MLSD gives it.
    ASSERT_TRUE(server->putFile(remote("down.txt"), "d", kOld));
    download("down.txt");
    EXPECT_EQ(modified(local("down.txt")), kOld);
}

}  // namespace
