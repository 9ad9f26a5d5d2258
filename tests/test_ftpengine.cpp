// The FTP engine against real servers: pyftpdlib (MLSD) and vsftpd (LIST).

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <map>

#include "connection/connectionsettings.h"
#include "connection/ftpengine.h"
#include "connection/wininet.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"
#include "support/uihelpers.h"

namespace {

// Text with LF line ends, about `n` bytes long, ending as `n` says.
QByteArray textBytes(int n)
{
    // The first ten lines are 20 bytes each, the next ninety 21. For n = 1023 the loop stops at
    // 1040 bytes and the cut leaves "line" as an unfinished last line, so most sizes end without a
    // line end. For 0 the loop adds nothing.
    QByteArray b;
    int line = 0;
    while (b.size() < n)
        b += "line " + QByteArray::number(line++) + " of some text\n";
    b.truncate(n);
    if (n > 0 && b.endsWith('\r'))
        b[n - 1] = 'x';
    return b;
}

// Copied out of the find record, because listAll reuses one WIN32_FIND_DATA for every entry.
struct Listed {
    std::uint32_t attributes;
    std::uint64_t size;
    SYSTEMTIME time;
};

// Every record a search path gives, by name; `handleMade` tells whether a
// find handle came back at all.
std::map<QString, Listed> listAll(HINTERNET hConn, const QString& searchPath, bool* handleMade = nullptr)
{
    // Keyed by name, so a name listed twice counts once in size() and the later record wins.
    std::map<QString, Listed> out;
    WIN32_FIND_DATA fd;
    const HINTERNET hFind = FtpFindFirstFileA(hConn, searchPath, fd, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    // Written before the early return, so the caller's flag is set whether or not a handle came
    // back.
    if (handleMade)
        *handleMade = hFind != 0;
    if (!hFind)
        return out;
    // The first record arrives with the handle itself, so it is stored before the next one is
    // asked for.
    do
        out[fd.cFileName] = {fd.dwFileAttributes, fd.size(), fd.ftLastWriteTime};
    while (InternetFindNextFileA(hFind, fd));
    InternetCloseHandle(hFind);
    return out;
}

// Used as the name of a suite instance. GoogleTest wants such names unique and made of letters,
// digits and underscores only.
std::string kindName(FtpServerKind k)
{
    return serverKindName(k);
}

// Runs each test once per server kind, with a fresh connection each time. The tests keep to
// folders of their own, since files put on the server by one test are not removed in TearDown.
class RealServer : public ::testing::TestWithParam<FtpServerKind> {
protected:
    void SetUp() override
    {
        // Back to the default limits, because a test may change them and leave them so, as
        // EachThreadHasAnEngineOfItsOwn does with its 4000 ms.
        inet::defaultSettings().timeouts = {};
        server = &sharedServer(GetParam());
        ASSERT_NE(server->port(), 0);
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        ASSERT_NE(hOpen, 0u);
        hConn = connect(true);
        ASSERT_NE(hConn, 0u);
    }
    void TearDown() override
    {
        // Either handle may be 0 here, after a SetUp that stopped early or a test that closed them
        // itself. Closing 0 is merely refused.
        InternetCloseHandle(hConn);
        InternetCloseHandle(hOpen);
    }
    // Only a null user or password is replaced by the server's own; an empty string that is not
    // null is passed on as it is. The caller closes the returned handle, or closes hOpen, which
    // takes its connections with it.
    HINTERNET connect(bool passive, const QString& user = {}, const QString& password = {})
    {
        return InternetConnectA(hOpen, server->host(), server->port(), user.isNull() ? server->user() : user,
                                password.isNull() ? server->password() : password, server->service(),
                                passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT, 0);
    }
    QString local(const QString& remote) const { return server->localPath(remote); }
    QString testName() const
    {
        // The full name of a parameterised test is the test's name, a slash and the instance's
        // name. Only the part before the slash is kept, as the rest would add a folder level to a
        // path built from it.
        return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).section('/', 0, 0);
    }

    // Points at the server that sharedServer hands out; the fixture does not delete it.
    TestFtpServer* server = nullptr;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

TEST_P(RealServer, LogInIsAcceptedOrRefused)
{
    const bool vsftpd = GetParam() == FtpServerKind::Vsftpd;
    const bool sftp = server->service() == INTERNET_SERVICE_SFTP;
    const struct {
        QString user, password;
        bool accepted;
    } cases[] = {
        {server->user(), server->password(), true},
        {"nobody", "wrong", false},
        // vsftpd asks no password of anonymous users; sshd takes the key.
        {server->user(), "wrong" + server->password(), vsftpd || sftp},
    };
    for (const auto& c : cases) {
        // A second connection beside hConn, so a refused login leaves the fixture's own connection
        // alone.
        const HINTERNET h = connect(true, c.user, c.password);
        EXPECT_EQ(h != 0, c.accepted) << c.user.toStdString() << " / " << c.password.toStdString();
        InternetCloseHandle(h);
    }
    // The login is right and only the port is wrong, so this covers a connection that cannot be
    // made, as opposed to a login that is refused.
    EXPECT_EQ(InternetConnectA(hOpen, server->host(), 1, server->user(), server->password(), server->service(),
                               INTERNET_FLAG_PASSIVE, 0),
              0u);
    // Over SSH the host key is known for 127.0.0.1 alone: "localhost" is
    // another host whose key is the user's to accept.
    EXPECT_EQ(InternetConnectA(hOpen, "localhost", server->port(), server->user(), server->password(),
                               server->service(), INTERNET_FLAG_PASSIVE, 0) != 0, !sftp);
}

TEST_P(RealServer, CurrentFolderFollowsTheListedFolder)
{
    QString dir;
    ASSERT_TRUE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_EQ(dir, "/");
    // A quote in a folder name comes doubled in the reply.
    ASSERT_TRUE(server->putFile("/cur/say \"hi\" é/f.txt", "x"));
    bool made = false;
    // No command here sets the folder: listing a search path makes its folder current, without the
    // mask at the end.
    listAll(hConn, "/cur/say \"hi\" é/*.*", &made);
    EXPECT_TRUE(made);
    ASSERT_TRUE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_EQ(dir, "/cur/say \"hi\" é");
}

TEST_P(RealServer, ListsNamesSizesTimesAndFolders)
{
    const QString base = "/list";
    // Years old on purpose: a listing in the style of ls shows the year in place of the clock for
    // such a file, so the hour, minute and second are compared only where the server lists with
    // MLSD.
    const QDateTime old(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // Two days back, where the ls style shows hour and minute but no year. The engine has to work
    // the year out: on 1 January this file is dated 30 December of the year before.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addDays(-2);
    const QStringList names = {"plain.txt", "with  two blanks.txt", " leading blank", "Příliš žluťoučký kůň.txt",
                               "日本語.bin", "[a] -l"};
    // Each file has a size of its own, 100 for the first name up to 105 for the last, so a size
    // given to the wrong name shows.
    for (int i = 0; i < names.size(); ++i)
        ASSERT_TRUE(server->putFile(base + "/" + names[i], QByteArray(100 + i, 'x'), old));
    ASSERT_TRUE(server->putFile(base + "/recent.dat", "12345", recent));
    ASSERT_TRUE(server->makeFolder(base + "/sub folder"));
    // A file past 4 GiB (sparse) keeps its whole size.
    {
        QFile big(local(base + "/big.iso"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // The size is 5368709123 bytes. Kept in 32 bits it would come back as 1073741827, and the
        // odd 3 bytes would show any rounding.
        ASSERT_TRUE(big.resize(5LL * 1024 * 1024 * 1024 + 3));
    }

    const auto listed = listAll(hConn, base + "/*.*");
    // Six names plus recent.dat, "sub folder" and big.iso make nine, so an entry for "." or ".."
    // would fail here.
    ASSERT_EQ(listed.size(), size_t(names.size() + 3));
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        // An ASSERT, because at() below throws for a name that is not in the map.
        ASSERT_TRUE(listed.count(names[i]));
        const Listed& e = listed.at(names[i]);
        EXPECT_EQ(e.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_EQ(e.size, std::uint64_t(100 + i));
        EXPECT_EQ(e.time.wYear, 2021);
        EXPECT_EQ(e.time.wMonth, 3);
        EXPECT_EQ(e.time.wDay, 4);
        if (server->listsWithMlsd()) {
            EXPECT_EQ(e.time.wHour, 5);
            EXPECT_EQ(e.time.wMinute, 6);
            EXPECT_EQ(e.time.wSecond, 7);
        }
    }
    EXPECT_EQ(listed.at("big.iso").size, 5ULL * 1024 * 1024 * 1024 + 3);
    EXPECT_EQ(listed.at("sub folder").attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    // A recent file: hour and minute in both forms, and the right year.
    const Listed& r = listed.at("recent.dat");
    EXPECT_EQ(r.size, 5u);
    EXPECT_EQ(r.time.wYear, recent.date().year());
    EXPECT_EQ(r.time.wMonth, recent.date().month());
    EXPECT_EQ(r.time.wDay, recent.date().day());
    // Seconds are not compared, since the ls style has none to give.
    EXPECT_EQ(r.time.wHour, recent.time().hour());
    EXPECT_EQ(r.time.wMinute, recent.time().minute());

    // The mask is applied here; a folder whose name reads as options or a
    // glob is listed through CWD.
    auto txt = listAll(hConn, base + "/*.TXT");
    // The three are plain.txt, "with  two blanks.txt" and the Czech name. Their endings are in
    // small letters, so the mask has to match without regard to case.
    EXPECT_EQ(txt.size(), 3u);
    EXPECT_TRUE(txt.count("Příliš žluťoučký kůň.txt"));
    ASSERT_TRUE(server->putFile("/-l [a]/inside", "1"));
    auto odd = listAll(hConn, "/-l [a]/*.*");
    EXPECT_EQ(odd.size(), 1u);
    EXPECT_TRUE(odd.count("inside"));
}

// An empty folder, a missing one, a mask that fits nothing and a file used as a folder all give
// the same answer, so a caller cannot tell them apart by the handle.
TEST_P(RealServer, EmptyMissingOrUnmatchedListingGivesNoHandle)
{
    ASSERT_TRUE(server->makeFolder("/empty"));
    ASSERT_TRUE(server->putFile("/one/a.txt", "a"));
    const struct {
        const char* path;
    } cases[] = {{"/empty/*.*"}, {"/does-not-exist/*.*"}, {"/one/*.zip"}, {"/one/a.txt/*.*"}};
    for (const auto& c : cases) {
        // Starts as true, so the check below passes only if listAll really saw a handle of 0.
        bool made = true;
        EXPECT_TRUE(listAll(hConn, c.path, &made).empty()) << c.path;
        EXPECT_FALSE(made) << c.path;
    }
    // The connection is still in step.
    EXPECT_EQ(listAll(hConn, "/one/*.*").size(), 1u);
}

TEST_P(RealServer, FolderAndFileOperationsAcceptedAndRefused)
{
    const QString w = server->writableRemote() + "/ops-" + testName();
    // This must succeed, so the folder may not exist yet; the test's name in the path keeps it
    // apart from the folders of other tests.
    ASSERT_TRUE(FtpCreateDirectoryA(hConn, w));
    ASSERT_TRUE(server->putFile(w + "/file.txt", "content"));
    // The order matters, as each case builds on those before it: "mkdir existing" needs the folder
    // from "mkdir new", "rename missing" needs the file to have been renamed away, and "rmdir new"
    // works only while that folder is empty.
    const struct {
        const char* what;
        std::function<bool()> op;
        bool expected;
    } cases[] = {
        {"mkdir new", [&] { return FtpCreateDirectoryA(hConn, w + "/new dir"); }, true},
        {"mkdir existing", [&] { return FtpCreateDirectoryA(hConn, w + "/new dir"); }, false},
        {"mkdir under missing", [&] { return FtpCreateDirectoryA(hConn, w + "/no/such"); }, false},
        {"rename file", [&] { return FtpRenameFileA(hConn, w + "/file.txt", w + "/renamed ü.txt"); }, true},
        {"rename missing", [&] { return FtpRenameFileA(hConn, w + "/file.txt", w + "/x.txt"); }, false},
        {"delete missing", [&] { return FtpDeleteFileA(hConn, w + "/file.txt"); }, false},
        {"delete file", [&] { return FtpDeleteFileA(hConn, w + "/renamed ü.txt"); }, true},
        {"rmdir missing", [&] { return FtpRemoveDirectoryA(hConn, w + "/gone"); }, false},
        {"rmdir new", [&] { return FtpRemoveDirectoryA(hConn, w + "/new dir"); }, true},
        {"rmdir again", [&] { return FtpRemoveDirectoryA(hConn, w + "/new dir"); }, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.op(), c.expected) << c.what;
    // Looked up on the server's disk and not through the engine, so a success that was only
    // reported would show.
    EXPECT_FALSE(QFile::exists(local(w + "/file.txt")));
    EXPECT_FALSE(QFile::exists(local(w + "/renamed ü.txt")));
    EXPECT_FALSE(QFile::exists(local(w + "/new dir")));
    QString dir;
    // After five refusals the replies must still match the commands.
    EXPECT_TRUE(FtpGetCurrentDirectoryA(hConn, dir));
}

TEST_P(RealServer, FilesGoBothWaysByteForByte)
{
    // Nothing at all, then one below, at and one above 1024, two times 1024, and a file of 3145735
    // bytes that ends in a part block of 7.
    const int sizes[] = {0, 1023, 1024, 1025, 2048, 3 * 1024 * 1024 + 7};
    const QString w = server->writableRemote() + "/files";
    ASSERT_TRUE(server->makeFolder(w));
    for (bool passive : {true, false}) {
        // Passive or active is chosen when connecting, so each mode needs a connection of its own.
        const HINTERNET c = connect(passive);
        ASSERT_NE(c, 0u);
        for (std::uint32_t type : {FTP_TRANSFER_TYPE_BINARY, FTP_TRANSFER_TYPE_ASCII}) {
            for (int size : sizes) {
                const QString tag = QStringLiteral("%1 %2 %3").arg(passive ? "passive" : "active",
                                                                   type == FTP_TRANSFER_TYPE_ASCII ? "ascii" : "binary")
                                        .arg(size);
                SCOPED_TRACE(tag.toStdString());
                // Random bytes may hold CR or LF, which ASCII mode would change on the way. Text
                // with LF ends alone comes back the same.
                const QByteArray bytes = type == FTP_TRANSFER_TYPE_ASCII ? textBytes(size) : randomBytes(size);
                // The name differs for each of the 24 combinations of mode, type and size, so none
                // can pass on bytes left by another.
                const QString name = QStringLiteral("/f-%1-%2-%3.dat").arg(passive).arg(type).arg(size);

                ASSERT_TRUE(server->putFile(w + name, bytes));
                QByteArray got;
                bool blocksRight = false;
                EXPECT_TRUE(download(c, w + name, type, got, &blocksRight));
                EXPECT_TRUE(blocksRight);
                EXPECT_TRUE(got == bytes) << got.size() << " bytes for " << bytes.size();

                // Without this the check after the upload could pass on the bytes that putFile
                // stored.
                QFile::remove(local(w + name));
                EXPECT_TRUE(upload(c, w + name, type, bytes));
                EXPECT_TRUE(server->fileBytes(w + name) == bytes);
            }
        }
        InternetCloseHandle(c);
    }
}

// A worker thread's engine is its own: it connects and moves a file while
// the main thread's connection lists, the numbers of one thread's handles
// mean nothing on the other, and the time limits set on one stay there.
TEST_P(RealServer, EachThreadHasAnEngineOfItsOwn)
{
    const QString w = server->writableRemote() + "/threads";
    const QByteArray bytes = randomBytes(2 * 1024 * 1024 + 5);
    ASSERT_TRUE(server->putFile(w + "/big.dat", bytes));
    inet::defaultSettings().timeouts = {4000, 4000, 4000};
    // Copied here before the worker starts, because defaultSettings() called inside the worker
    // gives the worker's own settings.
    inet::EngineSettings mine = inet::defaultSettings();

    // The worker writes these through references, and the main thread reads them only after
    // isFinished() says true, so no lock is needed.
    QByteArray got;
    bool downloaded = false;
    bool othersHandleUnknown = false;
    int workerConnectMs = 0;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        workerConnectMs = inet::defaultSettings().timeouts.connectMs;  // a fresh engine: the defaults
        inet::defaultSettings() = mine;
        // The main thread's connection handle is not a handle here: closing
        // it is harmless and leaves the main thread's connection alone.
        InternetCloseHandle(hConn);
        // Either cause will do: the handle is unknown to this thread's engine, or nothing has
        // failed on it.
        othersHandleUnknown = inet::lastFailure(hConn).cause == inet::Cause::Invalid ||
                              inet::lastFailure(hConn).cause == inet::Cause::None;
        const HINTERNET o = InternetOpenA("worker", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        const HINTERNET c = InternetConnectA(o, server->host(), server->port(), server->user(), server->password(),
                                             server->service(), INTERNET_FLAG_PASSIVE, 0);
        downloaded = c != 0 && download(c, w + "/big.dat", FTP_TRANSFER_TYPE_BINARY, got);
        // Closing the Internet handle closes the connection c along with it.
        InternetCloseHandle(o);
    }));
    worker->start();
    int listings = 0;
    while (!worker->isFinished()) {
        // An EXPECT, because an ASSERT would return and destroy the QThread while its function may
        // still be running.
        EXPECT_EQ(listAll(hConn, w + "/*.*").count("big.dat"), 1u);
        ++listings;
        // Waits at most 10 ms and returns sooner if the worker ends, so listings keep overlapping
        // the download.
        worker->wait(10);
    }
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes for " << bytes.size();
    EXPECT_TRUE(othersHandleUnknown);
    EXPECT_EQ(workerConnectMs, inet::Timeouts{}.connectMs);
    EXPECT_EQ(inet::defaultSettings().timeouts.connectMs, 4000);
    EXPECT_GE(listings, 1);
    // The main thread's connection still serves.
    EXPECT_EQ(listAll(hConn, w + "/*.*").count("big.dat"), 1u);
}

TEST_P(RealServer, AsciiModeTurnsLineEndsBinaryKeepsBytes)
{
    // Stored with mixed line ends. On the wire in ASCII every line ends in
    // CR LF; we deliver LF. Binary (and "unknown") moves the bytes as they are.
    if (server->service() == INTERNET_SERVICE_SFTP)
        GTEST_SKIP() << "SFTP has no text mode: every transfer moves the bytes as they are";
    // Its line ends are LF, CR LF, LF, CR LF, and the last line has none. ASCII mode drops the two
    // CRs, turning 16 bytes into 14, and the empty line in the middle must survive.
    const QByteArray mixed = "a\nbb\r\n\nccc\r\nlast";
    const QString w = server->writableRemote() + "/ascii";
    ASSERT_TRUE(server->putFile(w + "/t.txt", mixed));
    const struct {
        std::uint32_t type;
        QByteArray downloaded;
        QByteArray stored;
    } cases[] = {
        {FTP_TRANSFER_TYPE_ASCII, "a\nbb\n\nccc\nlast", "a\nbb\n\nccc\nlast"},
        {FTP_TRANSFER_TYPE_BINARY, mixed, mixed},
        {FTP_TRANSFER_TYPE_UNKNOWN, mixed, mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        QByteArray got;
        EXPECT_TRUE(download(hConn, w + "/t.txt", c.type, got));
        EXPECT_EQ(got, c.downloaded);
        EXPECT_TRUE(upload(hConn, w + "/up.txt", c.type, mixed));
        EXPECT_EQ(server->fileBytes(w + "/up.txt"), c.stored);
    }
}

TEST_P(RealServer, RefusedOpensAndEarlyCloses)
{
    // Large enough that closing after the first 1024 bytes leaves nearly all of the file unread.
    ASSERT_TRUE(server->putFile("/ro/big.bin", randomBytes(4 * 1024 * 1024)));
    // Three refusals: a missing file, a missing folder to write into, and reading and writing
    // asked for at once. None may leave the connection held, as the open below must work.
    EXPECT_EQ(FtpOpenFileA(hConn, "/ro/missing.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
    EXPECT_EQ(FtpOpenFileA(hConn, "/no/such/folder/x.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
    EXPECT_EQ(FtpOpenFileA(hConn, "/ro/big.bin", GENERIC_READ | GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0), 0u);

    // A download stopped early reports failure; the connection goes on.
    const HINTERNET f = FtpOpenFileA(hConn, "/ro/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    char block[1024];
    std::uint32_t got = 0;
    ASSERT_TRUE(InternetReadFile(f, block, sizeof block, &got));
    EXPECT_EQ(got, 1024u);
    // One operation at a time: the open file holds the connection.
    QString dir;
    EXPECT_FALSE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_EQ(FtpOpenFileA(hConn, "/ro/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
    // False says that the file did not arrive whole, yet the handle is gone: the read below fails,
    // and the connection takes commands again.
    EXPECT_FALSE(InternetCloseHandle(f));
    EXPECT_FALSE(InternetReadFile(f, block, sizeof block, &got));
    EXPECT_TRUE(FtpGetCurrentDirectoryA(hConn, dir));
    QByteArray all;
    // A whole download right after shows that nothing of the stopped transfer is left over in the
    // connection.
    EXPECT_TRUE(download(hConn, "/ro/big.bin", FTP_TRANSFER_TYPE_BINARY, all));
    EXPECT_EQ(all.size(), 4 * 1024 * 1024);
}

TEST_P(RealServer, ClosingHandles)
{
    ASSERT_TRUE(server->putFile("/close/a.txt", "a"));
    WIN32_FIND_DATA fd;
    const HINTERNET hFind = FtpFindFirstFileA(hConn, "/close/*.*", fd, 0, 0);
    ASSERT_NE(hFind, 0u);
    // The folder's only file came with the handle, so there is no next record. The handle stays
    // open until it is closed.
    EXPECT_FALSE(InternetFindNextFileA(hFind, fd));
    EXPECT_FALSE(InternetCloseHandle(0));
    EXPECT_FALSE(InternetCloseHandle(987654));
    EXPECT_TRUE(InternetCloseHandle(hFind));
    // A closed handle is refused from then on, both for closing and for finding.
    EXPECT_FALSE(InternetCloseHandle(hFind));
    EXPECT_FALSE(InternetFindNextFileA(hFind, fd));

    // Closing the Internet handle closes its connections.
    const HINTERNET other = connect(true);
    ASSERT_NE(other, 0u);
    // From here on hConn, other and hOpen itself are all dead, and the checks below go through
    // each of them.
    InternetCloseHandle(hOpen);
    QString dir;
    EXPECT_FALSE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_FALSE(FtpGetCurrentDirectoryA(other, dir));
    EXPECT_FALSE(InternetCloseHandle(hConn));
    EXPECT_EQ(InternetConnectA(hOpen, server->host(), server->port(), server->user(), server->password(),
                               server->service(), INTERNET_FLAG_PASSIVE, 0),
              0u);
    // Keeps TearDown from closing handle numbers that this test has already closed.
    hConn = 0;
    hOpen = 0;
}

// A keep-alive is answered by the server itself (NOOP, REALPATH over
// SFTP) and leaves the connection usable; while a file is open on the
// connection it sends nothing.
TEST_P(RealServer, KeepAliveIsAnsweredAndWaitsWhileAFileIsOpen)
{
    const bool sftp = server->service() == INTERNET_SERVICE_SFTP;
    QStringList sent;
    // The hook holds a reference to the local list, so it has to be taken off before the test
    // returns.
    inet::changeProtocolHook(hConn, [&](bool out, const QString& line) {
        if (out)
            sent << line;
    });
    EXPECT_TRUE(inet::keepAlive(hConn)) << inet::lastFailure(hConn).text.toStdString();
    EXPECT_EQ(sent.filter(sftp ? "REALPATH" : "NOOP").size(), 1) << sent.join('|').toStdString();

    const QByteArray body(200000, 'k');
    ASSERT_TRUE(server->putFile("/keepalive/f.bin", body));
    const HINTERNET f = FtpOpenFileA(hConn, "/keepalive/f.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    // Opening the file sent lines too; clearing them leaves only what the next keepAlive sends.
    sent.clear();
    EXPECT_FALSE(inet::keepAlive(hConn));
    EXPECT_TRUE(sent.isEmpty()) << sent.join('|').toStdString();
    QByteArray got;
    char buf[4096];
    std::uint32_t n = 0;
    // The end of the file is a read that succeeds with 0 bytes. A failing read ends the loop as
    // well, which is why the size is checked afterwards.
    while (InternetReadFile(f, buf, sizeof buf, &n) && n > 0)
        got.append(buf, n);
    // True here because the file was read to its end, unlike the early close in
    // RefusedOpensAndEarlyCloses.
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(inet::keepAlive(hConn));
    // Closing the connection in TearDown may still send lines, and by then the list is gone.
    inet::changeProtocolHook(hConn, {});
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(hConn, dir));
}

// What a protocol or a server cannot do is its connection's answer, asked
// alike of every protocol: pyftpdlib lists MFMT and MLSD, vsftpd neither
// (it sets times with its own MDTM form), SFTP sets times as a file closes.
TEST_P(RealServer, CapabilitiesSayWhatTheServerOffers)
{
    // The rows below fill these by position, so a field added or moved here changes the meaning of
    // every row.
    struct Want {
        bool restarts, setsTimes, setsTimeAtClose, listsExactTimes, hostKeys, certificates;
    };
    // Sshd is the last branch, taken for whatever is neither of the other two; a new server kind
    // would land there and needs a row of its own.
    const Want want = GetParam() == FtpServerKind::Pyftpdlib ? Want{true, true, false, true, false, true}
                      : GetParam() == FtpServerKind::Vsftpd  ? Want{true, true, false, false, false, true}
                                                             : Want{true, true, true, true, true, false};
    const inet::Capabilities can = inet::capabilitiesOf(hConn);
    EXPECT_EQ(can.restarts, want.restarts);
    // Compared with want.restarts, as the servers here offer both or neither.
    EXPECT_EQ(can.resumesUploads, want.restarts);
    EXPECT_EQ(can.setsTimes, want.setsTimes);
    EXPECT_EQ(can.setsTimeAtClose, want.setsTimeAtClose);
    EXPECT_EQ(can.listsExactTimes, want.listsExactTimes);
    EXPECT_EQ(can.hostKeys, want.hostKeys);
    EXPECT_EQ(can.certificates, want.certificates);
    EXPECT_TRUE(can.hasPermissions);
    EXPECT_FALSE(inet::capabilitiesOf(hOpen).restarts) << "an Internet handle is no connection";
}

// Each TEST_P above runs once for each of these three kinds.
INSTANTIATE_TEST_SUITE_P(Servers, RealServer,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return kindName(info.param); });

TEST(RealServerStart, SessionStartingInAHomeFolder)
{
    // A server of its own and not the shared one, because the folder a session starts in is given
    // when the server is made.
    PyftpdlibServer server(QStringLiteral("/home/user"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET hOpen = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    const HINTERNET hConn = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                             INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(hConn, 0u);
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_EQ(dir, "/home/user");
    ASSERT_TRUE(server.putFile("/home/user/mine.txt", "m"));
    // A search path without a folder lists the current one, here /home/user, and must not fall
    // back to the root.
    EXPECT_EQ(listAll(hConn, "*.*").count("mine.txt"), 1u);
    // Takes hConn with it.
    InternetCloseHandle(hOpen);
}

}  // namespace
