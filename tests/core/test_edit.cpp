// Editing a server's file: where its copy lives, seeing every kind of save,
// and the upload that asks before overwriting and never leaves half a file,
// against pyftpdlib, vsftpd and sshd.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/connectionsettings.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "edit/editcache.h"
#include "edit/editing.h"
#include "edit/editorcommand.h"
#include "edit/editwatcher.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"

namespace {

using edit::EditedFile;
using edit::EditServer;

// Runs the event loop until `done` holds or `ms` pass; whether it held.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    // A nested event loop, not a sleep, so the watcher's timers, signals and uploads go on running
    // while a test waits.
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is also the context object of this shot, so when `done` holds early and the loop is
    // destroyed, the pending timeout is dropped with it.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    tick.start(20);
    // Asked once before entering, so a condition that already holds costs no wait; after that the
    // tick asks every 20 ms.
    if (!done())
        loop.exec();
    // Asked again rather than remembering which timer ended the loop: a condition that comes true
    // right at the deadline still counts as met.
    return done();
}

// Waits the full `ms`, since the condition never holds, with events still delivered. Used where a
// test must show that nothing happens.
void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Truncates and rewrites the same file, so its inode stays. QFile buffers the bytes and flushes
// them when `f` closes on return; the result says that all of them were accepted.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, just like a file with nothing in it, so compare the
// result with text that is not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---------------------------------------------------------------------------
// The copy's place

TEST(EditCache, ComponentsBecomeSafeNamesThatReadBack)
{
    struct Row {
        QString component;
        QString want;  // empty: only checked to be safe and to read back
    };
    // 304 bytes with the extension, past the 255 that a file name may usually have on Linux.
    const QString long300 = QString(300, QLatin1Char('a')) + QStringLiteral(".txt");
    // The percent sign starts an escape, so it must be escaped itself: "100%.txt" becomes
    // "100%25.txt", or it could not be read back without doubt. "." and ".." are escaped whole
    // because they would name folders, while ".bashrc" is an ordinary name. Spaces, quotes and
    // `$(...)` stay as they are; no shell sees the name.
    const Row rows[] = {
        {QStringLiteral("report.txt"), QStringLiteral("report.txt")},
        {QStringLiteral("été ☃.md"), QStringLiteral("été ☃.md")},
        {QStringLiteral("a b;$(touch x)'.txt"), QStringLiteral("a b;$(touch x)'.txt")},
        {QStringLiteral("100%.txt"), QStringLiteral("100%25.txt")},
        {QStringLiteral("."), QStringLiteral("%2E")},
        {QStringLiteral(".."), QStringLiteral("%2E%2E")},
        {QStringLiteral("tab\there"), QStringLiteral("tab%09here")},
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc")},
        // Latin-1 bytes from a server that is not UTF-8: kept as escapes.
        {inet::fromWire(QByteArray("caf\xe9.txt")), QStringLiteral("caf%E9.txt")},
        {inet::fromWire(QByteArray("\xff\xfe")), QStringLiteral("%FF%FE")},
    };
    for (const Row& r : rows) {
        const QString name = edit::localName(r.component);
        if (!r.want.isEmpty())
            EXPECT_EQ(name, r.want) << r.component.toStdString();
        const std::optional<QString> back = edit::nameFromLocal(name);
        ASSERT_TRUE(back.has_value()) << name.toStdString();
        // Compared as bytes on the wire, because those are what the server must get back to find
        // the same file.
        EXPECT_TRUE(inet::toWire(*back) == inet::toWire(r.component)) << name.toStdString();
    }
    // Too long to keep: at most 255 bytes, unique, the type kept.
    const QString a = edit::localName(long300);
    // Shares its first 300 letters with `long300` and differs only after them, so plain cutting
    // would give both the same local name.
    const QString b = edit::localName(QString(300, QLatin1Char('a')) + QStringLiteral("b.txt"));
    EXPECT_LE(a.toUtf8().size(), 255);
    EXPECT_TRUE(a.endsWith(QLatin1String(".txt")));
    EXPECT_NE(a, b);
    // U+263A takes three bytes in UTF-8, so 200 characters make 600 bytes: the limit has to be
    // counted in bytes, not in characters.
    EXPECT_LE(edit::localName(QString(200, QChar(0x263A))).toUtf8().size(), 255);
}

TEST(EditCache, EachServerHasItsOwnPrivateFolderAndNoLinkIsFollowed)
{
    QTemporaryDir cache;
    // The base identity; each of the three variants below changes one field of it: port, service
    // or user.
    const EditServer one{QStringLiteral("files.example.org"), 21, QStringLiteral("me"), INTERNET_SERVICE_FTP};
    EditServer other = one;
    other.port = 2121;
    EditServer sftp = one;
    sftp.service = INTERNET_SERVICE_SFTP;
    EditServer user = one;
    // A user name that itself looks like user, host and port, so that gluing the fields together
    // carelessly could confuse it with another server.
    user.user = QStringLiteral("me@files.example.org,21");
    const QString folders[] = {edit::serverFolder(cache.path(), one), edit::serverFolder(cache.path(), other),
                               edit::serverFolder(cache.path(), sftp), edit::serverFolder(cache.path(), user)};
    // Compares each of the six pairs once.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(folders[i], folders[j]);
    EXPECT_TRUE(folders[0].startsWith(cache.path() + QStringLiteral("/Zephtra/edit/")));

    QString why;
    // The ".." is taken as the name of one component and not resolved, so the place stays below
    // the server's folder, here at "/srv/%2E%2E/www/index.html".
    const std::optional<QString> place = edit::preparePlace(folders[0], QStringLiteral("/srv/../www/index.html"), &why);
    ASSERT_TRUE(place) << why.toStdString();
    EXPECT_EQ(*place, folders[0] + QStringLiteral("/srv/%2E%2E/www/index.html"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folders[0]).constData(), &st), 0);
    // Only the owner may enter, and this holds for the folders made below it too, as the next
    // check on "/srv" shows.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folders[0] + QStringLiteral("/srv")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link put in the cache, at a folder or at the file, leads nowhere.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folders[0] + QStringLiteral("/etc")));
    EXPECT_FALSE(edit::preparePlace(folders[0], QStringLiteral("/etc/passwd"), &why));
    // The link's target does not exist. A check that follows links would call the place free, and
    // writing there would then create "x" in the other folder; the link itself has to be looked
    // at.
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/x"), folders[0] + QStringLiteral("/srv/y.txt")));
    EXPECT_FALSE(edit::preparePlace(folders[0], QStringLiteral("/srv/y.txt"), &why));
    // A path ending in a slash names no file, and a relative one has no fixed place on the server;
    // both are refused.
    EXPECT_FALSE(edit::preparePlace(folders[0], QStringLiteral("/srv/"), &why));
    EXPECT_FALSE(edit::preparePlace(folders[0], QStringLiteral("relative.txt"), &why));
    // The refusals must come before anything is created through the links, so the folder they
    // point to is still empty.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST(EditCache, ScratchNamesOfEditors)
{
    for (const char* n : {"4913", "notes.txt~", ".notes.txt.swp", ".notes.txt.swx", ".goutputstream-ABC123",
                          "notes.txt___jb_tmp___", "notes.txt___jb_old___", ".#notes.txt"})
        EXPECT_TRUE(edit::isScratchName(QString::fromUtf8(n))) << n;
    // Near misses: a name must match a scratch pattern as a whole, so "4913.txt" and a bare "swp"
    // are files like any other.
    for (const char* n : {"notes.txt", ".bashrc", "4913.txt", "swp"})
        EXPECT_FALSE(edit::isScratchName(QString::fromUtf8(n))) << n;
}

TEST(EditConflict, NamesAndDecisions)
{
    // The 42 seconds do not appear in the names below, which stop at the minute and write 10.15
    // with a dot.
    const QDateTime when(QDate(2027, 1, 4), QTime(10, 15, 42));
    EXPECT_EQ(edit::conflictName(QStringLiteral("name.ext"), when), QStringLiteral("name (conflict 2027-01-04 10.15).ext"));
    // A leading dot does not begin an extension, so the mark goes after the whole name; with
    // "name.ext" it goes before the last dot.
    EXPECT_EQ(edit::conflictName(QStringLiteral(".htaccess"), when), QStringLiteral(".htaccess (conflict 2027-01-04 10.15)"));
    EXPECT_EQ(edit::conflictName(QStringLiteral("Makefile"), when), QStringLiteral("Makefile (conflict 2027-01-04 10.15)"));
    EXPECT_EQ(edit::theirsName(QStringLiteral("index.html")), QStringLiteral("index (server).html"));

    const QDateTime t1 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QDateTime t2 = t1.addSecs(60);
    struct Row {
        edit::RemoteStamp recorded, now;
        bool changed;
    };
    // Either a different size or a different time is enough: 10 to 11 bytes at the same time is a
    // change. A value that was not recorded is left out of the comparison, so -1 against 99 bytes
    // with equal times is none.
    const Row rows[] = {
        {{10, t1, true}, {10, t1, true}, false},
        {{10, t1, true}, {11, t1, true}, true},
        {{10, t1, true}, {10, t2, true}, true},
        {{10, t1, true}, {-1, {}, false}, true},      // deleted meanwhile
        {{10, {}, true}, {10, t2, true}, false},      // no time was known: size alone
        {{-1, t1, true}, {99, t1, true}, false},      // no size was known: time alone
    };
    for (const Row& r : rows)
        EXPECT_EQ(edit::changedOnServer(r.recorded, r.now), r.changed)
            << r.recorded.size << " -> " << r.now.size;
}

TEST(EditorCommand, SplitOnceTheFileAlwaysOneArgumentNeverAShell)
{
    // Holds a space, shell syntax, a quote and "%f" itself. Putting the name in before splitting
    // would break it at the space, and expanding the result again would replace the "%f" inside
    // the name.
    const QString file = QStringLiteral("/c/a b;$(touch x)'%f.txt");
    struct Row {
        QString command;
        QString program;
        QStringList arguments;
    };
    // Quotes group words and are then removed. "%f" is replaced also inside a longer word, as in
    // "%f:1"; a command without it gets the file as its last argument, after "--wait".
    const Row rows[] = {
        {QStringLiteral("gedit %f"), QStringLiteral("gedit"), {file}},
        {QStringLiteral("\"/opt/my editor/run\" --wait"), QStringLiteral("/opt/my editor/run"), {QStringLiteral("--wait"), file}},
        {QStringLiteral("code --goto %f:1"), QStringLiteral("code"), {QStringLiteral("--goto"), file + QStringLiteral(":1")}},
        {QStringLiteral("sh -c \"echo $0\" %f"), QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $0"), file}},
    };
    for (const Row& r : rows) {
        const std::optional<edit::EditorLaunch> l = edit::editorLaunch(r.command, file);
        ASSERT_TRUE(l) << r.command.toStdString();
        EXPECT_EQ(l->program, r.program);
        EXPECT_EQ(l->arguments, r.arguments) << l->arguments.join('|').toStdString();
    }
    // A command of blanks has no program to start, so there is no launch at all.
    EXPECT_FALSE(edit::editorLaunch(QStringLiteral("   "), file));
}

// ---------------------------------------------------------------------------
// Seeing every save

// How editors save: each writes `bytes` as the new content of `file`.
struct SaveStyle {
    const char* name;
    // An ASSERT inside such a function leaves only that function, not the test that called it; the
    // test notices a failed save through its own checks.
    std::function<void(const QString& file, const QByteArray& bytes)> save;
};

// Same folder as the file, so a rename between the two stays on one file system.
QString beside(const QString& file, const QString& name) { return QFileInfo(file).absolutePath() + QLatin1Char('/') + name; }

const SaveStyle kStyles[] = {
    {"in place", [](const QString& f, const QByteArray& b) { ASSERT_TRUE(writeFile(f, b)); }},
    {"new file renamed over",
     [](const QString& f, const QByteArray& b) {
         const QString tmp = beside(f, QStringLiteral(".goutputstream-XYZ"));
         ASSERT_TRUE(writeFile(tmp, b));
         // The rename puts another inode under the name, so a watch tied to the old inode would
         // hear of no later save.
         ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(f).constData()), 0);
     }},
    {"backup rename then new file (vim)",
     [](const QString& f, const QByteArray& b) {
         // Created and removed at once, so folder changes arrive before the file itself is
         // touched.
         const QString probe = beside(f, QStringLiteral("4913"));
         ASSERT_TRUE(writeFile(probe, ""));
         QFile::remove(probe);
         const QString backup = f + QLatin1Char('~');
         QFile::remove(backup);
         // From here until the new file is written the name does not exist, and the old content
         // lives on under the backup name.
         ASSERT_EQ(::rename(QFile::encodeName(f).constData(), QFile::encodeName(backup).constData()), 0);
         settle(50);  // the file is briefly missing
         ASSERT_TRUE(writeFile(f, b));
         QFile::remove(backup);
     }},
    {"JetBrains safe write",
     [](const QString& f, const QByteArray& b) {
         const QString tmp = f + QStringLiteral("___jb_tmp___");
         const QString old = f + QStringLiteral("___jb_old___");
         ASSERT_TRUE(writeFile(tmp, b));
         // Two renames with a gap between them: the old file steps aside, then the finished one
         // takes its name. No events are processed in the gap, so the watcher sees only the
         // result.
         ASSERT_EQ(::rename(QFile::encodeName(f).constData(), QFile::encodeName(old).constData()), 0);
         ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(f).constData()), 0);
         QFile::remove(old);
     }},
};

TEST(EditWatcher, EveryChangedSaveIsSeenOnceWhateverTheEditorDoes)
{
    for (const SaveStyle& style : kStyles) {
        SCOPED_TRACE(style.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("notes.txt"));
        ASSERT_TRUE(writeFile(file, "first\n"));
        edit::EditWatcher watcher;
        QList<QByteArray> seen;
        QObject::connect(&watcher, &edit::EditWatcher::changed, [&](const QString& path, const QByteArray& digest) {
            EXPECT_EQ(path, file);
            seen << digest;
            watcher.setBaseline(path, digest);  // as an upload does
        });
        // The hash of "first\n" is the starting baseline; a save counts as a change only when its
        // content differs from the baseline.
        watcher.watch(file, *edit::contentHash(file));
        for (const QByteArray& content : {QByteArray("second\n"), QByteArray("third, longer\n")}) {
            // Taken before the save, because some styles run the event loop while saving and the
            // signal may already arrive then.
            const int before = int(seen.size());
            style.save(file, content);
            ASSERT_TRUE(waitUntil([&] { return seen.size() > before; }, 4000)) << "a save went unseen";
            // The digest reported must be that of the finished file, not of a half-written or
            // older state.
            EXPECT_TRUE(seen.back() == *edit::contentHash(file));
            EXPECT_TRUE(readFile(file) == content);
        }
        // A save that changes nothing, and scratch files beside it.
        style.save(file, "third, longer\n");
        ASSERT_TRUE(writeFile(beside(file, QStringLiteral(".notes.txt.swp")), "swap"));
        // An absence can only be shown by waiting longer than the watcher takes to report a
        // change.
        settle(1500);
        // One for "second" and one for "third, longer": no save was reported twice, and neither
        // the unchanged save nor the swap file added one.
        EXPECT_EQ(seen.size(), 2);
    }
}

TEST(EditWatcher, WaitsForQuietAndForAFileThatIsBrieflyMissing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.txt"));
    ASSERT_TRUE(writeFile(file, "0"));
    edit::EditWatcher watcher;
    int seen = 0;
    QObject::connect(&watcher, &edit::EditWatcher::changed, [&] { ++seen; });
    watcher.watch(file, *edit::contentHash(file));
    // Writes every 100 ms: nothing counts until they stop.
    for (int i = 1; i <= 8; ++i) {
        // Each write has different content, so it is only the short pause between writes that
        // holds the signal back for these 800 ms or so.
        ASSERT_TRUE(writeFile(file, QByteArray::number(i)));
        settle(100);
    }
    EXPECT_EQ(seen, 0);
    // Eight writes end in a single signal, once the file has been left alone.
    ASSERT_TRUE(waitUntil([&] { return seen == 1; }, 3000));
    // Deleted: nothing said, still watched; made again: seen.
    ASSERT_TRUE(QFile::remove(file));
    settle(1200);
    EXPECT_EQ(seen, 1);
    // A missing file stays on the watch list, since many editors remove the name for a moment
    // while saving.
    EXPECT_TRUE(watcher.watching(file));
    ASSERT_TRUE(writeFile(file, "back"));
    EXPECT_TRUE(waitUntil([&] { return seen == 2; }, 4000));
}

// ---------------------------------------------------------------------------
// Uploads against real servers

// The connections of the test, one per server, made directly.
class DirectConnections : public edit::EditConnections {
public:
    ~DirectConnections() override
    {
        for (auto& [key, h] : opens)
            InternetCloseHandle(h);
    }
    // Fills `as` with the identity that the tests pass to `open`; its text is the key of both
    // maps, so call this once per server. The maps are filled even when connecting fails: the
    // handle is then 0, and `run` reports "not connected".
    bool add(const TestFtpServer& server, EditServer* as)
    {
        const HINTERNET open = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        const HINTERNET c = InternetConnectA(open, server.host(), server.port(), server.user(), server.password(),
                                             server.service(), INTERNET_FLAG_PASSIVE, 0);
        *as = EditServer{server.host(), server.port(), server.user(), server.service()};
        opens[as->text()] = open;
        conns[as->text()] = c;
        return c != 0;
    }
    bool run(const EditServer& server, const QString&, const std::function<bool(HINTERNET)>& attempt,
             inet::LastFailure* failure) override
    {
        // Looks with `count` first, because `[]` on an unknown key would insert an empty entry.
        const HINTERNET h = conns.count(server.text()) ? conns[server.text()] : 0;
        if (!h) {
            failure->text = QStringLiteral("not connected");
            return false;
        }
        // Runs the attempt once, with no retry or reconnect. `failure` is written only when the
        // result is false, and is read from the handle straight after the attempt.
        if (attempt(h))
            return true;
        *failure = inet::lastFailure(h);
        return false;
    }
    std::map<QString, HINTERNET> opens, conns;
};

// Any kind other than the two named gives pyftpdlib.
std::unique_ptr<TestFtpServer> makeServer(const QString& kind)
{
    if (kind == QLatin1String("vsftpd"))
        return std::make_unique<VsftpdServer>();
    if (kind == QLatin1String("sshd"))
        return std::make_unique<SshdServer>();
    return std::make_unique<PyftpdlibServer>();
}

// Everything one running program would have: its own cache, its own list of edited files,
// connections and a ready answer in place of the question dialog.
struct Editor {
    QTemporaryDir cache;
    QTemporaryDir data;
    DirectConnections connections;
    // Built from `connections`, so it must be declared after it; it is then also destroyed first,
    // while the connections and both folders still exist.
    edit::Editing editing{connections};
    QStringList log;
    // The harmless default: a question that a test did not expect leaves the server's file alone,
    // and `asked` still counts it.
    edit::ConflictAnswer answer = edit::ConflictAnswer::Cancel;
    int asked = 0;
    Editor()
    {
        editing.setCacheRoot(cache.path());
        editing.setListFile(edit::listFileIn(data.path()));
        editing.setLog([this](const QString& l) { log << l; });
        editing.setConflictQuestion([this](const EditedFile&) {
            ++asked;
            return answer;
        });
    }
    // `local` must be a path that `open` returned and that has not been stopped since; the result
    // of `find` is used without a check.
    const EditedFile& entry(const QString& local) { return *editing.find(local); }
};

class EditServers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        useSshTestHome();
        server = makeServer(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(ed.connections.add(*server, &where));
    }
    std::unique_ptr<TestFtpServer> server;
    // Declared after `server`, so it goes first and its handles are closed while the server object
    // still exists.
    Editor ed;
    EditServer where;
};

TEST_P(EditServers, EachChangedSaveIsUploadedUnderATemporaryNameAndRenamed)
{
    const QString remote = server->writableRemote() + QStringLiteral("/page.html");
    ASSERT_TRUE(server->putFile(remote, "<p>old</p>\n"));
    const bool vsftpd = QString::fromLatin1(GetParam()) == QLatin1String("vsftpd");
    // (vsftpd's anonymous user may neither read such a file nor change modes.)
    if (!vsftpd)
        ::chmod(QFile::encodeName(server->localPath(remote)).constData(), 0640);
    QString why;
    // 11 is the size of "<p>old</p>\n" and 0640 the mode set just above, as a listing would have
    // told them.
    const std::optional<QString> local = ed.editing.open(where, remote, {11, 0640, false}, true, &why);
    ASSERT_TRUE(local) << why.toStdString();
    EXPECT_TRUE(readFile(*local) == "<p>old</p>\n");
    EXPECT_EQ(QFileInfo(*local).fileName(), QStringLiteral("page.html"));
    EXPECT_TRUE(local->startsWith(ed.cache.path()));

    for (const QByteArray& content : {QByteArray("<p>new</p>\n"), QByteArray("<p>newer, longer</p>\n")}) {
        ASSERT_TRUE(writeFile(*local, content));
        ASSERT_TRUE(waitUntil([&] { return server->fileBytes(remote) == content; }, 6000))
            << "the server holds " << server->fileBytes(remote).toStdString();
        // The bytes can be in place on the server's disk before the client has the reply and has
        // noted the new state. Saving again before that would test a different case.
        ASSERT_TRUE(waitUntil([&] { return ed.entry(*local).state == EditedFile::State::Uploaded; }, 3000));
    }
    const int uploads = int(ed.log.filter(QStringLiteral("Uploaded the edited file")).size());
    EXPECT_EQ(uploads, 2);
    ASSERT_TRUE(writeFile(*local, "<p>newer, longer</p>\n"));  // no change
    settle(1500);
    EXPECT_EQ(ed.log.filter(QStringLiteral("Uploaded the edited file")).size(), uploads);
    // Nothing left under the temporary name, the permissions kept.
    EXPECT_FALSE(QFileInfo::exists(server->localPath(server->writableRemote() + QStringLiteral("/.page.html.zephtra-upload"))));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(server->localPath(remote)).constData(), &st), 0);
    if (!vsftpd)
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The protocol log shows the way taken: the data goes to the temporary name, and only the
    // rename gives it the real one.
    if (vsftpd) {
        const QString plog = server->protocolLog();
        EXPECT_TRUE(plog.contains(QStringLiteral("STOR /upload/.page.html.zephtra-upload"))) << plog.toStdString();
        EXPECT_TRUE(plog.contains(QStringLiteral("RNTO /upload/page.html"))) << plog.toStdString();
    }
    EXPECT_TRUE(ed.log.filter(QStringLiteral("in place")).isEmpty());
}

TEST_P(EditServers, AFileChangedOnTheServerIsNeverOverwrittenUnasked)
{
    struct Row {
        edit::ConflictAnswer answer;
        const char* what;
    };
    const Row rows[] = {{edit::ConflictAnswer::Cancel, "Cancel"},
                        {edit::ConflictAnswer::Overwrite, "Overwrite"},
                        {edit::ConflictAnswer::SaveAsCopy, "Save mine as a copy"},
                        {edit::ConflictAnswer::OpenTheirs, "Open theirs"}};
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new file for each answer, c1.txt to c4.txt, so no row inherits the state or the
        // conflict copy of an earlier one.
        const QString remote = server->writableRemote() + QStringLiteral("/c%1.txt").arg(++n);
        // Dated an hour back and the later change one minute back, so the times differ clearly
        // even where a server gives them coarsely. The sizes differ as well, 9 bytes against 18.
        ASSERT_TRUE(server->putFile(remote, "theirs 0\n", QDateTime::currentDateTimeUtc().addSecs(-3600)));
        QString why;
        const std::optional<QString> local = ed.editing.open(where, remote, {}, true, &why);
        ASSERT_TRUE(local) << why.toStdString();
        // Someone else changes the file, then the user saves.
        ASSERT_TRUE(server->putFile(remote, "theirs 1, changed\n", QDateTime::currentDateTimeUtc().addSecs(-60)));
        // Set before the save, because the question is asked from within the wait below.
        ed.answer = r.answer;
        const int asked = ed.asked;
        ASSERT_TRUE(writeFile(*local, "mine\n"));
        // The question comes in the middle of an upload, so a higher count alone is too early; the
        // state must also have left Uploading.
        ASSERT_TRUE(waitUntil([&] { return ed.asked > asked && ed.entry(*local).state != EditedFile::State::Uploading; }, 6000));
        settle(100);
        const QStringList names = QDir(server->localPath(server->writableRemote())).entryList(QDir::Files | QDir::Hidden);
        // The number in the filter keeps the copies of other rows out of the count.
        const QStringList copies = names.filter(QStringLiteral("c%1 (conflict ").arg(n));
        switch (r.answer) {
        case edit::ConflictAnswer::Cancel:
            EXPECT_TRUE(server->fileBytes(remote) == "theirs 1, changed\n");
            // Cancel does not discard the edit: the entry stays in conflict and the user's text
            // stays in the local copy.
            EXPECT_EQ(ed.entry(*local).state, EditedFile::State::Conflict);
            EXPECT_TRUE(copies.isEmpty());
            break;
        case edit::ConflictAnswer::Overwrite:
            EXPECT_TRUE(server->fileBytes(remote) == "mine\n");
            EXPECT_EQ(ed.entry(*local).state, EditedFile::State::Uploaded);
            break;
        case edit::ConflictAnswer::SaveAsCopy:
            EXPECT_TRUE(server->fileBytes(remote) == "theirs 1, changed\n");
            // Must be fatal, as the next line reads the first element.
            ASSERT_EQ(copies.size(), 1) << names.join(',').toStdString();
            EXPECT_TRUE(server->fileBytes(server->writableRemote() + QLatin1Char('/') + copies[0]) == "mine\n");
            break;
        case edit::ConflictAnswer::OpenTheirs:
            EXPECT_TRUE(server->fileBytes(remote) == "theirs 1, changed\n");
            EXPECT_TRUE(readFile(beside(*local, QStringLiteral("c%1 (server).txt").arg(n))) == "theirs 1, changed\n");
            EXPECT_TRUE(readFile(*local) == "mine\n");
            // Opening theirs only puts the server's version beside the user's own; nothing is
            // decided yet, so the conflict remains.
            EXPECT_EQ(ed.entry(*local).state, EditedFile::State::Conflict);
            break;
        }
    }
}

// Runs each TEST_P once per server, and the name becomes the test's suffix, as in "/vsftpd".
INSTANTIATE_TEST_SUITE_P(Servers, EditServers, ::testing::Values("pyftpdlib", "vsftpd", "sshd"),
                         [](const auto& info) { return std::string(info.param); });

TEST(EditUpload, AServerThatWillNotRenameOverAFileGetsItInPlaceSaidOnce)
{
    PyftpdlibServer server;
    server.setRenameOverAllowed(false);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Editor ed;
    EditServer where;
    ASSERT_TRUE(ed.connections.add(server, &where));
    QStringList locals;
    // Two files on one server: the first finds out that the rename is refused, the second shows
    // that the notice is not repeated.
    for (const char* name : {"/upload/a.txt", "/upload/b.txt"}) {
        ASSERT_TRUE(server.putFile(QString::fromLatin1(name), "old"));
        QString why;
        const std::optional<QString> local = ed.editing.open(where, QString::fromLatin1(name), {}, true, &why);
        ASSERT_TRUE(local) << why.toStdString();
        locals << *local;
        ASSERT_TRUE(writeFile(*local, QByteArray("new ") + name));
        ASSERT_TRUE(waitUntil([&] { return server.fileBytes(QString::fromLatin1(name)) == QByteArray("new ") + name; }, 6000));
    }
    EXPECT_EQ(ed.log.filter(QStringLiteral("uploaded in place")).size(), 1) << ed.log.join('\n').toStdString();
    // After the refused rename the temporary file has to be removed, or each save would leave one
    // behind.
    EXPECT_FALSE(QFileInfo::exists(server.localPath(QStringLiteral("/upload/.a.txt.zephtra-upload"))));
}

TEST(EditUpload, TheSamePathOnTwoServersReachesEachItsOwn)
{
    PyftpdlibServer one;
    SshdServer two;
    useSshTestHome();
    ASSERT_TRUE(one.start()) << one.error().toStdString();
    ASSERT_TRUE(two.start()) << two.error().toStdString();
    Editor ed;
    EditServer a, b;
    ASSERT_TRUE(ed.connections.add(one, &a));
    ASSERT_TRUE(ed.connections.add(two, &b));
    const QString remote = QStringLiteral("/upload/same.conf");
    ASSERT_TRUE(one.putFile(remote, "one"));
    ASSERT_TRUE(two.putFile(remote, "two"));
    QString why;
    const std::optional<QString> la = ed.editing.open(a, remote, {}, true, &why);
    const std::optional<QString> lb = ed.editing.open(b, remote, {}, true, &why);
    ASSERT_TRUE(la && lb) << why.toStdString();
    // The remote paths are equal, so only the server's own folder keeps the two copies apart.
    EXPECT_NE(*la, *lb);
    ASSERT_TRUE(writeFile(*la, "one edited"));
    // Saved right after the first with no wait between, so both changes are pending together and
    // each must find its own connection.
    ASSERT_TRUE(writeFile(*lb, "two edited"));
    EXPECT_TRUE(waitUntil([&] { return one.fileBytes(remote) == "one edited" && two.fileBytes(remote) == "two edited"; }, 8000))
        << one.fileBytes(remote).toStdString() << " / " << two.fileBytes(remote).toStdString();
}

TEST(EditUpload, ASaveDuringAnUploadIsUploadedAfterIt)
{
    PyftpdlibServer server;
    // At 256 KiB a second the first save of 512 KiB takes about two seconds, long enough to save
    // again meanwhile.
    server.setRate(256 * 1024);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Editor ed;
    EditServer where;
    ASSERT_TRUE(ed.connections.add(server, &where));
    const QString remote = QStringLiteral("/upload/big.txt");
    ASSERT_TRUE(server.putFile(remote, "small"));
    QString why;
    const std::optional<QString> local = ed.editing.open(where, remote, {}, true, &why);
    ASSERT_TRUE(local) << why.toStdString();
    // About two seconds on the wire; the engine's waits run the event loop
    // (as the window's wait hook does), so the watcher sees the second save.
    const HINTERNET conn = ed.connections.conns[where.text()];
    inet::changeWaitHook(conn, [] { QCoreApplication::processEvents(); });
    const QByteArray first(512 * 1024, 'a');
    const QByteArray second = QByteArray(300 * 1024, 'b');
    bool secondWritten = false;
    // The flag matters: the second upload passes through Uploading too and would otherwise trigger
    // another write.
    QObject::connect(&ed.editing, &edit::Editing::filesChanged, [&] {
        if (!secondWritten && ed.entry(*local).state == EditedFile::State::Uploading) {
            secondWritten = true;
            // 300 ms into an upload of about two seconds, so the second save lands while the first
            // is still being sent.
            QTimer::singleShot(300, [&] { writeFile(*local, second); });
        }
    });
    ASSERT_TRUE(writeFile(*local, first));
    EXPECT_TRUE(waitUntil([&] { return server.fileBytes(remote) == second; }, 15000));
    // Taken off before the test ends, so the hook does not outlast the wait it was set for.
    inet::changeWaitHook(conn, {});
    EXPECT_TRUE(secondWritten);
    // Exactly two: the first upload was completed and not dropped, and the second save was neither
    // lost nor sent twice.
    EXPECT_EQ(ed.log.filter(QStringLiteral("Uploaded the edited file")).size(), 2);
}

TEST(EditUpload, AChangedCopyLeftByAKilledProgramIsOfferedAgainAndUploads)
{
    PyftpdlibServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Declared outside the inner block, so the copy and the list outlive the first Editing and are
    // found by the second.
    QTemporaryDir cache, data;
    const QString list = edit::listFileIn(data.path());
    const QString remote = QStringLiteral("/upload/kept.txt");
    ASSERT_TRUE(server.putFile(remote, "before"));
    QString local;
    {
        DirectConnections connections;
        EditServer where;
        ASSERT_TRUE(connections.add(server, &where));
        edit::Editing editing(connections);
        editing.setCacheRoot(cache.path());
        editing.setListFile(list);
        QString why;
        const std::optional<QString> got = editing.open(where, remote, {}, true, &why);
        ASSERT_TRUE(got) << why.toStdString();
        local = *got;
        // Saved, and the program gone before the watcher's quiet time.
        ASSERT_TRUE(writeFile(local, "after"));
    }
    const QByteArray kept = readFile(list);
    EXPECT_FALSE(kept.contains(server.password().toUtf8())) << "the list holds the password";
    DirectConnections connections;
    EditServer where;
    ASSERT_TRUE(connections.add(server, &where));
    edit::Editing editing(connections);
    editing.setCacheRoot(cache.path());
    editing.setListFile(list);
    // The entry comes from the list file alone; `open` is not called on this second object.
    ASSERT_EQ(editing.files().size(), 1u);
    const EditedFile& f = editing.files().front();
    // The difference must be noticed on loading, since no watcher was running when the copy was
    // saved.
    EXPECT_EQ(f.state, EditedFile::State::Changed);
    EXPECT_EQ(f.remotePath, remote);
    EXPECT_EQ(editing.unsaved(), 1);
    // Uploads before it returns: the server's bytes are checked on the next line without any wait.
    EXPECT_TRUE(editing.uploadNow(local));
    EXPECT_TRUE(server.fileBytes(remote) == "after");
    EXPECT_EQ(editing.unsaved(), 0);
    // Stopping deletes the copy once it is uploaded.
    EXPECT_TRUE(editing.stop(local, true));
    EXPECT_FALSE(QFileInfo::exists(local));
    EXPECT_TRUE(editing.files().empty());
}

}  // namespace
