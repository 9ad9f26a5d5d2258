// Upload and Download batches through the transfer window, against pyftpdlib
// and vsftpd: what arrives, what the log says, the order, the stops.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <map>

#include <QHeaderView>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "remote/ui/remotetree.h"
#include "support/filepanes.h"
#include "support/servicesettings.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"
#include "support/uihelpers.h"
#include "support/scripted.h"
#include "transfer/ui/frmprog.h"
#include "transfer/transferservice.h"
#include "support/usersettings.h"

namespace {

using Icon = Dialogs::Icon;

class Transfers : public ServerWindowTest {
protected:
    // The panes as the user sees them: the remote folder listed, the local
    // folder read again; the log starts afresh after them.
    void listRemote()
    {
        window->List();
        window->log().clear();
    }
    void listLocal()
    {
        window->LocalList();
        window->log().clear();
    }

    QString local(const QString& name) const { return localPath + "/" + name; }
    QString remote(const QString& name) const { return remoteDir + name; }
    // The log without the transfer connection's own lines, which a test
    // of their own checks.
    QStringList log() const
    {
        QStringList lines = panes::logLines(window->log().text());
        lines.removeIf([](const QString& l) { return l.contains("ransfer connection"); });
        return lines;
    }
    QStringList localNames() const
    {
        return QDir(localPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The log lines of one file of a batch.
    QStringList downloadLines(const QString& name, bool ok = true) const
    {
        QStringList l{"T > Accomplishing data transfer...",
                      " > Downloading from: " + remote(name) + ", to: " + local(name)};
        if (ok)
            l << "T > OK";
        return l;
    }
    QStringList uploadLines(const QString& name, bool ok = true) const
    {
        QStringList l{"T > Begining data transfer...",
                      " > Uploading from: " + local(name) + ", to: " + remote(name)};
        if (ok)
            l << "T > OK";
        return l;
    }

    ScriptedDialogs dialogs;
};

const std::vector<panes::Entry> kSizes = {
    {"empty.bin", 0}, {"k1.bin", 1024}, {"k1plus.bin", 1025}, {"k2.bin", 2048}, {"mib3.bin", 3 * 1024 * 1024 + 17}};

TEST_P(Transfers, DownloadsArriveWholeAndTheLogTellsEachStep)
{
    std::map<QString, QByteArray> content;
    QStringList names;
    for (const auto& [name, size] : kSizes) {
        content[name] = randomBytes(size);
        ASSERT_TRUE(server->putFile(remote(name), content[name]));
        names << name;
    }
    listRemote();
    // The batch goes in the list's order, the server's order here.
    names = panes::names(window->ListView2);
    ASSERT_EQ(names.size(), qsizetype(kSizes.size()));
    panes::select(window->ListView2, names);

    window->zRemDown();

    ASSERT_TRUE(waitForTransfers(*window));

    for (const auto& [name, bytes] : content)
        EXPECT_TRUE(readLocal(local(name)) == bytes) << name.toStdString();
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(localNames(), sorted);  // no file left over beside them

    QStringList expected{"T > Colecting informations about files:"};
    for (int i = 0; i < names.size(); ++i)
        expected << QString::number(i + 1) + ".) " + remote(names[i]);
    for (const QString& name : names)
        expected << downloadLines(name);
    EXPECT_EQ(log(), expected);

    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Data transfer completed.");
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Information);
    EXPECT_EQ(frmProg::loaded(), nullptr);
    EXPECT_TRUE(window->isEnabled());
}

TEST_P(Transfers, UploadsArriveWholeAndTheLogTellsEachStep)
{
    std::map<QString, QByteArray> content;
    QStringList names;
    for (const auto& [name, size] : kSizes) {
        content[name] = randomBytes(size);
        ASSERT_TRUE(writeLocal(local(name), content[name]));
        names << name;
    }
    listLocal();
    names = panes::names(window->ListView1);
    ASSERT_EQ(names.size(), qsizetype(kSizes.size()));
    panes::select(window->ListView1, names);

    window->zLokUp();

    ASSERT_TRUE(waitForTransfers(*window));

    for (const auto& [name, bytes] : content)
        EXPECT_TRUE(server->fileBytes(remote(name)) == bytes) << name.toStdString();
    QStringList expected{"T > Colecting files information:"};
    for (int i = 0; i < names.size(); ++i)
        expected << QString::number(i + 1) + ".) " + names[i];
    for (const QString& name : names)
        expected << uploadLines(name);
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(frmProg::loaded(), nullptr);
    EXPECT_TRUE(window->isEnabled());
}

TEST_P(Transfers, BatchFollowsTheListOrderNotTheSelectionOrder)
{
    const std::vector<panes::Entry> files = {{"c.txt", 300}, {"a.txt", 100}, {"skip.txt", 50}, {"b.txt", 200}};
    for (const auto& [name, size] : files)
        ASSERT_TRUE(server->putFile(remote(name), randomBytes(size)));
    listRemote();
    // Sorted by size, by the header as the user does it.
    emit window->ListView2->header()->sectionClicked(1);
    QStringList order = panes::names(window->ListView2);
    ASSERT_TRUE(order == QStringList({"skip.txt", "a.txt", "b.txt", "c.txt"}) ||
                order == QStringList({"c.txt", "b.txt", "a.txt", "skip.txt"}))
        << order.join(',').toStdString();
    order.removeAll("skip.txt");
    panes::select(window->ListView2, {"b.txt", "c.txt", "a.txt"});

    window->zRemDown();

    ASSERT_TRUE(waitForTransfers(*window));

    QStringList expected{"T > Colecting informations about files:"};
    for (int i = 0; i < order.size(); ++i)
        expected << QString::number(i + 1) + ".) " + remote(order[i]);
    for (const QString& name : order)
        expected << downloadLines(name);
    EXPECT_EQ(log(), expected);
    EXPECT_FALSE(QFile::exists(local("skip.txt")));
}

// A current item that is not selected (a click on empty space) is no
// selection: the no-selection message, no batch.
TEST_P(Transfers, CurrentItemWithoutSelectionIsNoSelection)
{
    ASSERT_TRUE(server->putFile(remote("a.bin"), "abc"));
    ASSERT_TRUE(writeLocal(local("b.bin"), "defg"));
    listRemote();
    listLocal();
    panes::select(window->ListView2, {});
    panes::select(window->ListView1, {});
    ASSERT_NE(window->ListView2->currentItem(), nullptr);
    ASSERT_NE(window->ListView1->currentItem(), nullptr);

    window->zRemDown();

    ASSERT_TRUE(waitForTransfers(*window));
    window->zLokUp();
    ASSERT_TRUE(waitForTransfers(*window));
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[0].text, "No file selected!!");
    EXPECT_EQ(dialogs.calls()[1].text, "No files selected!!");
    for (const auto& call : dialogs.calls())
        EXPECT_EQ(call.icon, Icon::None);
    EXPECT_TRUE(log().isEmpty()) << log().join('\n').toStdString();
    EXPECT_EQ(frmProg::loaded(), nullptr);
    EXPECT_FALSE(QFile::exists(local("a.bin")));
    EXPECT_TRUE(server->fileBytes(remote("b.bin")).isEmpty());
}

TEST_P(Transfers, UploadGoesToTheFolderShownWhereverTheHighlightIs)
{
    ASSERT_TRUE(writeLocal(local("up.bin"), "uploaded"));
    ASSERT_TRUE(server->putFile(remote("there.txt"), "x"));
    // Walk the tree down to the test's folder, as clicks would.
    currentState().RemoteDir = "/";
    currentState().SearchPath = "/*.*";
    window->TView1->clear();
    remotetree::addRoot(window->TView1);
    listRemote();
    for (const QString& key : {QString("/upload/"), remoteDir}) {
        QTreeWidgetItem* node = remotetree::find(window->TView1, key);
        ASSERT_NE(node, nullptr) << key.toStdString();
        window->TView1->setCurrentItem(node);
        emit window->TView1->itemClicked(node, 0);
    }
    // The arrow keys move the highlight on; the folder shown still decides.
    window->TView1->setCurrentItem(remotetree::find(window->TView1, "/upload/"));
    listLocal();
    panes::select(window->ListView1, {"up.bin"});

    window->zLokUp();

    ASSERT_TRUE(waitForTransfers(*window));

    EXPECT_EQ(server->fileBytes(remote("up.bin")), "uploaded");
    EXPECT_EQ(currentState().RemoteDir, remoteDir);
    EXPECT_TRUE(server->fileBytes("/upload/up.bin").isEmpty());
    const QStringList lines = log();
    const qsizetype opened = lines.indexOf("T > Opening folder: \"" + remoteDir + "*.*\"");
    EXPECT_GT(opened, 0) << lines.join('\n').toStdString();
    EXPECT_LT(opened, lines.indexOf("T > Begining data transfer..."));
    // Then the folder is listed again, with the file sent.
    EXPECT_GT(lines.lastIndexOf("T > Opening folder: \"" + remoteDir + "*.*\""), lines.indexOf("T > OK"));
    QStringList shown = panes::names(window->ListView2);
    shown.sort();
    EXPECT_EQ(shown, QStringList({"there.txt", "up.bin"}));
}

// A tick counter that moves on 100 ms at every reading.
class SteppingClock : public Clock {
public:
    SteppingClock() { Clock::install(this); }
    ~SteppingClock() override { Clock::install(nullptr); }
    std::uint32_t tickCount() override { return m_now += 100; }

private:
    std::uint32_t m_now = 0;
};

TEST_P(Transfers, RemoteFileThatCannotBeOpenedStopsTheBatch)
{
    SteppingClock clock;
    const QByteArray a = randomBytes(10240), b = randomBytes(2000), d = randomBytes(50);
    ASSERT_TRUE(server->putFile(remote("a.bin"), a));
    ASSERT_TRUE(server->putFile(remote("b.bin"), b));
    ASSERT_TRUE(server->putFile(remote("d.bin"), d));
    // c.bin is listed but gone; d.bin is listed larger than 4 GiB.
    const std::int64_t dListed = std::int64_t(5) << 30;
    panes::fill(window->ListView2, {{"a.bin", 10240}, {"b.bin", 2000}, {"c.bin", 5}, {"d.bin", dListed}});
    panes::select(window->ListView2, {"a.bin", "b.bin", "c.bin", "d.bin"});

    window->zRemDown();

    ASSERT_TRUE(waitForTransfers(*window));

    EXPECT_TRUE(readLocal(local("a.bin")) == a);
    EXPECT_TRUE(readLocal(local("b.bin")) == b);
    EXPECT_EQ(localNames(), QStringList({"a.bin", "b.bin"}));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Can't open file path!");
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
    EXPECT_EQ(dialogs.calls()[0].title, "Problém s URL");
    QStringList expected{"T > Colecting informations about files:", "1.) " + remote("a.bin"),
                         "2.) " + remote("b.bin"), "3.) " + remote("c.bin"), "4.) " + remote("d.bin")};
    expected << downloadLines("a.bin") << downloadLines("b.bin") << downloadLines("c.bin", false)
             << "T > Can't open file path! Request canceled!";
    // Then the server's reply, which differs between servers.
    QStringList lines = log();
    ASSERT_FALSE(lines.isEmpty());
    // SFTP's status has no number.
    EXPECT_TRUE(lines.takeLast().startsWith(server->service() == INTERNET_SERVICE_SFTP ? "T > Reason: " : "T > Reason: 550 "));
    EXPECT_EQ(lines, expected);

    // The window stays open, stopped, with the labels as last set.
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->state(), frmProg::State::Stopped);
    EXPECT_TRUE(prog->isVisible());
    EXPECT_TRUE(prog->Command1->isEnabled());
    EXPECT_TRUE(prog->Command3->isEnabled());
    EXPECT_EQ(prog->List1->count(), 4);
    EXPECT_EQ(prog->Command3->text(), "Download");
    EXPECT_EQ(prog->Label4->text(), "Bytes received:");
    EXPECT_EQ(prog->Label2->text(), "File:             /4");
    EXPECT_EQ(prog->lbCount->text(), "3");
    EXPECT_EQ(prog->Label1->text(), "Downloading File: c.bin / 5 bytes.");
    const std::int64_t total = 10240 + 2000 + 5 + dListed;
    EXPECT_EQ(prog->lbCelkem->text(), TransferFigures::kilobyteForm(double(total) / 1024));
    EXPECT_EQ(prog->lbFar->text(), TransferFigures::kilobyteForm(12240.0 / 1024));
    EXPECT_TRUE(prog->lbLeft->isVisibleTo(prog));
    EXPECT_EQ(prog->lbLeft->text(), TransferFigures::kilobyteForm(double(total - 12240) / 1024));
    // The time labels show the figures as the last block left them.
    ASSERT_TRUE(prog->figures().timed());
    EXPECT_EQ(prog->lbTime->text(), prog->figures().timeText());
    EXPECT_EQ(prog->lbSpeed->text(), prog->figures().speedText());
    EXPECT_EQ(prog->lbTimeLeft->text(), prog->figures().timeLeftText());
    EXPECT_GT(prog->figures().speed(), 0.0f);
    EXPECT_GT(prog->ProgressBar2->value(), 0);
    EXPECT_LT(prog->ProgressBar2->value(), prog->ProgressBar2->maximum());
    EXPECT_TRUE(window->isEnabled());

    // Started again once the file is there, the batch runs from the first
    // entry to the end.
    ASSERT_TRUE(server->putFile(remote("c.bin"), "12345"));
    window->log().clear();
    prog->Command3->click();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(readLocal(local("d.bin")) == d);
    EXPECT_EQ(dialogs.texts().last(), "Data transfer completed.");
    EXPECT_EQ(log().filter("T > OK").size(), 4);
    EXPECT_EQ(frmProg::loaded(), nullptr);
}

TEST_P(Transfers, UploadToAFolderTheServerRefusesStops)
{
    ASSERT_TRUE(writeLocal(local("a.bin"), randomBytes(3000)));
    ASSERT_TRUE(writeLocal(local("b.bin"), randomBytes(30)));
    currentState().RemoteDir = remoteDir + "missing/";
    remoteDir = currentState().RemoteDir;
    panes::fill(window->ListView1, {{"a.bin", 3000}, {"b.bin", 30}});
    panes::select(window->ListView1, {"b.bin", "a.bin"});

    window->zLokUp();

    ASSERT_TRUE(waitForTransfers(*window));

    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Cant create requested file on server");
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
    EXPECT_EQ(dialogs.calls()[0].title, "");
    QStringList expected{"T > Colecting files information:", "1.) a.bin", "2.) b.bin"};
    expected << uploadLines("a.bin", false) << "T > Cant create requested file on server! request canceled!";
    QStringList lines = log();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.takeLast().startsWith(server->service() == INTERNET_SERVICE_SFTP ? "T > Reason: " : "T > Reason: 55"));
    EXPECT_EQ(lines, expected);
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->state(), frmProg::State::Stopped);
    EXPECT_EQ(prog->Command3->text(), "Upload");
    EXPECT_EQ(prog->Label4->text(), "Bytes send:");
    EXPECT_EQ(prog->Label2->text(), "Status:       /2");
    EXPECT_EQ(prog->Label1->text(), "Uploading file: a.bin / 3000 bytes.");
    EXPECT_TRUE(window->isEnabled());

    // Closing the stopped window discards it and its batch.
    prog->close();
    EXPECT_EQ(frmProg::loaded(), nullptr);
}

TEST_P(Transfers, ExistingLongerLocalFileIsReplacedCompletely)
{
    const QByteArray fresh = randomBytes(100);
    ASSERT_TRUE(server->putFile(remote("a.bin"), fresh));
    ASSERT_TRUE(writeLocal(local("a.bin"), QByteArray(10000, 'x')));
    // Listed smaller than it is: the figures run past their ends, the file
    // still arrives whole.
    panes::fill(window->ListView2, {{"a.bin", 10}});
    panes::select(window->ListView2, {"a.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(readLocal(local("a.bin")) == fresh);
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(localNames(), QStringList{"a.bin"});
}

// A local file of the name is asked about first; each answer does what it
// says, and one given for the rest of the batch answers the later files.
TEST_P(Transfers, AnExistingLocalFileIsAskedAboutFirst)
{
    std::map<QString, QByteArray> fresh;
    for (const QString& name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
        fresh[name] = randomBytes(300);
        ASSERT_TRUE(server->putFile(remote(name), fresh[name]));
        ASSERT_TRUE(writeLocal(local(name), "old " + name.toLatin1()));
    }
    ScriptedOverwrite question;
    question.answer(OverwriteQuestion::Answer::Skip);
    question.answer(OverwriteQuestion::Answer::Rename);
    question.answer(OverwriteQuestion::Answer::Overwrite);
    question.answer(OverwriteQuestion::Answer::Cancel);
    panes::fill(window->ListView2, {{"a.bin", 300}, {"b.bin", 300}, {"c.bin", 300}, {"d.bin", 300}});
    panes::select(window->ListView2, {"a.bin", "b.bin", "c.bin", "d.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    ASSERT_EQ(question.asked.size(), 4u);
    EXPECT_EQ(question.asked[0].targetPath, local("a.bin"));
    EXPECT_EQ(question.asked[0].sourceSize, 300u);
    EXPECT_EQ(question.asked[0].targetSize, 9u);
    EXPECT_TRUE(question.asked[0].targetTime.isValid());
    EXPECT_FALSE(question.asked[0].offerResume);
    EXPECT_EQ(readLocal(local("a.bin")), "old a.bin");
    EXPECT_EQ(readLocal(local("b.bin")), "old b.bin");
    EXPECT_EQ(readLocal(local("b (1).bin")), fresh["b.bin"]);
    EXPECT_EQ(readLocal(local("c.bin")), fresh["c.bin"]);
    EXPECT_EQ(readLocal(local("d.bin")), "old d.bin") << "Cancel stops the batch";
    EXPECT_EQ(localNames(), QStringList({"a.bin", "b (1).bin", "b.bin", "c.bin", "d.bin"}));
    EXPECT_TRUE(log().contains("T > Skipped: " + local("a.bin") + " exists."));

    // Skip for the rest of the batch: one question for all.
    ScriptedOverwrite rest;
    rest.answer(OverwriteQuestion::Answer::Skip, true);
    panes::select(window->ListView2, {"a.bin", "c.bin", "d.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(rest.asked.size(), 1u);
    EXPECT_EQ(readLocal(local("a.bin")), "old a.bin");
    EXPECT_EQ(readLocal(local("d.bin")), "old d.bin");
}

// A file of the name on the server is asked about first: Resume sends only
// what the server lacks, Rename keeps both, Skip leaves it.
TEST_P(Transfers, AnExistingRemoteFileIsAskedAboutFirstAndAShorterOneResumes)
{
    const QByteArray whole = randomBytes(300 * 1024);
    ASSERT_TRUE(writeLocal(local("r.bin"), whole));
    ASSERT_TRUE(writeLocal(local("n.bin"), "new n"));
    ASSERT_TRUE(writeLocal(local("s.bin"), "new s"));
    ASSERT_TRUE(server->putFile(remote("r.bin"), whole.left(100 * 1024)));
    ASSERT_TRUE(server->putFile(remote("n.bin"), "old n"));
    ASSERT_TRUE(server->putFile(remote("s.bin"), "old s"));
    ScriptedOverwrite question;
    question.answer(OverwriteQuestion::Answer::Rename);
    question.answer(OverwriteQuestion::Answer::Resume);
    question.answer(OverwriteQuestion::Answer::Skip);
    listLocal();
    panes::select(window->ListView1, {"n.bin", "r.bin", "s.bin"});
    window->zLokUp();
    ASSERT_TRUE(waitForTransfers(*window));

    ASSERT_EQ(question.asked.size(), 3u);
    EXPECT_FALSE(question.asked[0].download);
    EXPECT_EQ(question.asked[1].targetSize, 100u * 1024);
    EXPECT_TRUE(question.asked[1].offerResume);
    EXPECT_EQ(question.asked[1].resumeFrom, 100u * 1024);
    EXPECT_EQ(server->fileBytes(remote("n.bin")), "old n");
    EXPECT_EQ(server->fileBytes(remote("n (1).bin")), "new n");
    EXPECT_TRUE(server->fileBytes(remote("r.bin")) == whole);
    EXPECT_EQ(server->fileBytes(remote("s.bin")), "old s");
    EXPECT_TRUE(log().contains(QString("T > Resuming at byte %1 of %2.").arg(100 * 1024).arg(whole.size())))
        << log().join('\n').toStdString();
}

// While the last box shows, a run under a second reads "0 s" for both
// times (never a blank) and both bars are full, although they run to 1.024
// times the sizes; a run where every file failed says that no file was
// transferred.
// Two connections under a download limit that drops from 4096 to 1024
// KiB/s during the run: within 10 s the window shows a speed within 15% of
// the new limit, where the run's whole average would lag by minutes.
TEST_P(Transfers, ShownSpeedFollowsAChangedLimitWithinTenSeconds)
{
    if (GetParam() != FtpServerKind::Pyftpdlib)
        GTEST_SKIP() << "the figures are the client's own: one server shows them";
    changeSettings(window->transfers(), [](auto& s) {
        s.transfersAtOnce = 2;
        s.downloadKib = 4096;
    });
    const QByteArray big(24 << 20, 'z');
    ASSERT_TRUE(server->putFile(remote("one.bin"), big) && server->putFile(remote("two.bin"), big));
    panes::fill(window->ListView2, {{"one.bin", big.size()}, {"two.bin", big.size()}});
    panes::select(window->ListView2, {"one.bin", "two.bin"});
    window->zRemDown();
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    // The speed shown, in KiB/s, once it is within 15% of `kib`; 0 when it
    // was not within `ms`.
    auto waitForSpeed = [&](double kib, int ms) {
        QTimer wake;
        wake.start(20);
        for (QDeadlineTimer until(ms); !until.hasExpired() && window->transfers().busy();) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double shown = prog->figures().shownSpeed() / 1.024;
            if (std::abs(shown - kib) <= kib * 0.15)
                return shown;
        }
        return 0.0;
    };
    EXPECT_GT(waitForSpeed(4096, 10000), 0) << prog->lbSpeed->text().toStdString();
    QTest::qWait(2000);
    changeSettings(window->transfers(), [](auto& s) { s.downloadKib = 1024; });
    const double shown = waitForSpeed(1024, 10000);
    EXPECT_GT(shown, 0) << "after 10 s: " << prog->lbSpeed->text().toStdString();
    EXPECT_EQ(prog->lbSpeed->text(), prog->figures().speedText());
    prog->Command1_Click();
    ASSERT_TRUE(waitForTransfers(*window));
}

// The Moving list: a file of a folder being moved is named by its path
// inside that folder, its speed counts from its first block, and its row
// goes once its last block has.
TEST(TransferWindow, MovingRowsShowPathsInsideTheFolderAndLeaveWhenDone)
{
    frmProg& prog = frmProg::load();
    QueuedFile folder;
    folder.id = 7;
    folder.folder = true;
    folder.name = "tree";
    folder.remote = "/srv/tree";
    folder.local = "/home/me/tree";
    prog.beginRun({folder});
    auto file = [](std::uint64_t id, const QString& name, const QString& remote, std::uint64_t group) {
        QueuedFile f;
        f.id = id;
        f.name = name;
        f.remote = remote;
        f.local = "/home/me/" + remote.mid(5);
        f.size = 4000;
        f.group = group;
        return f;
    };
    TransferFigures moving, done;
    moving.startBatch(8000);
    moving.startFile(4000, 0);
    moving.addBlock(1000, 3000);  // after 3 s of opening
    moving.addBlock(1000, 3500);
    done.startBatch(0);
    done.startFile(4000, 0);
    done.addBlock(4000, 100);
    done.endFile();
    prog.showMoving({{0, file(8, "c.bin", "/srv/tree/sub/deep/c.bin", 7), moving},
                     {1, file(9, "a.bin", "/srv/tree/a.bin", 7), done},
                     {2, file(10, "x.bin", "/srv/x.bin", 0), moving}});
    ASSERT_EQ(prog.Moving->topLevelItemCount(), 2);
    EXPECT_EQ(prog.Moving->topLevelItem(0)->text(0), "sub/deep/c.bin");
    EXPECT_EQ(prog.Moving->topLevelItem(0)->text(3), TransferFigures::speedForm(2.0));  // 1,000 bytes in 0.5 s
    EXPECT_EQ(prog.Moving->topLevelItem(1)->text(0), "x.bin");
    prog.showMoving({{1, file(9, "a.bin", "/srv/tree/a.bin", 7), done}});
    EXPECT_EQ(prog.Moving->topLevelItemCount(), 0);
    prog.runStopped();
    frmProg::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_P(Transfers, TheEndShowsFullBarsAndTimesAndAnAllFailedRunSaysSo)
{
    ASSERT_TRUE(server->putFile(remote("a.bin"), randomBytes(3000)) && server->putFile(remote("b.bin"), "bb"));
    struct Seen {
        QString time, timeLeft;
        bool fileFull = false, runFull = false;
    } seen;
    dialogs.onMessage = [&seen](const QString&) {
        if (frmProg* prog = frmProg::loaded()) {
            seen = {prog->lbTime->text(), prog->lbTimeLeft->text(),
                    prog->ProgressBar1->value() == prog->ProgressBar1->maximum(),
                    prog->ProgressBar2->value() == prog->ProgressBar2->maximum()};
        }
    };
    panes::fill(window->ListView2, {{"a.bin", 3000}, {"b.bin", 2}});
    panes::select(window->ListView2, {"a.bin", "b.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(seen.time, "0 s");
    EXPECT_EQ(seen.timeLeft, "0 s");
    EXPECT_TRUE(seen.fileFull) << "the last file's bar";
    EXPECT_TRUE(seen.runFull) << "the run's bar";

    // Folders stand where both files would go.
    dialogs.clear();
    dialogs.onMessage = nullptr;
    ASSERT_TRUE(QFile::remove(local("a.bin")) && QFile::remove(local("b.bin")));
    ASSERT_TRUE(QDir().mkdir(local("a.bin")) && QDir().mkdir(local("b.bin")));
    panes::select(window->ListView2, {"a.bin", "b.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    ASSERT_FALSE(dialogs.calls().empty());
    EXPECT_EQ(dialogs.lastText(), "No file was transferred: 2 of 2 files failed; see the log.");
    EXPECT_EQ(dialogs.calls().back().icon, Icon::Warning);
}

TEST_P(Transfers, LocalFileThatCannotBeMadeOrReadIsReportedAndTheBatchGoesOn)
{
    // Download: a folder stands where a.bin would go.
    ASSERT_TRUE(server->putFile(remote("a.bin"), "aaa"));
    ASSERT_TRUE(server->putFile(remote("b.bin"), "bbbb"));
    ASSERT_TRUE(QDir().mkdir(local("a.bin")));
    panes::fill(window->ListView2, {{"a.bin", 3}, {"b.bin", 4}});
    panes::select(window->ListView2, {"a.bin", "b.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(local("b.bin")), "bbbb");
    EXPECT_EQ(dialogs.texts(), QStringList({"Can't create the local file " + local("a.bin") + ".",
                                            "Data transfer completed.\n1 of 2 files failed; see the log."}));
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
    QStringList expected{"T > Colecting informations about files:", "1.) " + remote("a.bin"),
                         "2.) " + remote("b.bin")};
    expected << downloadLines("a.bin", false) << "T > Can't create local file! " + local("a.bin") + " skipped!"
             << downloadLines("b.bin");
    EXPECT_EQ(log(), expected);

    // Upload: c.bin was listed but is gone; nothing of it reaches the server.
    dialogs.clear();
    window->log().clear();
    ASSERT_TRUE(writeLocal(local("d.bin"), "dd"));
    // d.bin has grown since it was listed: it is sent whole.
    panes::fill(window->ListView1, {{"c.bin", 7}, {"d.bin", 1}});
    panes::select(window->ListView1, {"c.bin", "d.bin"});
    window->zLokUp();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(server->fileBytes(remote("d.bin")), "dd");
    EXPECT_FALSE(QFile::exists(server->localPath(remote("c.bin"))));
    EXPECT_EQ(dialogs.texts(), QStringList({"Can't open the local file " + local("c.bin") + ".",
                                            "Data transfer completed.\n1 of 2 files failed; see the log."}));
    expected = QStringList{"T > Colecting files information:", "1.) c.bin", "2.) d.bin"};
    expected << uploadLines("c.bin", false) << "T > Can't open local file! " + local("c.bin") + " skipped!"
             << uploadLines("d.bin");
    EXPECT_EQ(log(), expected);
}

// A download never writes outside the local folder: a target that is a
// symbolic link (to a file elsewhere, or dangling) is skipped and named, and
// so is a listed label that is not a plain name; the links, what they point
// to and the folder around stay as they were.
TEST_P(Transfers, DownloadNeverLeavesTheLocalFolder)
{
    QTemporaryDir elsewhere;
    const QString outside = QDir(elsewhere.path()).canonicalPath();
    ASSERT_TRUE(writeLocal(outside + "/victim.txt", "victim"));
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", local("linked.bin")));
    ASSERT_TRUE(QFile::link(outside + "/made-here.txt", local("dangling.bin")));
    for (const char* name : {"linked.bin", "dangling.bin", "ok.bin"})
        ASSERT_TRUE(server->putFile(remote(name), QByteArray("remote ") + name));
    // A file the label "../x.bin" would fetch, had it been taken as a name.
    ASSERT_EQ(remoteDir, server->writableRemote() + "/DownloadNeverLeavesTheLocalFolder/");
    ASSERT_TRUE(server->putFile(server->writableRemote() + "/x.bin", "escaped"));
    const QString parent = QDir::cleanPath(localPath + "/..");
    const bool parentHadX = QFile::exists(parent + "/x.bin");

    panes::fill(window->ListView2, {{"linked.bin", 17}, {"../x.bin", 7}, {"dangling.bin", 19}, {"ok.bin", 13}});
    panes::select(window->ListView2, {"linked.bin", "../x.bin", "dangling.bin", "ok.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    EXPECT_EQ(readLocal(local("ok.bin")), "remote ok.bin");
    EXPECT_EQ(QFile::symLinkTarget(local("linked.bin")), outside + "/victim.txt");
    EXPECT_EQ(QFile::symLinkTarget(local("dangling.bin")), outside + "/made-here.txt");
    EXPECT_EQ(readLocal(outside + "/victim.txt"), "victim");
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{"victim.txt"});
    // QDir::System so the dangling link is listed too.
    EXPECT_EQ(QDir(localPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              (QStringList{"dangling.bin", "linked.bin", "ok.bin"}));
    EXPECT_EQ(QFile::exists(parent + "/x.bin"), parentHadX);
    if (!parentHadX)
        QFile::remove(parent + "/x.bin");

    const QStringList texts = dialogs.texts();
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts.mid(0, 3),
              QStringList({"The local file " + local("linked.bin") + " is a symbolic link; it was skipped and left "
                           "as it was.",
                           "\"../x.bin\" cannot be a local file name (a name cannot hold \"/\", which would lead "
                           "out of this folder); it was skipped.",
                           "The local file " + local("dangling.bin") + " is a symbolic link; it was skipped and "
                           "left as it was."}));
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains("T > Local file is a symbolic link! " + local("linked.bin") + " skipped!"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("T > Not a plain file name! ../x.bin skipped!")) << lines.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, Transfers, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// The queue beside the work, against a server slowed to 1 MiB/s a data
// connection, so the window acts while a file moves.
class Queue : public ::testing::TestWithParam<FtpServerKind> {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        server = makeTestFtpServer(GetParam());
        server->setRate(1 << 20);
        if (perAddress > 0)
            server->setConnectionsPerAddress(perAddress);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(localDir.isValid());
        localPath = QDir(localDir.path()).canonicalPath();
        userfolders::setProgramFolder(localPath);
        usersettings::startLocalIn(localPath);
        window = std::make_unique<frmmain>();
        base = server->writableRemote();
        connectState(*server, base + "/");
    }
    void TearDown() override
    {
        window.reset();
        userfolders::setProgramFolder({});
        inet::defaultSettings().timeouts = {};
    }
    // Lists a remote folder as the user opens it, and selects these files.
    void selectRemote(const QString& folder, const QStringList& names)
    {
        ASSERT_TRUE(window->openRemotePath(folder));
        panes::select(window->ListView2, names);
    }
    QStringList logLines() const { return panes::logLines(window->log().text()); }
    // True when the log holds the lines of `files`' downloads or uploads, each
    // file's lines together and the files in this order.
    ::testing::AssertionResult filesLoggedInOrder(const QStringList& markers) const
    {
        const QStringList lines = logLines();
        qsizetype from = 0;
        for (const QString& m : markers) {
            qsizetype at = -1;
            for (qsizetype i = from; i < lines.size(); ++i)
                if (lines[i].contains(m)) {
                    at = i;
                    break;
                }
            if (at < 1 || at + 1 >= lines.size() || !lines[at - 1].contains("data transfer...") ||
                lines.indexOf("T > OK", at) < 0)
                return ::testing::AssertionFailure() << "no lines for " << m.toStdString() << " after line " << from
                                                     << " in\n" << lines.join('\n').toStdString();
            from = at + 1;
        }
        return ::testing::AssertionSuccess();
    }

    int perAddress = 0;  // connections the server takes from one address; 0: any
    std::unique_ptr<TestFtpServer> server;
    QTemporaryDir localDir;
    QString localPath;
    QString base;
    std::unique_ptr<frmmain> window;
    ScriptedDialogs dialogs;
};

// While a slow download runs, the window lists another folder, makes a
// folder and queues more files of both directions; every file arrives
// whole, in order, in the folder it was queued for, and the log holds each
// file's lines.
TEST_P(Queue, TheWindowBrowsesAndQueuesMoreWhileAFileMoves)
{
    const QByteArray big = randomBytes(3 << 20), small = randomBytes(70000), other = randomBytes(50000),
                     up = randomBytes(40000);
    ASSERT_TRUE(server->putFile(base + "/q/big.bin", big) && server->putFile(base + "/q/small.bin", small) &&
                server->putFile(base + "/q/other/other.bin", other));
    ASSERT_TRUE(QDir().mkpath(localPath + "/sub") && writeLocal(localPath + "/sub/up.bin", up));
    selectRemote(base + "/q", {"big.bin"});
    window->zRemDown();
    ASSERT_TRUE(window->transfers().busy());
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->state(), frmProg::State::Running);
    panes::select(window->ListView2, {"small.bin"});
    window->zRemDown();

    // Browsing: another folder, a new folder there.
    selectRemote(base + "/q/other", {"other.bin"});
    EXPECT_EQ(panes::names(window->ListView2), QStringList{"other.bin"});
    dialogs.type("made meanwhile");
    window->zRemNF();
    EXPECT_TRUE(QFileInfo(server->localPath(base + "/q/other/made meanwhile")).isDir());
    // A download into another local folder, and an upload from it into the
    // folder shown, join the run.
    ASSERT_TRUE(window->openLocalPath(localPath + "/sub"));
    panes::select(window->ListView2, {"other.bin"});
    window->zRemDown();
    panes::select(window->ListView1, {"up.bin"});
    window->zLokUp();
    EXPECT_TRUE(window->transfers().busy()) << "the first file ended before the others joined";
    EXPECT_EQ(prog->List1->count(), 4);
    EXPECT_TRUE(prog->Label2->text().endsWith("/4")) << prog->Label2->text().toStdString();
    EXPECT_EQ(currentState().RemoteDir, base + "/q/other/");

    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(readLocal(localPath + "/big.bin") == big);
    EXPECT_TRUE(readLocal(localPath + "/small.bin") == small);
    EXPECT_TRUE(readLocal(localPath + "/sub/other.bin") == other);
    EXPECT_TRUE(server->fileBytes(base + "/q/other/up.bin") == up);
    EXPECT_EQ(dialogs.texts(), QStringList({"Type name for the new folder", "Data transfer completed."}));
    EXPECT_TRUE(filesLoggedInOrder({"Downloading from: " + base + "/q/big.bin, to: " + localPath + "/big.bin",
                                    "Downloading from: " + base + "/q/small.bin, to: " + localPath + "/small.bin",
                                    "Downloading from: " + base + "/q/other/other.bin, to: " + localPath +
                                        "/sub/other.bin",
                                    "Uploading from: " + localPath + "/sub/up.bin, to: " + base + "/q/other/up.bin"}));
    // One transfer connection served the run.
    EXPECT_EQ(logLines().filter("T > Opening a transfer connection to 127.0.0.1...").size(), 1);
    EXPECT_EQ(logLines().filter("T > Transfer connection ready").size(), 1);
    // The panes show what arrived.
    EXPECT_TRUE(panes::names(window->ListView2).contains("up.bin"));
    EXPECT_TRUE(panes::names(window->ListView1).contains("other.bin"));
}

// Cancel in the middle of a run stops the file in hand and drops the files
// waiting; a waiting file can also be taken out alone, and a queued file is
// neither deleted nor renamed meanwhile.
TEST_P(Queue, CancelDropsTheRestAndQueuedFilesAreLeftAlone)
{
    if (server->service() == INTERNET_SERVICE_SFTP)
        GTEST_SKIP() << "sshd cannot be slowed: the file has arrived before Cancel can act";
    const QByteArray big = randomBytes(3 << 20);
    for (const char* name : {"b1.bin", "b2.bin", "b3.bin"})
        ASSERT_TRUE(server->putFile(base + "/c/" + name, name));
    ASSERT_TRUE(server->putFile(base + "/c/big.bin", big));
    selectRemote(base + "/c", {"big.bin"});
    window->zRemDown();
    panes::select(window->ListView2, {"b1.bin", "b2.bin", "b3.bin"});
    window->zRemDown();
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    // Once big.bin has started, the three wait in the list's order.
    QStringList waiting;
    for (QDeadlineTimer until(5000); !until.hasExpired() && prog->Waiting->topLevelItemCount() != 3;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(prog->Waiting->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        waiting << prog->Waiting->topLevelItem(i)->text(0);
    QStringList listed = panes::names(window->ListView2);
    listed.removeAll("big.bin");
    EXPECT_EQ(waiting, listed);
    EXPECT_EQ(prog->Waiting->topLevelItem(0)->text(2), "Download");
    const QString second = waiting[1];

    // A waiting file: the server's file is not deleted, the request is refused.
    panes::select(window->ListView2, {second});
    dialogs.answer(Dialogs::Answer::Yes);
    window->zRemDS();
    EXPECT_EQ(server->fileBytes(base + "/c/" + second), second.toLatin1());
    EXPECT_TRUE(dialogs.lastText().contains("is in the transfer queue")) << dialogs.lastText().toStdString();
    // The first waiting file is taken out of the queue.
    prog->Waiting->topLevelItem(0)->setSelected(true);
    prog->RemoveButton->click();
    ASSERT_EQ(prog->Waiting->topLevelItemCount(), 2);
    EXPECT_EQ(prog->Waiting->topLevelItem(0)->text(0), second);
    EXPECT_EQ(prog->List1->count(), 3);
    dialogs.clear();

    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (prog->figures().fileBytes() >= 256 * 1024) {
            cancel.stop();
            prog->Command1->click();
        }
    });
    cancel.start(5);
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(dialogs.texts(), QStringList{"Opertion Canceled."});
    EXPECT_EQ(prog->state(), frmProg::State::Stopped);
    EXPECT_EQ(prog->Waiting->topLevelItemCount(), 0);
    // What arrived of big.bin stays as its .part; nothing else was written.
    const QStringList left = QDir(localPath).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(left, QStringList({"big.bin.part", "big.bin.part.meta"}));
    EXPECT_EQ(readLocal(localPath + "/big.bin.part"), big.left(readLocal(localPath + "/big.bin.part").size()));
    EXPECT_GE(readLocal(localPath + "/big.bin.part").size(), 256 * 1024);
    EXPECT_EQ(logLines().filter("T > OK").size(), 0);
}

// Disconnect during a run asks first: No leaves both alone; Yes cancels the
// run quietly (what arrived stays as the .part, no file in the target's
// place) and disconnects.
TEST_P(Queue, DisconnectDuringARunAsksFirst)
{
    ASSERT_TRUE(server->putFile(base + "/d/big.bin", randomBytes(3 << 20)));
    selectRemote(base + "/d", {"big.bin"});
    window->zRemDown();
    ASSERT_TRUE(window->transfers().busy());
    const QString question = "Files are still being transferred. Cancel the transfers and disconnect?";
    dialogs.answer(Dialogs::Answer::No);
    window->zDisconnect();
    EXPECT_EQ(dialogs.texts(), QStringList{question});
    EXPECT_TRUE(currentState().connected());
    EXPECT_TRUE(window->transfers().busy());

    dialogs.answer(Dialogs::Answer::Yes);
    window->zDisconnect();
    EXPECT_FALSE(currentState().connected());
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(dialogs.texts(), QStringList({question, question}));
    const QStringList left = QDir(localPath).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_FALSE(left.contains("big.bin"));
    EXPECT_TRUE(left.isEmpty() || left == QStringList({"big.bin.part", "big.bin.part.meta"}))
        << left.join(',').toStdString();
    EXPECT_TRUE(logLines().contains("T > Server disconnected."));

    // The transfer window (Tools > Transfers) cannot start the run again
    // without a connection.
    window->zTransfers();
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    EXPECT_FALSE(prog->Command3->isEnabled());
    prog->Command3_Click();
    EXPECT_FALSE(window->transfers().busy());
    EXPECT_FALSE(currentState().connected());
}

// With three connections, the window shows a row for each file in motion:
// its name, direction, its own bar and speed; the rows go with the run.
TEST_P(Queue, TheWindowShowsARowForEachFileInMotion)
{
    changeSettings(window->transfers(), [](auto& s) { s.transfersAtOnce = 3; });
    // Slow enough on every server (sshd has no rate of its own) to be seen.
    changeSettings(window->transfers(), [](auto& s) { s.downloadKib = 1024; s.uploadKib = 1024; });
    const QByteArray one = randomBytes(1 << 20), two = randomBytes(1 << 20), up = randomBytes(1 << 20);
    ASSERT_TRUE(server->putFile(base + "/m/one.bin", one) && server->putFile(base + "/m/two.bin", two));
    ASSERT_TRUE(writeLocal(localPath + "/up.bin", up));
    selectRemote(base + "/m", {"one.bin", "two.bin"});
    window->zRemDown();
    window->LocalList();
    panes::select(window->ListView1, {"up.bin"});
    window->zLokUp();
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);

    // Until all three move, each with some of its bytes and a speed.
    std::map<QString, QString> seen;  // name: direction
    bool barsMoved = false, speedsShown = false;
    for (QDeadlineTimer until(20000); !until.hasExpired() && !(seen.size() == 3 && barsMoved && speedsShown);) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!frmProg::loaded())
            break;
        const int rows = prog->Moving->topLevelItemCount();
        ASSERT_LE(rows, 3);
        int moved = 0, timed = 0;
        for (int i = 0; i < rows; ++i) {
            QTreeWidgetItem* row = prog->Moving->topLevelItem(i);
            seen[row->text(0)] = row->text(1);
            auto* bar = qobject_cast<QProgressBar*>(prog->Moving->itemWidget(row, 2));
            ASSERT_NE(bar, nullptr);
            moved += bar->value() > 0 && bar->value() < bar->maximum();
            timed += row->text(3).endsWith(" Kbps") ? 1 : 0;
        }
        barsMoved = barsMoved || (rows == 3 && moved >= 2);
        speedsShown = speedsShown || (rows == 3 && timed >= 2);
    }
    EXPECT_EQ(seen, (std::map<QString, QString>{{"one.bin", "Download"}, {"two.bin", "Download"}, {"up.bin", "Upload"}}));
    EXPECT_TRUE(barsMoved) << "no two rows' bars between their ends at once";
    EXPECT_TRUE(speedsShown) << "no two rows' speeds at once";
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(readLocal(localPath + "/one.bin") == one && readLocal(localPath + "/two.bin") == two);
    EXPECT_TRUE(server->fileBytes(base + "/m/up.bin") == up);
}

// The transfer connection closes after a while with nothing to move and is
// opened again for the next batch.
TEST_P(Queue, TransferConnectionClosesWhenIdleAndOpensAgain)
{
    changeSettings(window->transfers(), [](auto& s) { s.idleMs = 300; });
    ASSERT_TRUE(server->putFile(base + "/i/a.bin", "a") && server->putFile(base + "/i/b.bin", "b"));
    selectRemote(base + "/i", {"a.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    QTest::qWait(800);
    EXPECT_EQ(logLines().filter("T > Transfer connection closed after 0.3 s without transfers.").size(), 1)
        << logLines().join('\n').toStdString();
    selectRemote(base + "/i", {"b.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(localPath + "/b.bin"), "b");
    EXPECT_EQ(logLines().filter("T > Opening a transfer connection to 127.0.0.1...").size(), 2);
}

// A server that takes one connection from an address: the run borrows the
// main connection, says so, and browsing meanwhile says the connection is
// busy; afterwards the main connection browses again.
class QueueOnOneConnection : public Queue {
protected:
    void SetUp() override
    {
        perAddress = 1;
        Queue::SetUp();
    }
};

TEST_P(QueueOnOneConnection, TheRunBorrowsTheMainConnection)
{
    const QByteArray big = randomBytes(2 << 20);
    ASSERT_TRUE(server->putFile(base + "/one/big.bin", big) && server->putFile(base + "/one/small.bin", "s"));
    selectRemote(base + "/one", {"big.bin"});
    window->zRemDown();
    panes::select(window->ListView2, {"small.bin"});
    window->zRemDown();
    // Wait until the run has the connection, then browse.
    for (QDeadlineTimer until(5000); !until.hasExpired() && logLines().filter("use the main connection").isEmpty();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(window->transfers().busy());
    window->log().clear();
    window->zRemRef();
    EXPECT_FALSE(logLines().filter("Reason: The connection is busy with transfers.").isEmpty())
        << logLines().join('\n').toStdString();
    EXPECT_TRUE(currentState().connected());

    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(readLocal(localPath + "/big.bin") == big);
    EXPECT_EQ(readLocal(localPath + "/small.bin"), "s");
    EXPECT_EQ(dialogs.texts().last(), "Data transfer completed.");
    // The window's connection is back: the list is read again on it.
    window->log().clear();
    ASSERT_TRUE(server->putFile(base + "/one/later.bin", "l"));
    window->zRemRef();
    EXPECT_TRUE(panes::names(window->ListView2).contains("later.bin")) << logLines().join('\n').toStdString();
    EXPECT_TRUE(currentState().connected());
}

INSTANTIATE_TEST_SUITE_P(Servers, QueueOnOneConnection,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd),
                         [](const auto& info) { return serverKindName(info.param); });

INSTANTIATE_TEST_SUITE_P(Servers, Queue, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// The checks before a batch: no server, no current selected item.
TEST(TransferChecks, NotConnectedOrNothingSelected)
{
    QTemporaryDir dir;
    userfolders::setProgramFolder(dir.path());
    usersettings::startLocalIn(dir.path());
    ScriptedDialogs dialogs;
    frmmain w;
    currentState() = ConnectionState();
    w.log().clear();
    w.zRemDown();
    w.zLokUp();
    ASSERT_EQ(dialogs.calls().size(), 2u);
    for (const auto& c : dialogs.calls()) {
        EXPECT_EQ(c.text, "Not connected to any server!");
        EXPECT_EQ(c.icon, Icon::Error);
    }

    // Connected as far as the commands can tell; the lists have items but
    // none is current (as right after a refill).
    dialogs.clear();
    currentState().hOpen = 1;
    currentState().hConnection = 2;
    panes::fill(w.ListView2, {{"a", 1}});
    panes::fill(w.ListView1, {{"b", 1}});
    w.zRemDown();
    w.zLokUp();
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[0].text, "No file selected!!");
    EXPECT_EQ(dialogs.calls()[1].text, "No files selected!!");
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::None);
    EXPECT_EQ(dialogs.calls()[1].icon, Icon::None);
    EXPECT_TRUE(w.log().text().isEmpty());
    EXPECT_EQ(frmProg::loaded(), nullptr);
    currentState() = ConnectionState();
    userfolders::setProgramFolder({});
}

// Every figure of a 1 TiB batch shows whole: kilobytes (also below zero, a
// file larger than listed), ten-digit seconds and speeds, the captions, and
// the size after a long file name.
TEST(TransferWindow, FiguresOfATebibyteBatchShowWhole)
{
    QTemporaryDir dir;
    userfolders::setProgramFolder(dir.path());
    ScriptedDialogs dialogs;
    frmmain w;
    frmProg& prog = frmProg::load();
    EXPECT_EQ(prog.parentWidget(), &w);
    const double kib = double(std::int64_t(1) << 40) / 1024;
    const std::pair<QLabel*, QString> shown[] = {
        {prog.lbCelkem, TransferFigures::kilobyteForm(kib)},
        {prog.lbFar, TransferFigures::kilobyteForm(kib - 0.01)},
        {prog.lbLeft, TransferFigures::kilobyteForm(-kib + 0.01)},
        {prog.lbTime, TransferFigures::secondsForm(9999999999.0)},
        {prog.lbTimeLeft, TransferFigures::secondsForm(-1073741824.0)},
        {prog.lbSpeed, TransferFigures::speedForm(9999999999.99)},
    };
    prog.lbLeft->setVisible(true);
    for (const auto& [label, text] : shown)
        label->setText(text);
    prog.List1->addItem(QString(120, QLatin1Char('n')) + ".bin");
    prog.List2->addItem("1099511627776");
    prog.showCentered();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prog));

    auto whole = [](const QLabel* l) {
        return l->contentsRect().width() >= l->fontMetrics().horizontalAdvance(l->text());
    };
    for (const auto& [label, text] : shown)
        EXPECT_TRUE(whole(label)) << label->objectName().toStdString() << ": " << text.toStdString() << " in "
                                  << label->contentsRect().width() << " px";
    for (QLabel* caption : {prog.Label3, prog.Label4, prog.Label5, prog.Label6, prog.Label7, prog.Label9})
        EXPECT_TRUE(whole(caption)) << caption->text().toStdString();
    // The window did not grow for the long name; the size stays whole.
    const int width = prog.width();
    QueuedFile file;
    file.name = prog.List1->item(0)->text();
    file.size = std::int64_t(1) << 40;
    prog.fileStarted(file, 1);
    EXPECT_TRUE(prog.Label1->text().endsWith(" / 1099511627776 bytes.")) << prog.Label1->text().toStdString();
    EXPECT_TRUE(whole(prog.Label1)) << prog.Label1->text().toStdString();
    EXPECT_EQ(prog.width(), width);

    frmProg::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    userfolders::setProgramFolder({});
}

// Rows of the Waiting list go as their files start, without the list being
// built again for each file.
TEST(TransferWindow, WaitingRowsGoAsTheirFilesStart)
{
    QTemporaryDir dir;
    userfolders::setProgramFolder(dir.path());
    ScriptedDialogs dialogs;
    frmmain w;
    frmProg& prog = frmProg::load();
    std::vector<QueuedFile> files(3);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].id = i + 1;
        files[i].name = QStringLiteral("f%1").arg(i + 1);
    }
    prog.showWaiting(files);
    auto rows = [&] {
        QStringList names;
        for (int i = 0; i < prog.Waiting->topLevelItemCount(); ++i)
            names << prog.Waiting->topLevelItem(i)->text(0);
        return names;
    };
    const QTreeWidgetItem* kept = prog.Waiting->topLevelItem(2);
    prog.fileStarted(files[0], 1);
    EXPECT_EQ(rows(), QStringList({"f2", "f3"}));
    prog.fileStarted(files[1], 2);
    EXPECT_EQ(rows(), QStringList({"f3"}));
    EXPECT_EQ(prog.Waiting->topLevelItem(0), kept);  // the row left is the one made at first
    EXPECT_TRUE(prog.RemoveButton->isEnabled());
    prog.fileStarted(files[2], 3);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(prog.RemoveButton->isEnabled());

    frmProg::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    userfolders::setProgramFolder({});
}

}  // namespace
