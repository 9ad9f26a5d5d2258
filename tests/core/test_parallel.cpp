// Several transfer connections at once, against a pyftpdlib that logs each
// STOR and RETR with its connection as it starts and ends: the files arrive
// whole, the connections share the queue, no target is written by two of
// them at once, a server that grants fewer keeps the run on those, questions
// come one at a time with "Apply to the rest" for every connection, and
// Cancel stops them all. The same folders move over FTP over TLS against a
// vsftpd that demands TLS and its session on every data connection.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>

#include "connection/connectionsettings.h"
#include "connection/security.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "support/filetree.h"
#include "support/servicesettings.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "transfer/transferservice.h"

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same path moved by two connections at overlapping times, described.
QString overlaps(const std::vector<PyftpdlibServer::Transfer>& log)
{
    for (std::size_t i = 0; i < log.size(); ++i)
        for (std::size_t j = i + 1; j < log.size(); ++j) {
            const auto& a = log[i];
            const auto& b = log[j];
            if (a.path == b.path && a.connection != b.connection && a.start < b.end && b.start < a.end)
                return a.command + " and " + b.command + " of " + a.path + " at once";
        }
    return {};
}

std::set<QString> connectionsOf(const std::vector<PyftpdlibServer::Transfer>& log)
{
    std::set<QString> c;
    for (const auto& t : log)
        c.insert(t.connection);
    return c;
}

template <class Server>
class ParallelOn : public ::testing::Test {
protected:
    // Files of 1 to `maxSize` bytes round-robin in `folders` folders.
    static RandomTree treeOf(int files, int folders, std::int64_t maxSize, std::uint64_t seed)
    {
        RandomTree tree;
        tree.files = files;
        tree.folders = folders;
        tree.minSize = 1;
        tree.maxSize = maxSize;
        tree.seed = seed;
        return tree;
    }
    // The tree put on the server under /tree/.
    bool putTree(const RandomTree& tree)
    {
        return tree.forEach([&](const QString& rel, const QByteArray& bytes) {
            return server.putFile(QStringLiteral("/tree/") + rel, bytes);
        });
    }
    void start()
    {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        ASSERT_TRUE(local.isValid());
        before = inet::defaultSettings().timeouts;
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        useServer(server, state);
        state.SiteName = QStringLiteral("parallel test");
        QObject::connect(&service, &TransferService::logged, &service, [this](const TransferService::LogLines& lines) {
            for (const auto& l : lines)
                logLines << l.first;
        });
        QObject::connect(&service, &TransferService::movingReported, &service,
                         [this](const std::vector<TransferService::Moving>& m) {
                             mostMoving = std::max(mostMoving, m.size());
                         });
        QObject::connect(&service, &TransferService::runEnded, &service, [this](bool, bool) { ended = true; });
    }
    void TearDown() override
    {
        service.shutdown(5000);
        inet::defaultSettings().timeouts = before;
        state = ConnectionState();
    }

    bool runUntilEnded(int ms = 60000)
    {
        const QDeadlineTimer deadline(ms);
        while (!ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return ended;
    }
    bool run(std::vector<QueuedFile> files)
    {
        ended = false;
        service.add(std::move(files));
        return runUntilEnded();
    }

    static QueuedFile file(bool upload, const QString& name, const QString& localPath, const QString& remote,
                           qint64 size)
    {
        QueuedFile f;
        f.upload = upload;
        f.name = name;
        f.local = localPath;
        f.remote = remote;
        f.size = size;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        return f;
    }
    static QueuedFile folder(bool upload, const QString& localPath, const QString& remote)
    {
        QueuedFile f = file(upload, QFileInfo(localPath).fileName(), localPath, remote, 0);
        f.folder = true;
        return f;
    }
    QString said() const { return dialogs.texts().join(QStringLiteral(" | ")); }

    Server server;
    QTemporaryDir local;
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
    inet::Timeouts before;
    ConnectionState state;  // of the session the queue belongs to
    // One transfer connection unless a test says more.
    TransferService service{state, {.transfersAtOnce = 1, .verify = false}};
    QStringList logLines;
    std::size_t mostMoving = 0;
    bool ended = false;
};

class Parallel : public ParallelOn<PyftpdlibServer> {
protected:
    void SetUp() override { server.logTransfers(true); }
};

// 200 files down and up as whole folders on 4 connections; the same files
// queued a second time make two connections want one target at once, which
// the queue must keep apart.
TEST_F(Parallel, FourConnectionsMoveAFolderBothWaysAndNeverOneTargetAtOnce)
{
    start();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 4; });
    const RandomTree tree = treeOf(200, 5, 40000, 26);
    ASSERT_TRUE(putTree(tree));

    ASSERT_TRUE(run({folder(false, local.filePath("tree"), "/tree")}))
        << said().toStdString() << "\n" << logLines.mid(std::max<qsizetype>(0, logLines.size() - 30)).join("\n").toStdString();
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(local.filePath("tree"))), QString());
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.") << said().toStdString();

    ASSERT_TRUE(run({folder(true, local.filePath("tree"), "/upload/tree")})) << said().toStdString();
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(server.localPath("/upload/tree"))), QString());
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.") << said().toStdString();

    // One folder's files twice each way in one run, the two side by side in
    // the queue, so free connections would take both at once: the second
    // of each pair replaces the first (the scripted question says Overwrite).
    std::vector<QueuedFile> twice;
    for (const QString& name : QDir(local.filePath("tree/d00")).entryList(QDir::Files)) {
        const QString at = local.filePath("tree/d00/" + name);
        for (int i = 0; i < 2; ++i)
            twice.push_back(file(true, name, at, "/upload/tree/d00/" + name, QFileInfo(at).size()));
        for (int i = 0; i < 2; ++i)
            twice.push_back(file(false, name, at, "/tree/d00/" + name, QFileInfo(at).size()));
    }
    ASSERT_TRUE(run(twice)) << said().toStdString();
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(local.filePath("tree"))), QString());
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(server.localPath("/upload/tree"))), QString());

    const auto log = server.transfers();
    EXPECT_EQ(log.size(), 200u + 200u + twice.size());
    EXPECT_EQ(overlaps(log).toStdString(), "");
    // The files did move on several connections, side by side.
    EXPECT_GE(connectionsOf(log).size(), 4u);
    EXPECT_GE(mostMoving, 2u);
}

// A server that answers late, where a walk of many folders is a long wait:
// the connections waiting for the walk list its folders ahead of it, each
// folder once, and the walk still reads them in its own order.
class ParallelWalk : public Parallel {
protected:
    void SetUp() override
    {
        Parallel::SetUp();
        server.setReplyDelayMs(10);
        server.logListings(true);
    }
};

TEST_F(ParallelWalk, WaitingConnectionsListTheWalksFoldersAheadOfIt)
{
    start();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 4; });
    const RandomTree tree = treeOf(24, 12, 3000, 2626);
    ASSERT_TRUE(putTree(tree));
    const QByteArray deep("a level further down");
    ASSERT_TRUE(server.putFile("/tree/d03/deeper/x.bin", deep));

    ASSERT_TRUE(run({folder(false, local.filePath("tree"), "/tree")})) << said().toStdString();
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    TreeDigest want = digestOf(tree);
    TreeDigest got = digestTree(local.filePath("tree"));
    EXPECT_EQ(readFile(local.filePath("tree/d03/deeper/x.bin")), deep);
    got.erase("d03/deeper/");
    got.erase("d03/deeper/x.bin");
    EXPECT_EQ(treeDifference(want, got), QString());

    const auto listedOrder = [this] {
        QStringList order;
        for (const QString& l : logLines.filter(" > Listed folder: "))
            order << l.section(QLatin1Char('"'), 1, 1);
        return order;
    };
    const QStringList order = listedOrder();
    EXPECT_EQ(order.size(), 14) << order.join(", ").toStdString();

    std::map<QString, int> times;
    std::set<QString> listers;
    for (const auto& [connection, folder] : server.listings()) {
        ++times[folder];
        if (folder != "/tree")
            listers.insert(connection);
    }
    EXPECT_EQ(times.size(), 14u);
    for (const auto& [folder, n] : times)
        EXPECT_EQ(n, 1) << folder.toStdString();
    EXPECT_GE(listers.size(), 2u);

    // The same walk on one connection reads the folders in the same order.
    ASSERT_TRUE(QDir(local.filePath("tree")).removeRecursively());
    logLines.clear();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 1; });
    ASSERT_TRUE(run({folder(false, local.filePath("tree"), "/tree")})) << said().toStdString();
    EXPECT_EQ(listedOrder().join(", ").toStdString(), order.join(", ").toStdString());
    EXPECT_EQ(readFile(local.filePath("tree/d03/deeper/x.bin")), deep);
}

// The server takes 2 connections from us while 4 are set: the run goes on
// with the 2, each refused one says so in the log, and every file arrives.
TEST_F(Parallel, AServerGrantingTwoOfFourKeepsTheRunOnTheTwo)
{
    server.setConnectionsPerAddress(2);
    start();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 4; });
    std::vector<QueuedFile> files;
    std::vector<QByteArray> bytes;
    for (int i = 0; i < 12; ++i) {
        bytes.push_back(QByteArray(30000 + i, char('a' + i)));
        const QString name = QStringLiteral("f%1.bin").arg(i);
        ASSERT_TRUE(server.putFile("/pub/" + name, bytes.back()));
        files.push_back(file(false, name, local.filePath(name), "/pub/" + name, bytes.back().size()));
    }
    ASSERT_TRUE(run(files)) << said().toStdString();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(readFile(local.filePath(QStringLiteral("f%1.bin").arg(i))), bytes[std::size_t(i)]) << i;
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_EQ(logLines.filter(" > The server refused transfer connection").size(), 2) << logLines.join("\n").toStdString();
    EXPECT_EQ(logLines.filter("the files go on the 2 it took.").size(), 2);
    EXPECT_EQ(connectionsOf(server.transfers()).size(), 2u);
}

// A question that stays open a while, as a window's would: a second one
// shown meanwhile would be seen here.
class SlowOverwrite : public OverwriteQuestion {
public:
    SlowOverwrite() { m_previous = OverwriteQuestion::install(this); }
    ~SlowOverwrite() override { OverwriteQuestion::install(m_previous); }
    Choice ask(const OverwriteView& view) override
    {
        asked.push_back(view);
        ++open;
        mostOpen = std::max(mostOpen, open);
        QEventLoop wait;
        QTimer::singleShot(400, &wait, &QEventLoop::quit);
        wait.exec();
        --open;
        return answer;
    }
    Choice answer{Answer::Skip, true};
    std::vector<OverwriteView> asked;
    int open = 0;
    int mostOpen = 0;

private:
    OverwriteQuestion* m_previous = nullptr;
};

TEST_F(Parallel, QuestionsFromTwoConnectionsComeOneAtATimeAndApplyToTheRestAnswersBoth)
{
    start();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 2; });
    SlowOverwrite question;
    std::vector<QueuedFile> files;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("u%1.txt").arg(i);
        ASSERT_TRUE(server.putFile("/upload/" + name, "on the server"));
        QFile f(local.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("here, and longer") > 0);
        f.close();
        files.push_back(file(true, name, local.filePath(name), "/upload/" + name, f.size()));
    }
    ASSERT_TRUE(run(files)) << said().toStdString();
    // Both connections met a file on the server at once; the first answer,
    // Skip for the rest, answered the other connection's too.
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_EQ(question.mostOpen, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(server.fileBytes(QStringLiteral("/upload/u%1.txt").arg(i)), "on the server") << i;

    // Without "Apply to the rest" each connection's question is shown, one
    // after the other, never two at once.
    question.asked.clear();
    question.answer = {OverwriteQuestion::Answer::Overwrite, false};
    ASSERT_TRUE(run({files[0], files[1]})) << said().toStdString();
    EXPECT_EQ(question.asked.size(), 2u);
    EXPECT_EQ(question.mostOpen, 1);
    EXPECT_EQ(server.fileBytes("/upload/u0.txt"), "here, and longer");
    EXPECT_EQ(server.fileBytes("/upload/u1.txt"), "here, and longer");
}

// Cancel with 4 files moving on 4 connections: all of them stop between
// blocks, the files waiting never start, one box says so, and what arrived
// stays as .part files only.
TEST_F(Parallel, CancelStopsEveryConnection)
{
    server.setRate(256 * 1024);
    start();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 4; });
    std::vector<QueuedFile> files;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        const QByteArray b(8 * 1024 * 1024, char('0' + i));
        ASSERT_TRUE(server.putFile("/pub/" + name, b));
        files.push_back(file(false, name, local.filePath(name), "/pub/" + name, b.size()));
    }
    ended = false;
    service.add(files);
    const QDeadlineTimer moving(20000);
    while (mostMoving < 4 && !moving.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(mostMoving, 4u);
    QDeadlineTimer settle(300);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QDeadlineTimer stopping(5000);
    service.cancel();
    ASSERT_TRUE(runUntilEnded(10000));
    EXPECT_FALSE(stopping.hasExpired()) << "the connections took too long to stop";
    EXPECT_EQ(dialogs.texts(), QStringList{"Opertion Canceled."});
    const auto log = server.transfers();
    EXPECT_EQ(log.size(), 4u);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(QFile::exists(local.filePath(QStringLiteral("big%1.bin").arg(i)))) << i;
    EXPECT_EQ(QDir(local.path()).entryList({"*.part"}, QDir::Files).size(), 4);
}

// Over explicit FTP over TLS, against a vsftpd that takes nothing in clear
// and refuses a data connection that does not resume its control
// connection's TLS session: every transfer connection is secured on its
// own, and its data connections carry its own session, not another's.
class ParallelTls : public ParallelOn<VsftpdServer> {
protected:
    void SetUp() override { ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit)) << server.error().toStdString(); }
    void TearDown() override
    {
        ParallelOn<VsftpdServer>::TearDown();
        inet::defaultSettings().tlsProtocol = QSsl::SecureProtocols;
    }
    void startSecured(address::Encryption mode = address::Encryption::ExplicitRequired)
    {
        start();
        QFile pem(server.certificateFile());
        ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
        this->state.Encryption = mode;
        this->state.AcceptedDigest = inet::certificateDigest(QSslCertificate(pem.readAll(), QSsl::Pem));
    }
    // vsftpd's session (its process id) of each file it moved, one line a
    // file: "OK DOWNLOAD" or "OK UPLOAD" as `what`.
    std::map<QString, QString> sessionsOf(const QString& what) const
    {
        std::map<QString, QString> out;
        static const QRegularExpression line(QStringLiteral("\\[pid (\\d+)\\] \\[[^\\]]*\\] (\\S+ \\S+): Client \"[^\"]*\", \"([^\"]*)\""));
        for (const QString& l : server.protocolLog().split(QLatin1Char('\n'))) {
            const auto m = line.match(l);
            if (m.hasMatch() && m.captured(2) == what)
                out[m.captured(3)] = m.captured(1);
        }
        return out;
    }
    static std::set<QString> distinct(const std::map<QString, QString>& bySession)
    {
        std::set<QString> out;
        for (const auto& [path, session] : bySession)
            out.insert(session);
        return out;
    }
};

QByteArray noise(qsizetype n, std::uint32_t seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = char(seed >> 24);
    }
    return b;
}

// TLS 1.2 resumes a session by the handshake's session id or ticket, 1.3 by
// a ticket sent after the handshake: each transfer connection must offer
// its own control connection's.
class ParallelTlsVersions : public ParallelTls, public ::testing::WithParamInterface<QSsl::SslProtocol> {};

TEST_P(ParallelTlsVersions, FourSecuredConnectionsMoveAFolderBothWays)
{
    inet::defaultSettings().tlsProtocol = GetParam();
    startSecured();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 4; });
    const RandomTree tree = treeOf(60, 4, 40000, 4217);
    ASSERT_TRUE(putTree(tree));
    ASSERT_TRUE(server.putFile("/tree/big/a.bin", noise(3 * 1024 * 1024 + 17, 1)));
    ASSERT_TRUE(server.putFile("/tree/big/b.bin", noise(5 * 1024 * 1024, 2)));
    const TreeDigest want = digestTree(server.localPath("/tree"));
    const std::size_t files = 62;

    const auto tail = [this] { return logLines.mid(std::max<qsizetype>(0, logLines.size() - 30)).join("\n").toStdString(); };
    ASSERT_TRUE(run({folder(false, local.filePath("tree"), "/tree")})) << said().toStdString() << "\n" << tail();
    EXPECT_EQ(treeDifference(want, digestTree(local.filePath("tree"))), QString());
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."}) << tail();

    ASSERT_TRUE(run({folder(true, local.filePath("tree"), "/upload/tree")})) << said().toStdString() << "\n" << tail();
    EXPECT_EQ(treeDifference(want, digestTree(server.localPath("/upload/tree"))), QString());
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.") << said().toStdString() << "\n" << tail();

    // Every transfer connection was secured, and the files moved on several
    // of vsftpd's sessions each way, none of them refused.
    const QStringList ready = logLines.filter(" > Transfer connection ready");
    EXPECT_GE(ready.size(), 4) << logLines.join("\n").toStdString();
    const QString version = GetParam() == QSsl::TlsV1_2 ? QStringLiteral("1\\.2") : QStringLiteral("1\\.3");
    EXPECT_EQ(ready.filter(QRegularExpression("secured: TLS " + version + ", ")).size(), ready.size())
        << ready.join("\n").toStdString();
    const auto down = sessionsOf("OK DOWNLOAD");
    const auto up = sessionsOf("OK UPLOAD");
    EXPECT_EQ(down.size(), files);
    EXPECT_EQ(up.size(), files);
    EXPECT_GE(distinct(down).size(), 2u);
    EXPECT_GE(distinct(up).size(), 2u);
    EXPECT_FALSE(server.protocolLog().contains(" FAIL ")) << server.protocolLog().toStdString();
    EXPECT_GE(mostMoving, 2u);
}

INSTANTIATE_TEST_SUITE_P(Tls, ParallelTlsVersions, ::testing::Values(QSsl::TlsV1_2, QSsl::TlsV1_3),
                         [](const auto& info) { return info.param == QSsl::TlsV1_2 ? "tls12" : "tls13"; });

// vsftpd takes 2 connections from us while 4 are set: it refuses the others
// in its greeting, before any TLS, and the run goes on secured on the 2.
TEST_F(ParallelTls, AServerGrantingTwoOfFourKeepsTheRunOnTheTwoSecured)
{
    server.setConnectionsPerAddress(2);
    startSecured();
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 4; });
    std::vector<QueuedFile> files;
    std::vector<QByteArray> bytes;
    for (int i = 0; i < 12; ++i) {
        bytes.push_back(noise(30000 + i, std::uint32_t(i)));
        const QString name = QStringLiteral("f%1.bin").arg(i);
        ASSERT_TRUE(server.putFile("/pub/" + name, bytes.back()));
        files.push_back(file(false, name, local.filePath(name), "/pub/" + name, bytes.back().size()));
    }
    ASSERT_TRUE(run(files)) << said().toStdString();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(readFile(local.filePath(QStringLiteral("f%1.bin").arg(i))), bytes[std::size_t(i)]) << i;
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."}) << logLines.join("\n").toStdString();
    // vsftpd counts a session until its process is reaped, so one that has
    // just ended may still hold a place: 1 or 2 are granted, never more.
    const qsizetype granted = logLines.filter(QRegularExpression(" > Transfer connection ready, secured: TLS")).size();
    EXPECT_GE(granted, 1);
    EXPECT_LE(granted, 2);
    EXPECT_EQ(logLines.filter(" > The server refused transfer connection").size(), 4 - granted)
        << logLines.join("\n").toStdString();
    EXPECT_EQ(qsizetype(distinct(sessionsOf("OK DOWNLOAD")).size()), granted);
}

// Implicit TLS (TLS from the first byte): each of 3 transfer connections
// is secured before vsftpd greets it, and the files move both ways.
class ParallelImplicitTls : public ParallelTls {
protected:
    void SetUp() override { ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Implicit)) << server.error().toStdString(); }
};

TEST_F(ParallelImplicitTls, ThreeConnectionsMoveFilesBothWays)
{
    startSecured(address::Encryption::Implicit);
    changeSettings(service, [](auto& s) { s.transfersAtOnce = 3; });
    const RandomTree tree = treeOf(24, 3, 70000, 990);
    ASSERT_TRUE(putTree(tree));
    const TreeDigest want = digestTree(server.localPath("/tree"));
    ASSERT_TRUE(run({folder(false, local.filePath("tree"), "/tree")})) << said().toStdString();
    EXPECT_EQ(treeDifference(want, digestTree(local.filePath("tree"))), QString());
    ASSERT_TRUE(run({folder(true, local.filePath("tree"), "/upload/tree")})) << said().toStdString();
    EXPECT_EQ(treeDifference(want, digestTree(server.localPath("/upload/tree"))), QString());
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.") << said().toStdString();
    const QStringList ready = logLines.filter(" > Transfer connection ready");
    EXPECT_GE(ready.size(), 3) << logLines.join("\n").toStdString();
    EXPECT_EQ(ready.filter(" secured: TLS").size(), ready.size()) << ready.join("\n").toStdString();
    EXPECT_EQ(sessionsOf("OK DOWNLOAD").size(), 24u);
    EXPECT_EQ(sessionsOf("OK UPLOAD").size(), 24u);
    EXPECT_GE(distinct(sessionsOf("OK DOWNLOAD")).size(), 2u);
    EXPECT_FALSE(server.protocolLog().contains(" FAIL ")) << server.protocolLog().toStdString();
}

// Two transfer services in one process, each with settings of its own, run
// side by side against two pyftpdlib servers: the first on three
// connections with no speed limit walks its whole tree; the second on one
// connection at 64 KiB/s stops its walk at its limit of two folders. Neither
// takes the other's transfers at once, speed limit or walk limits.
TEST(TwoServices, EachKeepsItsOwnSettingsSideBySide)
{
    PyftpdlibServer fastServer, slowServer;
    for (PyftpdlibServer* s : {&fastServer, &slowServer}) {
        s->logTransfers(true);
        ASSERT_TRUE(s->start()) << s->error().toStdString();
    }
    RandomTree tree;
    tree.files = 30;
    tree.folders = 5;
    tree.minSize = 16 * 1024;
    tree.maxSize = 64 * 1024;
    tree.seed = 0x2525;
    for (PyftpdlibServer* s : {&fastServer, &slowServer})
        ASSERT_TRUE(tree.forEach([&](const QString& rel, const QByteArray& bytes) {
            return s->putFile(QStringLiteral("/tree/") + rel, bytes);
        }));
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid() && QDir(local.path()).mkpath("fast") && QDir(local.path()).mkpath("slow"));
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
    const inet::Timeouts before = inet::defaultSettings().timeouts;
    inet::defaultSettings().timeouts = {5000, 5000, 5000};

    constexpr int kSlowKib = 64;
    ConnectionState fastState, slowState;  // of the two sessions
    useServer(fastServer, fastState);
    useServer(slowServer, slowState);
    TransferService fast(fastState, {.transfersAtOnce = 3, .verify = false});
    TransferService slow(slowState,
                         {.transfersAtOnce = 1, .downloadKib = kSlowKib, .walkLimits = {2, 2000000, 60000}, .verify = false});
    struct Seen {
        QStringList log;
        std::size_t mostMoving = 0;
        qint64 ms = -1;  // until the run ended
    } seen[2];
    QElapsedTimer clock;
    QEventLoop bothEnded;
    TransferService* services[] = {&fast, &slow};
    for (int i = 0; i < 2; ++i) {
        TransferService& service = *services[i];
        Seen& mine = seen[i];
        QObject::connect(&service, &TransferService::logged, &service, [&mine](const TransferService::LogLines& lines) {
            for (const auto& l : lines)
                mine.log << l.first;
        });
        QObject::connect(&service, &TransferService::movingReported, &service,
                         [&mine](const std::vector<TransferService::Moving>& m) {
                             mine.mostMoving = std::max(mine.mostMoving, m.size());
                         });
        QObject::connect(&service, &TransferService::runEnded, &service, [&, i](bool, bool) {
            seen[i].ms = clock.elapsed();
            if (seen[0].ms >= 0 && seen[1].ms >= 0)
                bothEnded.quit();
        });
    }
    const auto folderOf = [](const QString& localPath) {
        QueuedFile f;
        f.name = QStringLiteral("tree");
        f.local = localPath;
        f.remote = QStringLiteral("/tree");
        f.folder = true;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        return f;
    };
    // Each run takes its server from its own session's state.
    clock.start();
    fast.add({folderOf(local.filePath(QStringLiteral("fast/tree")))});
    slow.add({folderOf(local.filePath(QStringLiteral("slow/tree")))});
    QTimer::singleShot(60000, &bothEnded, &QEventLoop::quit);
    bothEnded.exec();
    fast.shutdown(5000);
    slow.shutdown(5000);
    inet::defaultSettings().timeouts = before;
    ASSERT_GE(seen[0].ms, 0) << seen[0].log.join('\n').toStdString();
    ASSERT_GE(seen[1].ms, 0) << seen[1].log.join('\n').toStdString();

    // The fast one: the whole tree, on more than one connection, unslowed.
    const TreeDigest want = digestOf(tree);
    EXPECT_EQ(treeDifference(want, digestTree(local.filePath(QStringLiteral("fast/tree")))), QString());
    EXPECT_GT(connectionsOf(fastServer.transfers()).size(), 1u);
    EXPECT_GT(seen[0].mostMoving, 1u);
    EXPECT_TRUE(seen[0].log.filter(QStringLiteral("Folder walk stopped")).isEmpty()) << seen[0].log.join('\n').toStdString();

    // The slow one: its walk stopped at two folders (the top and the first
    // subfolder listed), so only that subfolder's files came, on one
    // connection, no faster than its limit.
    EXPECT_EQ(seen[1].log.filter(QStringLiteral(" > Folder walk stopped at its limit of 2 folders")).size(), 1)
        << seen[1].log.join('\n').toStdString();
    const TreeDigest got = digestTree(local.filePath(QStringLiteral("slow/tree")));
    QString listed;
    for (const auto& [path, hash] : got)
        if (!path.endsWith(QLatin1Char('/')))
            listed = path.section(QLatin1Char('/'), 0, 0);
    ASSERT_FALSE(listed.isEmpty()) << seen[1].log.join('\n').toStdString();
    TreeDigest only;
    for (const auto& [path, hash] : want)
        if (path.startsWith(listed + QLatin1Char('/')))
            only[path] = hash;
    for (const auto& [path, hash] : got)
        if (path.endsWith(QLatin1Char('/')))
            only[path] = {};  // the folders the walk found
    EXPECT_EQ(treeDifference(only, got), QString());
    EXPECT_EQ(connectionsOf(slowServer.transfers()).size(), 1u);
    EXPECT_LE(seen[1].mostMoving, 1u);
    qint64 slowBytes = 0;
    for (const auto& t : slowServer.transfers())
        slowBytes += QFileInfo(slowServer.localPath(t.path)).size();
    // Bytes at the limit, less the burst it may lend at the start.
    const double leastMs = (double(slowBytes) / (kSlowKib * 1024.0)) * 1000.0 - 200.0;
    EXPECT_GE(double(seen[1].ms), leastMs) << slowBytes << " bytes";
    // The fast one moved five times the bytes in less time than the slow
    // one's limit allows for its own.
    EXPECT_LT(double(seen[0].ms), leastMs) << "the fast service ran under the slow one's limit";
}

}  // namespace
