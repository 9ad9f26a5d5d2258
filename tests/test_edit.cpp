// Editing a server's file from the window: Edit in the remote list's menu,
// the editor a test script or real vim that saves as editors do, exactly one
// upload per changed save; the conflict question; the Edited files window;
// a copy left with changes offered again at the next start.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "edit/conflictquestion.h"
#include "edit/editing.h"
#include "edit/ui/editcommands.h"
#include "platform/userfolders.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"

namespace {

using edit::EditedFile;

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// Saves the way editors do: `editor.sh STYLE FILE` writes "one", then "two",
// then "two" again (a save that changes nothing), a second and a half apart.
const char* kEditorScript = R"sh(#!/bin/bash
style="$1"; f="$2"; d="$(dirname "$f")"; b="$(basename "$f")"
save() {
  case "$style" in
    inplace) printf '%s' "$1" > "$f" ;;
    rename) printf '%s' "$1" > "$d/.goutputstream-T3ST"; mv -f "$d/.goutputstream-T3ST" "$f" ;;
    backup) printf '' > "$d/4913"; rm -f "$d/4913"; mv -f "$f" "$f~"; printf '%s' "$1" > "$f"; rm -f "$f~" ;;
    jetbrains) printf '%s' "$1" > "${f}___jb_tmp___"; mv -f "$f" "${f}___jb_old___"; mv -f "${f}___jb_tmp___" "$f"; rm -f "${f}___jb_old___" ;;
  esac
}
save "one"; sleep 1; save "two, longer"; sleep 1; save "two, longer"; sleep 0.2; printf done > "$d/.$b.editor-done"
)sh";

struct Row {
    const char* what;
    QString command;  // the editor command; %S is the script
    QString name;     // the remote file's name
};

class EditWindow : public ServerWindowTest {
protected:
    void SetUp() override
    {
        useSshTestHome();
        userfolders::setProfileFolder(data.path());
        ServerWindowTest::SetUp();
        window->editCommands()->editing().setCacheRoot(cache.path());
        QCoreApplication::processEvents();  // the kept list is read
        script = QDir(tools.path()).filePath(QStringLiteral("the editor.sh"));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(kEditorScript) > 0);
        f.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        EditCommands::setEditorCommand({});
        ServerWindowTest::TearDown();
        userfolders::setProfileFolder({});
    }
    // Lists the test's folder and selects `name` in the remote list.
    void select(const QString& name)
    {
        ASSERT_TRUE(window->List());
        QTreeWidgetItem* item = ui::itemNamed(window->ListView2, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        window->ListView2->clearSelection();
        item->setSelected(true);
        window->ListView2->setCurrentItem(item);
    }
    QAction* action(const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name)); }
    int uploads() const { return int(window->log().text().count(QStringLiteral("Uploaded the edited file"))); }

    QTemporaryDir cache, data, tools;
    QString script;
    ScriptedDialogs dialogs;
};

TEST_P(EditWindow, EveryChangedSaveOfTheEditorIsUploadedOnceWithTheFinalBytes)
{
    const bool haveVim = QFileInfo::exists(QStringLiteral("/usr/bin/vim"));
    // One -c: vim takes ten at most.
    const QString vim = QStringLiteral(
        "/usr/bin/vim -u NONE -N -es -c \"set %1 | call setline(1, 'one') | w | sleep 1000m | "
        "call setline(1, 'two, longer') | w | sleep 1000m | w | sleep 200m | "
        "call writefile(['done'], expand('%:p:h') . '/.' . expand('%:t') . '.editor-done') | q\" %f");
    const Row rows[] = {
        {"in place", QStringLiteral("\"%S\" inplace %f"), QStringLiteral("inplace.txt")},
        {"new file renamed over", QStringLiteral("\"%S\" rename %f"), QStringLiteral("rename.txt")},
        {"backup rename, new file", QStringLiteral("\"%S\" backup %f"), QStringLiteral("backup.txt")},
        {"JetBrains safe write", QStringLiteral("\"%S\" jetbrains %f"), QStringLiteral("jetbrains.txt")},
        {"a name a shell would run", QStringLiteral("\"%S\" inplace %f"), QStringLiteral("a b;$(touch x)'.txt")},
        {"vim, backupcopy=no", vim.arg(QStringLiteral("backupcopy=no")), QStringLiteral("vim1.txt")},
        {"vim, backupcopy=no backupskip=", vim.arg(QStringLiteral("backupcopy=no backupskip=")), QStringLiteral("vim2.txt")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.command.startsWith(QLatin1String("/usr/bin/vim")) && !haveVim)
            continue;
        const QString remote = remoteDir + r.name;
        ASSERT_TRUE(server->putFile(remote, "zero\n"));
        EditCommands::setEditorCommand(QString(r.command).replace(QStringLiteral("%S"), script));
        select(r.name);
        const int before = uploads();
        action("zRemEdit")->trigger();
        ASSERT_TRUE(dialogs.calls().empty()) << dialogs.calls().front().text.toStdString();
        const edit::EditedFile& f = window->editCommands()->editing().files().back();
        ASSERT_EQ(f.remotePath, remote);
        const QString done = QFileInfo(f.localPath).absolutePath() + "/." + QFileInfo(f.localPath).fileName() + ".editor-done";
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(done); }, 15000)) << "the editor did not finish";
        QTest::qWait(1000);  // past the last save's quiet time
        QFile::remove(done);
        const QByteArray want = r.command.startsWith(QLatin1String("/usr")) ? "two, longer\n" : "two, longer";
        EXPECT_TRUE(server->fileBytes(remote) == want) << server->fileBytes(remote).toStdString();
        EXPECT_EQ(uploads() - before, 2) << window->log().text().toStdString();
        // No scratch file reached the server, nothing was run.
        const QStringList names = QDir(server->localPath(remoteDir)).entryList(QDir::Files | QDir::Hidden);
        for (const QString& n : names)
            EXPECT_FALSE(edit::isScratchName(n) || n.contains(QLatin1String("zephtra-upload"))) << n.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(f.localPath).absolutePath() + "/x"));
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/x"));
    }
}

TEST_P(EditWindow, TheConflictQuestionDefaultsToCancelAndEachAnswerActs)
{
    // The real box, answered with Enter: Cancel, and nothing uploaded.
    const QString remote = remoteDir + "shared.txt";
    ASSERT_TRUE(server->putFile(remote, "theirs 0\n", QDateTime::currentDateTimeUtc().addSecs(-3600)));
    select("shared.txt");
    EditCommands::setEditorCommand(QStringLiteral("/bin/true"));
    action("zRemEdit")->trigger();
    const edit::EditedFile& f = window->editCommands()->editing().files().back();
    ASSERT_TRUE(server->putFile(remote, "theirs 1, changed\n", QDateTime::currentDateTimeUtc().addSecs(-60)));
    QString text;
    QStringList buttons;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("ConflictQuestion"))
            return;
        text = box->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        if (const char* shot = ::getenv("ZEPHTRA_EDIT_SHOTS"))
            box->grab().save(QString::fromLocal8Bit(shot) + "/conflict-question.png");
        QTest::keyClick(box, Qt::Key_Return);
    });
    poke.start(50);
    QFile local(f.localPath);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write("mine\n") == 5);
    local.close();
    ASSERT_TRUE(waitUntil([&] { return !text.isEmpty() && f.state == EditedFile::State::Conflict; }, 6000));
    poke.stop();
    EXPECT_EQ(text, "shared.txt was changed on the server since you opened it.");
    EXPECT_EQ(buttons.size(), 4);
    for (const char* b : {"Overwrite", "Save mine as a copy", "Open theirs"})
        EXPECT_TRUE(buttons.contains(QString::fromLatin1(b))) << b;
    EXPECT_TRUE(server->fileBytes(remote) == "theirs 1, changed\n");

    // The Edited files window shows it, and Overwrite through Upload now.
    struct Answer : edit::ConflictQuestion {
        edit::ConflictAnswer ask(const QString&) override { return edit::ConflictAnswer::Overwrite; }
    } overwrite;
    edit::ConflictQuestion* before = edit::ConflictQuestion::install(&overwrite);
    action("zEditedFiles")->trigger();
    FrmEditedFiles* list = window->editCommands()->editedFilesWindow();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->EditedList->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->EditedList->topLevelItem(0);
    EXPECT_EQ(row->text(1), remote);
    EXPECT_TRUE(row->text(2).startsWith("conflict")) << row->text(2).toStdString();
    if (const char* shot = ::getenv("ZEPHTRA_EDIT_SHOTS"))
        list->grab().save(QString::fromLocal8Bit(shot) + "/edited-files.png");
    list->findChild<QPushButton*>("UploadNow")->click();
    edit::ConflictQuestion::install(before);
    EXPECT_TRUE(server->fileBytes(remote) == "mine\n");
    EXPECT_TRUE(list->EditedList->topLevelItem(0)->text(2).startsWith("uploaded at"));
    // Stop editing: uploaded, so its copy goes.
    const QString copy = f.localPath;
    list->findChild<QPushButton*>("StopEditing")->click();
    EXPECT_EQ(list->EditedList->topLevelItemCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_P(EditWindow, ACopyWithChangesIsOfferedAtTheNextStartAndClosingAsksFirst)
{
    const QString remote = remoteDir + "later.txt";
    ASSERT_TRUE(server->putFile(remote, "server\n"));
    select("later.txt");
    EditCommands::setEditorCommand(QStringLiteral("/bin/true"));
    action("zRemEdit")->trigger();
    const QString copy = window->editCommands()->editing().files().back().localPath;
    // Not connected any more: the save cannot go, and stays.
    window->session().closeHandles();
    QFile local(copy);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write("offline edit\n") > 0);
    local.close();
    QTest::qWait(1200);
    EXPECT_EQ(window->editCommands()->editing().files().back().state, EditedFile::State::Failed);
    // Closing its tab asks too, while no other tab is on that server; No
    // keeps the tab. A tab of nothing closes without a word.
    window->zNewTab();
    dialogs.answer(Dialogs::Answer::No);
    EXPECT_FALSE(window->closeTab(0));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith("1 edited file(s) of this server have changes that were not uploaded."))
        << dialogs.calls()[0].text.toStdString();
    EXPECT_EQ(window->tabCount(), 2);
    EXPECT_TRUE(window->closeTab(1));
    dialogs.clear();
    // Closing asks; No keeps the window.
    dialogs.answer(Dialogs::Answer::No);
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith("1 edited file(s) have changes that were not uploaded."));

    // The program ends (as if killed); the next one offers the copy.
    window.reset();
    window = std::make_unique<frmmain>();
    window->editCommands()->editing().setCacheRoot(cache.path());
    QCoreApplication::processEvents();
    FrmEditedFiles* list = window->editCommands()->editedFilesWindow();
    ASSERT_NE(list, nullptr) << "the copy was not offered";
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->EditedList->topLevelItemCount(), 1);
    EXPECT_TRUE(list->EditedList->topLevelItem(0)->text(2).contains("not uploaded"))
        << list->EditedList->topLevelItem(0)->text(2).toStdString();
    connectState(*server, remoteDir);
    list->findChild<QPushButton*>("UploadNow")->click();
    EXPECT_TRUE(server->fileBytes(remote) == "offline edit\n");
}

TEST_P(EditWindow, ABigFileIsAskedAboutAndALinkIsUploadedInPlace)
{
    // Over the size set in Tools > Editor…: asked, No downloads nothing.
    EditCommands::setAskAboveMiB(1);
    ASSERT_TRUE(server->putFile(remoteDir + "big.log", QByteArray(1024 * 1024 + 1, 'x')));
    select("big.log");
    EditCommands::setEditorCommand(QStringLiteral("/bin/true"));
    action("zRemEdit")->trigger();
    EditCommands::setAskAboveMiB(100);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "big.log is 1.0 MiB. Download it for editing?");
    EXPECT_TRUE(window->editCommands()->editing().files().empty());

    // A link on the server keeps being one: its target gets the bytes.
    if (GetParam() != FtpServerKind::Sshd)
        return;  // pyftpdlib's and vsftpd's listings show a link as the file it leads to
    ASSERT_TRUE(server->putFile(remoteDir + "target.conf", "a=1\n"));
    ASSERT_TRUE(server->makeLink(remoteDir + "link.conf", "target.conf"));
    select("link.conf");
    action("zRemEdit")->trigger();
    const edit::EditedFile& f = window->editCommands()->editing().files().back();
    EXPECT_TRUE(f.remoteLink);
    QFile local(f.localPath);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write("a=2\n") > 0);
    local.close();
    ASSERT_TRUE(waitUntil([&] { return server->fileBytes(remoteDir + "target.conf") == "a=2\n"; }, 6000))
        << window->log().text().toStdString();
    EXPECT_TRUE(QFileInfo(server->localPath(remoteDir + "link.conf")).isSymLink());
    EXPECT_TRUE(window->log().text().contains("link.conf is a link on the server: it is uploaded in place"));
}

// A server restarted while the file is open: the save's upload mends the
// connection as every request of the window does.
class EditMended : public EditWindow {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(own.start()) << own.error().toStdString();
        ownServer = &own;
        EditWindow::SetUp();
    }
    PyftpdlibServer own;
    // The server's file is the same: no question may come.
    struct Unexpected : edit::ConflictQuestion {
        Unexpected() { before = install(this); }
        ~Unexpected() override { install(before); }
        edit::ConflictAnswer ask(const QString&) override
        {
            ++asked;
            return edit::ConflictAnswer::Cancel;
        }
        edit::ConflictQuestion* before = nullptr;
        int asked = 0;
    } question;
};

TEST_P(EditMended, AnUploadAfterTheServerDroppedTheConnectionMendsIt)
{
    const QString remote = remoteDir + "mend.txt";
    ASSERT_TRUE(server->putFile(remote, "before\n"));
    select("mend.txt");
    EditCommands::setEditorCommand(QStringLiteral("/bin/true"));
    action("zRemEdit")->trigger();
    const edit::EditedFile& f = window->editCommands()->editing().files().back();
    ASSERT_TRUE(own.restart()) << own.error().toStdString();
    QFile local(f.localPath);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write("after\n") > 0);
    local.close();
    EXPECT_TRUE(waitUntil([&] { return server->fileBytes(remote) == "after\n"; }, 10000))
        << window->log().text().toStdString();
    EXPECT_EQ(f.state, EditedFile::State::Uploaded);
    EXPECT_EQ(question.asked, 0);
    EXPECT_TRUE(currentState().connected());
}

INSTANTIATE_TEST_SUITE_P(Pyftpdlib, EditMended, ::testing::Values(FtpServerKind::Pyftpdlib),
                         [](const auto& info) { return serverKindName(info.param); });

INSTANTIATE_TEST_SUITE_P(Servers, EditWindow,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

}  // namespace
