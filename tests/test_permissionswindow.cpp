// Permissions in the main window: the remote list's Permissions column, the
// Tools menu's Properties for the selected files or the tree's folder, over
// SFTP (sshd) and FTP (pyftpdlib), and a refusal (vsftpd's anonymous log-in)
// shown with the server's reply; the window itself, whose boxes and octal
// value follow each other; a header kept by a version without the column.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/ui/frmmain.h"
#include "app/windowsettings.h"
#include "connection/permissions.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/permissionsquestion.h"
#include "platform/userfolders.h"
#include "platform/ui/permissionswindow.h"
#include "remote/ui/remotetree.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"

namespace {

using ui::itemNamed;
constexpr int kPerms = remotetree::kPermissionsColumn;

// Stands in for the permissions window. It installs itself when made and uninstalls when
// destroyed, so only one can be in force at a time. Each view is recorded before the answer goes
// back, which lets a test check what was offered even when the answer is Cancel.
class ScriptedPermissions : public PermissionsQuestion {
public:
    ScriptedPermissions() { PermissionsQuestion::install(this); }
    ~ScriptedPermissions() override { PermissionsQuestion::install(nullptr); }
    std::optional<PermissionsAnswer> ask(const PermissionsView& view) override
    {
        asked.push_back(view);
        return answer;
    }
    // Not used up by a question: the same answer is given until a test sets another.
    std::optional<PermissionsAnswer> answer;  // nullopt: Cancel
    std::vector<PermissionsView> asked;
};

// Reads the mode from the file itself, not from the program's listing. The mask drops the file
// type and keeps the permission bits with set-user-id, set-group-id and sticky: 0100640 gives
// 0640. A failed stat gives -1, which equals no mode.
int modeOnDisk(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool setModeOnDisk(const QString& path, int mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Cuts each log line down to its first " > " and what follows, so that tests compare the message
// without what stands before it. A line without that mark stays whole, since mid() from -1 returns
// all of it.
QStringList logShape(frmmain& w)
{
    QStringList out;
    for (const QString& l : w.log().text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        out << l.mid(l.indexOf(QStringLiteral(" > ")));
    return out;
}

class PermissionsOnServers : public ServerWindowTest {
protected:
    void SetUp() override
    {
        ServerWindowTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a window or server that may not be there.
        if (HasFatalFailure())
            return;
        node = remotetree::ensurePath(remotetree::addRoot(window->TView1), remoteDir);
        window->TView1->setCurrentItem(node);
        window->followService();  // as a connect does: Properties while connected
    }
    // Replaces the list's selection with the named items. A missing name fails the test, but the
    // ASSERT leaves only this helper and the caller runs on.
    void select(const QStringList& names)
    {
        window->ListView2->clearSelection();
        for (const QString& n : names) {
            QTreeWidgetItem* item = itemNamed(window->ListView2, n);
            ASSERT_NE(item, nullptr) << n.toStdString();
            item->setSelected(true);
        }
    }
    QString shownMode(const QString& name) const
    {
        const QTreeWidgetItem* item = itemNamed(window->ListView2, name);
        return item ? item->text(kPerms) : QStringLiteral("(not listed)");
    }
    // The server's folder is a local one, so a remote name can be checked on disk. remoteDir has
    // to end with a slash, since names are simply appended to it.
    QString disk(const QString& name) const { return server->localPath(remoteDir + name); }

    QTreeWidgetItem* node = nullptr;
    ScriptedDialogs dialogs;
    // Being a member, it is built before SetUp runs and is thus in place before any menu item is
    // triggered.
    ScriptedPermissions question;
};

TEST_P(PermissionsOnServers, ShownInTheListAndChangedForFilesAndTheFolder)
{
    ASSERT_TRUE(server->putFile(remoteDir + "a.sh", "a") && server->putFile(remoteDir + "b.txt", "b"));
    ASSERT_TRUE(server->makeFolder(remoteDir + "sub"));
    // The two modes agree on the owner's bits and differ in one bit each for group and others,
    // which the question about both files below relies on.
    ASSERT_TRUE(setModeOnDisk(disk("a.sh"), 0640) && setModeOnDisk(disk("b.txt"), 0604));
    ASSERT_TRUE(setModeOnDisk(disk("sub"), 0750));
    ASSERT_TRUE(window->List());
    EXPECT_EQ(window->ListView2->headerItem()->text(kPerms), "Permissions");
    EXPECT_EQ(shownMode("a.sh"), "rw-r-----");
    EXPECT_EQ(shownMode("b.txt"), "rw----r--");
    // Listing also puts the subfolder in the tree; the two files do not appear there. Its mode
    // travels with the tree item, from where Properties takes it when nothing is selected.
    ASSERT_EQ(node->childCount(), 1);
    EXPECT_EQ(node->child(0)->data(0, remotetree::ModeRole).toInt(), 0750);

    QAction* properties = window->menuItem("chmod");
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(properties->isEnabled());

    // Cancel changes nothing.
    select({"a.sh"});
    properties->trigger();
    // The answer is still nullopt here: the question was asked and recorded, then cancelled.
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_EQ(question.asked[0].value, 0640);
    EXPECT_EQ(question.asked[0].mixed, 0);
    EXPECT_EQ(question.asked[0].names, QStringList{"a.sh"});
    EXPECT_EQ(question.asked[0].heading, "Permissions of 1 file in " + remoteDir + ":");
    EXPECT_EQ(modeOnDisk(disk("a.sh")), 0640);

    // Two files: the group and others' read bits differ and are left as
    // each has them; the owner's execute is set on both.
    window->log().clear();
    select({"a.sh", "b.txt"});
    // Value 0700 with keep 0044 is worked out for each file: a.sh gets 0700 | (0640 & 0044) =
    // 0740, and b.txt gets 0700 | (0604 & 0044) = 0704.
    question.answer = PermissionsAnswer{0700, 0044};
    properties->trigger();
    ASSERT_EQ(question.asked.size(), 2u);
    // The value holds the bits both files have, 0640 & 0604 = 0600, and mixed those in which they
    // differ, 0640 ^ 0604 = 0044.
    EXPECT_EQ(question.asked[1].value, 0600);
    EXPECT_EQ(question.asked[1].mixed, 0044);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(modeOnDisk(disk("a.sh")), 0740);
    EXPECT_EQ(modeOnDisk(disk("b.txt")), 0704);
    const QStringList log = logShape(*window);
    EXPECT_TRUE(log.contains(" > Changing permissions of \"" + remoteDir + "a.sh\" to 740 (rwxr-----)"))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(" > Changing permissions of \"" + remoteDir + "b.txt\" to 704 (rwx---r--)"));
    // Listed again: the column shows the server's new modes.
    EXPECT_EQ(shownMode("a.sh"), "rwxr-----");
    EXPECT_EQ(shownMode("b.txt"), "rwx---r--");

    // Nothing selected: the folder the tree shows, with the octal value.
    window->ListView2->clearSelection();
    // The item is looked up only now, after the change above has listed the folder again.
    QTreeWidgetItem* sub = node->child(0);
    window->TView1->setCurrentItem(sub);
    question.answer = PermissionsAnswer{0711, 0};
    properties->trigger();
    ASSERT_EQ(question.asked.size(), 3u);
    EXPECT_EQ(question.asked[2].heading, "Permissions of the folder " + remoteDir + "sub:");
    EXPECT_EQ(question.asked[2].value, 0750);
    EXPECT_EQ(modeOnDisk(disk("sub")), 0711);

    // A path that would end the request line is never sent.
    EXPECT_FALSE(inet::setPermissions(currentState().hConnection, remoteDir + "a.sh\r\nDELE b.txt", 0777));
    // Cause Invalid marks a refusal by the program itself, not a server's reply. The unchanged
    // mode and the surviving b.txt show that neither half of the path was acted on.
    EXPECT_EQ(inet::lastFailure(currentState().hConnection).cause, inet::Cause::Invalid);
    EXPECT_EQ(modeOnDisk(disk("a.sh")), 0740);
    EXPECT_TRUE(QFile::exists(disk("b.txt")));
}

INSTANTIATE_TEST_SUITE_P(Servers, PermissionsOnServers,
                         ::testing::Values(FtpServerKind::Sshd, FtpServerKind::Pyftpdlib),
                         [](const auto& info) { return serverKindName(info.param); });

// A type of its own, so that it can be given another server without running the parent's test
// there: gtest ties both the tests and the server list to the fixture's name.
class PermissionsRefused : public PermissionsOnServers {};

TEST_P(PermissionsRefused, TheServersReplyIsShownAndTheModeStays)
{
    // vsftpd lets no anonymous user change permissions.
    ASSERT_TRUE(server->putFile(remoteDir + "r.txt", "r"));
    ASSERT_TRUE(setModeOnDisk(disk("r.txt"), 0644));
    ASSERT_TRUE(window->List());
    EXPECT_EQ(shownMode("r.txt"), "rw-r--r--");  // from the LIST line
    select({"r.txt"});
    // Differs from the 0644 on disk, so a change that went through after all would be noticed at
    // the end.
    question.answer = PermissionsAnswer{0600, 0};
    window->log().clear();
    window->menuItem("chmod")->trigger();
    ASSERT_EQ(dialogs.calls().size(), 1u) << logShape(*window).join("\n").toStdString();
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(dialogs.lastText().startsWith("Could not change the permissions of \"" + remoteDir + "r.txt\".\r\n550 "))
        << dialogs.lastText().toStdString();
    const QStringList log = logShape(*window);
    EXPECT_TRUE(log.contains(" > Could not change the permissions of \"" + remoteDir + "r.txt\""))
        << log.join('\n').toStdString();
    // The reason has to be the line right after the failure. value() returns an empty string past
    // the end, so a log without that line fails the check and does not crash.
    const qsizetype reason = log.indexOf(" > Could not change the permissions of \"" + remoteDir + "r.txt\"") + 1;
    EXPECT_TRUE(log.value(reason).startsWith(" > Reason: 550 ")) << log.value(reason).toStdString();
    EXPECT_EQ(modeOnDisk(disk("r.txt")), 0644);
    EXPECT_EQ(shownMode("r.txt"), "rw-r--r--");
}

INSTANTIATE_TEST_SUITE_P(Servers, PermissionsRefused, ::testing::Values(FtpServerKind::Vsftpd),
                         [](const auto& info) { return serverKindName(info.param); });

// ---- the window and the column without a server ----

class PermissionsWindowTest : public ui::MainWindowTest {};

TEST_F(PermissionsWindowTest, BoxesAndOctalValueFollowEachOther)
{
    // The first index of boxes is owner, group, others; the second is read, write, execute. Box
    // [w][b] therefore stands for the bit 0400 >> (3 * w + b): [2][0] is 0004, which turns 4750
    // into 4754 below.
    PermissionsDialog box({QStringLiteral("Permissions of 1 file in /:"), {QStringLiteral("a")}, 04750, 0});
    EXPECT_EQ(box.txtOctal->text(), "4750");
    EXPECT_EQ(box.boxes[0][2]->checkState(), Qt::Checked);   // owner execute
    EXPECT_EQ(box.boxes[1][1]->checkState(), Qt::Unchecked); // group write
    box.boxes[2][0]->setCheckState(Qt::Checked);             // others read
    EXPECT_EQ(box.txtOctal->text(), "4754");                 // the set-user-id bit stays
    ASSERT_TRUE(box.answer());
    EXPECT_EQ(box.answer()->value, 04754);
    EXPECT_EQ(box.answer()->keep, 0);

    // Typed octal sets every box; an unfinished value cannot be accepted.
    box.txtOctal->clear();
    // Typed as keys because setText() would go past the field's check of what may be entered,
    // which the refused 9 below depends on.
    QTest::keyClicks(box.txtOctal, "6");
    EXPECT_FALSE(box.cmdOK->isEnabled());
    EXPECT_FALSE(box.answer());
    QTest::keyClicks(box.txtOctal, "41");
    EXPECT_TRUE(box.cmdOK->isEnabled());
    // 641 spread over the boxes: 6 is read and write for the owner, 4 read for the group, 1
    // execute for others. The earlier set-user-id bit is gone, as the typed value has no fourth
    // digit.
    EXPECT_EQ(box.boxes[0][0]->checkState(), Qt::Checked);
    EXPECT_EQ(box.boxes[0][2]->checkState(), Qt::Unchecked);
    EXPECT_EQ(box.boxes[1][0]->checkState(), Qt::Checked);
    EXPECT_EQ(box.boxes[2][2]->checkState(), Qt::Checked);
    EXPECT_EQ(box.answer()->value, 0641);
    QTest::keyClicks(box.txtOctal, "9");  // not an octal digit: refused
    EXPECT_EQ(box.txtOctal->text(), "641");
}

TEST_F(PermissionsWindowTest, BitsThatDifferStayUndecidedUntilChosen)
{
    // Two files, 0640 and 0604: the group's and others' read differ.
    PermissionsDialog box({QStringLiteral("Permissions of 2 files in /:"), {"a", "b"}, 0600, 0044});
    // The mixed mask 0044 is 0040 | 0004, the group's and the others' read bits, so just these two
    // boxes start out undecided.
    EXPECT_EQ(box.boxes[1][0]->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(box.boxes[2][0]->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(box.txtOctal->text().isEmpty());  // no one value names them
    // An undecided box is a valid answer, meaning that each file keeps its own bit; unlike an
    // unfinished octal value, it does not hold the answer back.
    EXPECT_EQ(box.answer()->keep, 0044);
    EXPECT_EQ(box.answer()->value, 0600);
    box.boxes[1][0]->setCheckState(Qt::Checked);
    box.boxes[2][0]->setCheckState(Qt::Unchecked);
    // Each decided box leaves keep. The group's read adds 0040 to 0600, the others' read stays
    // off, and with nothing undecided the octal value can be shown again.
    EXPECT_EQ(box.txtOctal->text(), "640");
    EXPECT_EQ(box.answer()->keep, 0);
    EXPECT_EQ(box.answer()->value, 0640);
}

TEST_F(PermissionsWindowTest, AModeTheServerNeverGaveIsChosenBeforeAnythingIsSent)
{
    PermissionsView view{QStringLiteral("Permissions of the folder /docs:"), {"/docs"}, 0, 0};
    // Value 0 and mixed 0 would also describe a real mode 000; only this flag says that the mode
    // is unknown.
    view.known = false;
    PermissionsDialog box(view);
    EXPECT_TRUE(box.txtOctal->text().isEmpty());  // never "000" for an unknown mode
    EXPECT_FALSE(box.cmdOK->isEnabled());
    EXPECT_FALSE(box.answer());
    // One ticked box is choice enough: the eight others now count as off, which gives 400.
    box.boxes[0][0]->setCheckState(Qt::Checked);
    EXPECT_TRUE(box.cmdOK->isEnabled());
    EXPECT_EQ(box.txtOctal->text(), "400");
    EXPECT_EQ(box.answer()->value, 0400);

    // A second window on the same view, to show that typing a value is enough without touching a
    // box.
    PermissionsDialog typed(view);
    QTest::keyClicks(typed.txtOctal, "750");
    EXPECT_TRUE(typed.cmdOK->isEnabled());
    EXPECT_EQ(typed.answer()->value, 0750);
}

TEST_F(PermissionsWindowTest, AHeaderKeptWithoutTheColumnStillRestores)
{
    // The remote header as a version without Permissions kept it: four
    // columns, Date widened, sorted by Size descending.
    QTreeWidget old;
    old.setColumnCount(4);
    old.setColumnWidth(2, 333);
    old.header()->setSortIndicator(1, Qt::DescendingOrder);
    old.setColumnHidden(3, true);
    // The window goes before the settings are written: one closed later would store its own header
    // over the state prepared here, as the kept width at the end of this test shows.
    window.reset();
    {
        // The block ends this settings object, already synced, before the new window reads the
        // same file.
        WindowSettings ws(userfolders::settingsFile());
        ws.setState(QStringLiteral("remoteColumns"), old.header()->saveState());
        ws.sync();
    }
    window = std::make_unique<frmmain>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTreeWidget* list = window->ListView2;
    EXPECT_EQ(list->columnWidth(2), 333);
    EXPECT_EQ(list->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(list->isColumnHidden(3));
    EXPECT_EQ(list->columnCount(), 5);
    EXPECT_FALSE(list->isColumnHidden(kPerms));
    // A column the stored state knows nothing of could come back hidden or with next to no width,
    // so both are checked.
    EXPECT_GT(list->columnWidth(kPerms), 20);
    EXPECT_EQ(list->headerItem()->text(kPerms), "Permissions");

    // And the column's own width is kept from then on.
    list->setColumnWidth(kPerms, 150);
    window.reset();
    window = std::make_unique<frmmain>();
    EXPECT_EQ(window->ListView2->columnWidth(kPerms), 150);
}

}  // namespace
