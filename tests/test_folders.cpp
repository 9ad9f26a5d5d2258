// Whole folders both ways through the transfer queue, against pyftpdlib and
// vsftpd: the same tree and bytes on both sides, links, the question before
// a file in a subfolder is replaced, and a folder the server won't make.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/settings.h"
#include "remote/ui/remotetree.h"
#include "support/filemoves.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/ui/frmprog.h"
#include "transfer/transferservice.h"

namespace {

using Answer = OverwriteQuestion::Answer;

// A tree on the disk: relative path -> bytes, folders as "path/" -> "".
// Links are listed as "path@" so a test sees one that should not be there.
std::map<QString, QByteArray> treeOf(const QString& top)
{
    std::map<QString, QByteArray> tree;
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = path.mid(top.size() + 1);
        if (info.isSymLink())
            tree[rel + "@"] = {};
        else if (info.isDir())
            tree[rel + "/"] = {};
        else
            tree[rel] = readLocal(path);
    }
    return tree;
}

bool writeTree(const QString& top, const std::map<QString, QByteArray>& tree)
{
    for (const auto& [rel, bytes] : tree) {
        const QString path = top + "/" + rel;
        if (rel.endsWith('/')) {
            if (!QDir().mkpath(path))
                return false;
        } else if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeLocal(path, bytes)) {
            return false;
        }
    }
    return true;
}

// Three levels, blanks and UTF-8 in names, an empty file and an empty folder.
std::map<QString, QByteArray> sampleTree()
{
    return {
        {"a file.txt", randomBytes(1025)},
        {"empty folder/", {}},
        {"sub one/", {}},
        {"sub one/\u00fcn\u00ef c\u00f6d\u00e9 \u65e5\u672c.bin", randomBytes(3000)},
        {"sub one/deeper level/", {}},
        {"sub one/deeper level/z.bin", randomBytes(70 * 1024 + 3)},
        {"sub one/deeper level/empty.bin", {}},
    };
}

class Folders : public ServerWindowTest {
protected:
    QString serverPath(const QString& rel) const { return server->localPath(remoteDir + rel); }
    // A tree on the server, made as the server's user so uploads may replace it.
    bool putTree(const QString& rel, const std::map<QString, QByteArray>& tree)
    {
        if (!server->makeFolder(remoteDir + rel))
            return false;
        for (const auto& [path, bytes] : tree) {
            const QString at = remoteDir + rel + "/" + path;
            if (!(path.endsWith('/') ? server->makeFolder(at.chopped(1))
                                     : (server->makeFolder(at.left(at.lastIndexOf('/'))) && server->putFile(at, bytes))))
                return false;
        }
        return true;
    }

    // Server > Download folder on the tree node of `rel` (under remoteDir),
    // opened as a typed path opens it.
    bool downloadFolder(const QString& rel)
    {
        if (!window->openRemotePath(remoteDir + rel))
            return false;
        window->zRemDownDir();
        return waitForTransfers(*window);
    }
    // Client > Upload folder on the folder list's entry for `path`.
    bool uploadFolder(const QString& path)
    {
        if (!window->openLocalPath(path))
            return false;
        window->zLokUpDir();
        return waitForTransfers(*window);
    }
    QStringList logLines() const { return panes::logLines(window->log().text()); }
    bool logHas(const QString& part) const
    {
        return logLines().filter(part).size() > 0;
    }

    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
};

TEST_P(Folders, ATreeGoesDownAndBackUpWholeAndTheSame)
{
    const std::map<QString, QByteArray> tree = sampleTree();
    ASSERT_TRUE(putTree("top dir", tree));

    ASSERT_TRUE(downloadFolder("top dir"));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(treeOf(localPath + "/top dir"), tree);
    // Every folder is named in the log as it is listed, before the files.
    const QStringList lines = logLines();
    const qsizetype firstFile = lines.indexOf(lines.filter(" > Accomplishing data transfer").value(0));
    for (const QString& folder : {QString(), QString("/empty folder"), QString("/sub one"),
                                  QString("/sub one/deeper level")}) {
        const QString listed = "Listed folder: \"" + remoteDir + "top dir" + folder + "\"";
        const QStringList hits = lines.filter(listed);
        ASSERT_EQ(hits.size(), 1) << listed.toStdString();
        EXPECT_LT(lines.indexOf(hits[0]), firstFile);
    }
    // The folder's place in the run went to its four files.
    EXPECT_EQ(window->transfers().runFiles().size(), 4u);

    // A local link in the folder is not followed on the way up.
    ASSERT_TRUE(QFile::link(localPath + "/top dir/a file.txt", localPath + "/top dir/sub one/link.txt"));
    ASSERT_TRUE(QFile::link(localPath + "/top dir/sub one", localPath + "/top dir/link dir"));
    ASSERT_TRUE(server->makeFolder(remoteDir + "up"));
    currentState().RemoteDir = remoteDir + "up/";
    dialogs.clear();
    window->log().clear();
    ASSERT_TRUE(uploadFolder(localPath + "/top dir"));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(treeOf(serverPath("up/top dir")), tree);
    EXPECT_TRUE(logHas(" > Symbolic link or special file, not sent: \"" + localPath + "/top dir/link dir\""));
    // Nothing was there to ask about.
    EXPECT_TRUE(overwrite.asked.empty());
}

TEST_P(Folders, LinksToFoldersAreNotDescendedAndLinksToFilesArrive)
{
    if (GetParam() == FtpServerKind::Pyftpdlib)
        GTEST_SKIP() << "pyftpdlib lists a link as what it points to";
    ASSERT_TRUE(putTree("links", {{"real.txt", "real"}, {"realdir/inner.txt", "inner"}}));
    ASSERT_TRUE(server->makeLink(remoteDir + "links/to-file", "real.txt"));
    ASSERT_TRUE(server->makeLink(remoteDir + "links/to-dir", "realdir"));
    ASSERT_TRUE(downloadFolder("links"));
    const std::map<QString, QByteArray> expected{
        {"real.txt", "real"}, {"realdir/", {}}, {"realdir/inner.txt", "inner"}, {"to-file", "real"}};
    EXPECT_EQ(treeOf(localPath + "/links"), expected);
    EXPECT_TRUE(logHas("not followed: \"" + remoteDir + "links/to-dir\""));
}

// Only regular files are read: a device (read without end), a FIFO (which
// blocks) and a socket, and a link to a device, are each skipped with a log
// line, the download ends, and nothing of them reaches the disk.
TEST_P(Folders, DevicesFifosAndSocketsAreSkippedNotDownloaded)
{
    if (GetParam() == FtpServerKind::Pyftpdlib)
        GTEST_SKIP() << "pyftpdlib lists every entry that is no folder as a file";
    ASSERT_TRUE(putTree("specials", {{"real.txt", "real"}, {"sub/inner.txt", "inner"}}));
    const QByteArray at = QFile::encodeName(serverPath("specials/"));
    // The character device /dev/zero is, made inside the served root (sshd
    // chroots each session, so a link to the machine's own would dangle).
    ASSERT_EQ(::mknod(at + "zero", S_IFCHR | 0666, makedev(1, 5)), 0) << std::strerror(errno);
    ASSERT_EQ(::mkfifo(at + "sub/fifo", 0666), 0) << std::strerror(errno);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, "sock", 4);
    // Bound by a short relative name: the whole path is longer than a
    // socket's address holds.
    const QString cwd = QDir::currentPath();
    ASSERT_EQ(::chdir(at.constData()), 0);
    const int bound = ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    ASSERT_EQ(::chdir(QFile::encodeName(cwd).constData()), 0);
    ::close(sock);
    ASSERT_EQ(bound, 0) << std::strerror(errno);
    ASSERT_TRUE(server->makeLink(remoteDir + "specials/to-zero", "zero"));

    ASSERT_TRUE(downloadFolder("specials"));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(treeOf(localPath + "/specials"),
              (std::map<QString, QByteArray>{{"real.txt", "real"}, {"sub/", {}}, {"sub/inner.txt", "inner"}}));
    const QString top = remoteDir + "specials/";
    for (const QString& line : {"(a device), not downloaded: \"" + top + "zero\"",
                                "(a FIFO), not downloaded: \"" + top + "sub/fifo\"",
                                "(a socket), not downloaded: \"" + top + "sock\"",
                                "(a link to a device), not downloaded: \"" + top + "to-zero\""})
        EXPECT_TRUE(logHas(" > Not a regular file " + line)) << line.toStdString() << "\n"
                                                             << logLines().join('\n').toStdString();

    // Chosen in the list, they show their kind and are not queued either.
    ASSERT_TRUE(window->openRemotePath(top));
    QTreeWidget* list = window->ListView2;
    for (const auto& [name, kind] : std::vector<std::pair<QString, QString>>{{"zero", "device"},
                                                                              {"sock", "socket"},
                                                                              {"to-zero", "link to device"}}) {
        QTreeWidgetItem* item = ui::itemNamed(list, name);
        ASSERT_TRUE(item) << name.toStdString();
        EXPECT_EQ(item->text(1), kind);
        item->setSelected(true);
    }
    list->setCurrentItem(ui::itemNamed(list, "zero"), 0, QItemSelectionModel::Select);
    dialogs.clear();
    window->log().clear();
    window->zRemDown();
    EXPECT_TRUE(waitForTransfers(*window));
    for (const QString& line : {"(a device), not downloaded: \"" + top + "zero\"",
                                "(a socket), not downloaded: \"" + top + "sock\"",
                                "(a link to a device), not downloaded: \"" + top + "to-zero\""})
        EXPECT_TRUE(logHas(" > Not a regular file " + line)) << line.toStdString();
    for (const char* name : {"zero", "zero.part", "sock", "to-zero", "to-zero.part"})
        EXPECT_FALSE(QFileInfo::exists(localPath + "/" + name)) << name;
}

// Names an SFTP listing leaves out are said in the walk's log line, as FTP's are.
TEST_P(Folders, NamesLeftOutOfAnSftpListingAreCounted)
{
    if (GetParam() != FtpServerKind::Sshd)
        GTEST_SKIP() << "the FTP listings' count is tested against the fault server";
    ASSERT_TRUE(putTree("odd names", {{"plain.txt", "plain"}}));
    for (const char* name : {"line\nbreak", "back\\slash"})
        ASSERT_TRUE(writeLocal(serverPath("odd names/") + name, "x"));
    ASSERT_TRUE(downloadFolder("odd names"));
    EXPECT_EQ(treeOf(localPath + "/odd names"), (std::map<QString, QByteArray>{{"plain.txt", "plain"}}));
    EXPECT_TRUE(logHas(" > Left out of \"" + remoteDir + "odd names\": 2 entries that are not plain file names "
                       "(1 holding / or \\, 1 holding CR, LF or NUL)"))
        << logLines().join('\n').toStdString();
}

// A local folder of the tree that is a link (made by someone else) is
// skipped with what is in it: nothing is written where it points.
TEST_P(Folders, ALocalFolderThatIsALinkIsNotWrittenThrough)
{
    ASSERT_TRUE(putTree("tree", {{"top.txt", "top"}, {"sub/inner.txt", "inner"}}));
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(localPath + "/tree"));
    ASSERT_TRUE(QFile::link(outside.path(), localPath + "/tree/sub"));
    ASSERT_TRUE(downloadFolder("tree"));
    EXPECT_EQ(readLocal(localPath + "/tree/top.txt"), "top");
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_TRUE(logHas(" > Local folder is a symbolic link! " + localPath + "/tree/sub skipped!"));
    ASSERT_EQ(dialogs.texts().size(), 2);
    EXPECT_EQ(dialogs.texts()[1], "Data transfer completed.\n1 of 2 files failed; see the log.");
}

// A file of a folder that the server will not give or take fails alone,
// with the server's reason in the failed list, and the others move; no box
// for it but the run's end. vsftpd serves its anonymous user as "ftp", who
// may neither read a file of mode 000 nor replace one of root's.
TEST_P(Folders, AFileTheServerRefusesFailsAloneAndTheOthersMove)
{
    if (GetParam() != FtpServerKind::Vsftpd)
        GTEST_SKIP() << "serves as root, who may read and replace any file";
    const std::map<QString, QByteArray> tree{{"a.txt", "a"}, {"locked.txt", "locked"}, {"sub/b.txt", "b"}};
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        dialogs.clear();
        window->log().clear();
        const QString name = upload ? "up" : "down";
        const QString locked = serverPath(name + "/locked.txt");
        if (upload) {
            ASSERT_TRUE(writeTree(localPath + "/up", tree));
            ASSERT_TRUE(server->makeFolder(remoteDir + "up"));
            ASSERT_TRUE(writeLocal(locked, "root's"));
            ASSERT_EQ(::chown(QFile::encodeName(locked).constData(), 0, 0), 0);
            ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadOther));
            ASSERT_TRUE(uploadFolder(localPath + "/up"));
        } else {
            ASSERT_TRUE(putTree("down", tree));
            ASSERT_TRUE(QFile::setPermissions(locked, {}));
            ASSERT_TRUE(downloadFolder("down"));
        }
        std::map<QString, QByteArray> moved = tree;
        moved.erase("locked.txt");
        moved["sub/"] = {};
        std::map<QString, QByteArray> there = treeOf(upload ? serverPath("up") : currentState().LocalDir + "down");
        if (upload)
            there.erase("locked.txt");
        EXPECT_EQ(there, moved) << logLines().join('\n').toStdString();
        EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed.\n1 of 3 files failed; see the log."});
        const auto& failures = window->transfers().failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].file.name, "locked.txt");
        EXPECT_TRUE(failures[0].reason.startsWith(upload ? "553" : "550")) << failures[0].reason.toStdString();
        EXPECT_TRUE(logHas(upload ? " > Cant create requested file on server! " + remoteDir + "up/locked.txt skipped!"
                                  : " > Can't open file path! " + remoteDir + "down/locked.txt skipped!"));
        if (upload)
            EXPECT_EQ(readLocal(locked), "root's");
    }
}

// The question before a file is replaced reaches files in subfolders, on
// both sides; an answer for the rest of the batch answers them all.
TEST_P(Folders, TheQuestionReachesFilesInSubfolders)
{
    const std::map<QString, QByteArray> fresh{{"f0.txt", "new zero"}, {"sub/f1.txt", "new one"}, {"sub/f2.txt", "new two"}};
    const std::map<QString, QByteArray> old{{"f0.txt", "old 0"}, {"sub/f1.txt", "old 1"}, {"sub/f2.txt", "old 2"}};
    struct Case {
        const char* name;
        std::vector<std::pair<Answer, bool>> answers;
        std::size_t asked;
        std::map<QString, QByteArray> after;  // the target side's files
    };
    const std::vector<Case> cases{
        {"one answer each", {{Answer::Overwrite, false}, {Answer::Skip, false}, {Answer::Rename, false}}, 3,
         {{"f0.txt", "new zero"}, {"sub/", {}}, {"sub/f1.txt", "old 1"}, {"sub/f2.txt", "old 2"},
          {"sub/f2 (1).txt", "new two"}}},
        {"skip for the rest", {{Answer::Skip, true}}, 1,
         {{"f0.txt", "old 0"}, {"sub/", {}}, {"sub/f1.txt", "old 1"}, {"sub/f2.txt", "old 2"}}},
        {"overwrite for the rest", {{Answer::Overwrite, true}}, 1,
         {{"f0.txt", "new zero"}, {"sub/", {}}, {"sub/f1.txt", "new one"}, {"sub/f2.txt", "new two"}}},
    };
    for (bool upload : {false, true}) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(upload ? "upload, " : "download, ") + c.name);
            const QString name = QString("q%1%2").arg(upload ? "up" : "down").arg(n++);
            const QString localTop = localPath + "/" + name;
            ASSERT_TRUE(upload ? writeTree(localTop, fresh) : putTree(name, fresh));
            ASSERT_TRUE(upload ? putTree(name, old) : writeTree(localTop, old));
            overwrite.asked.clear();
            for (const auto& [a, rest] : c.answers)
                overwrite.answer(a, rest);
            dialogs.clear();
            ASSERT_TRUE(window->openRemotePath(remoteDir));  // where an upload goes
            ASSERT_TRUE(upload ? uploadFolder(localTop) : downloadFolder(name));
            EXPECT_EQ(overwrite.asked.size(), c.asked);
            EXPECT_EQ(treeOf(upload ? serverPath(name) : localTop), c.after);
            EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
        }
    }
}

// A refused MKD is "it exists" only when the parent holds a folder of that
// name: a file in its place is not one, and nothing is sent into it.
TEST_P(Folders, AFolderTheServerWontMakeIsNotTakenForOneThatExists)
{
    ASSERT_TRUE(writeTree(localPath + "/blocked", {{"inside.txt", "x"}}));
    ASSERT_TRUE(server->putFile(remoteDir + "blocked", "a file, not a folder"));
    ASSERT_TRUE(uploadFolder(localPath + "/blocked"));
    ASSERT_EQ(dialogs.texts().size(), 2);
    EXPECT_TRUE(dialogs.texts()[0].startsWith("Can't create the folder \"" + remoteDir + "blocked\" on the server"))
        << dialogs.texts()[0].toStdString();
    EXPECT_EQ(readLocal(serverPath("blocked")), "a file, not a folder");
    EXPECT_TRUE(overwrite.asked.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, Folders, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

}  // namespace
