// Lending a connection to another thread, against real servers (pyftpdlib,
// vsftpd, vsftpd over TLS with session reuse demanded, and OpenSSH's sshd,
// whose SSH session travels whole), and telling a server that takes no more
// connections from one that refuses the log-in. The transfer queue's
// borrowing is in the core's tests.

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "connection/connectionsettings.h"
#include "connection/ftpengine.h"
#include "connection/lending.h"
#include "connection/reconnect.h"
#include "connection/security.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"

namespace {

using address::Encryption;

bool lists(HINTERNET hConn, const QString& folder, const QString& name)
{
    WIN32_FIND_DATA fd;
    const HINTERNET h = FtpFindFirstFileA(hConn, folder + "/*.*", fd, 0, 0);
    bool found = false;
    if (h) {
        do
            found = found || fd.cFileName == name;
        while (InternetFindNextFileA(h, fd));
    }
    InternetCloseHandle(h);
    return found;
}

// Qt's complaints about objects used from the wrong thread (a socket, its
// notifiers or timers left behind by a move), collected while alive.
class ThreadWarnings {
public:
    ThreadWarnings()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(&ThreadWarnings::handle);
    }
    ~ThreadWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList seen()
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (text.contains("thread", Qt::CaseInsensitive) || text.contains("QSocketNotifier")
            || text.contains("timer", Qt::CaseInsensitive)) {
            QMutexLocker lock(&s_self->m_mutex);
            s_self->m_seen << text;
        }
        if (s_self->m_previous)
            s_self->m_previous(type, context, text);
    }
    static inline ThreadWarnings* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    QMutex m_mutex;
    QStringList m_seen;
};

// Runs `work` on a thread of its own with the calling thread's engine
// settings, and waits for it (bounded) while the calling thread runs `meanwhile`.
void onWorker(const std::function<void()>& work, const std::function<void()>& meanwhile = {})
{
    const inet::EngineSettings mine = inet::defaultSettings();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        inet::defaultSettings() = mine;
        work();
    }));
    worker->start();
    QDeadlineTimer deadline(60000);
    while (!worker->wait(10) && !deadline.hasExpired())
        if (meanwhile)
            meanwhile();
    ASSERT_TRUE(worker->wait(5000)) << "the worker did not end";
}

// Every kind of request on a lent connection's owner handle fails at once,
// busy, sends nothing (down.dat stays), and the connection does not count
// as lost.
void expectBusy(HINTERNET hConn, const QString& folder)
{
    QString dir;
    WIN32_FIND_DATA fd;
    const struct {
        const char* what;
        std::function<bool()> request;
    } requests[] = {
        {"current folder", [&] { return FtpGetCurrentDirectoryA(hConn, dir); }},
        {"list", [&] { return FtpFindFirstFileA(hConn, folder + "/*.*", fd, 0, 0) != 0; }},
        {"set folder", [&] { return FtpSetCurrentDirectoryA(hConn, folder); }},
        {"mkdir", [&] { return FtpCreateDirectoryA(hConn, folder + "/made while lent"); }},
        {"delete", [&] { return FtpDeleteFileA(hConn, folder + "/down.dat"); }},
        {"rename", [&] { return FtpRenameFileA(hConn, folder + "/down.dat", folder + "/b"); }},
        {"size", [&] { return inet::remoteSize(hConn, folder + "/down.dat").has_value(); }},
        {"open", [&] { return FtpOpenFileA(hConn, folder + "/down.dat", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0) != 0; }},
        {"lend again", [&] { return inet::lendConnection(hConn).holdsConnection(); }},
    };
    for (const auto& r : requests) {
        EXPECT_FALSE(r.request()) << r.what;
        const inet::LastFailure why = inet::lastFailure(hConn);
        EXPECT_EQ(why.cause, inet::Cause::Busy) << r.what;
        EXPECT_EQ(why.text, QString(inet::kBusyText)) << r.what;
        EXPECT_FALSE(why.connectionLost) << r.what;
    }
}

// The owner's next request on a connection it lent, once the end of the
// loan has reached it: a thread's engine goes at the very end of the thread,
// which may be after QThread::wait() returned.
inet::LastFailure ownersNextRequest(HINTERNET hConn)
{
    QDeadlineTimer deadline(5000);
    QString dir;
    for (;;) {
        EXPECT_FALSE(FtpGetCurrentDirectoryA(hConn, dir));
        const inet::LastFailure why = inet::lastFailure(hConn);
        if (why.cause != inet::Cause::Busy || deadline.hasExpired())
            return why;
        QThread::msleep(10);
    }
}

struct Served {
    FtpServerKind kind;  // Sshd: SFTP
    bool tls;
    bool passive = true;
};

// A connection to `server` belonging to `hOpen`: SFTP to sshd, FTP (plain,
// passive) to any other.
HINTERNET connectTo(HINTERNET hOpen, const TestFtpServer& server, FtpServerKind kind)
{
    return InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                            kind == FtpServerKind::Sshd ? INTERNET_SERVICE_SFTP : INTERNET_SERVICE_FTP,
                            INTERNET_FLAG_PASSIVE, 0);
}

std::string describe(const Served& s)
{
    return serverKindName(s.kind) + (s.tls ? "_tls" : "") + (s.passive ? "" : "_active");
}

void PrintTo(const Served& s, std::ostream* os)
{
    *os << describe(s);
}

class Lending : public ::testing::TestWithParam<Served> {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        if (sftp()) {
            useSshTestHome();
            server = &sharedServer(GetParam().kind);
        } else if (GetParam().tls) {
            own = makeTestFtpServer(GetParam().kind);
            ASSERT_TRUE(own->useTls(TestFtpServer::Tls::Explicit)) << own->error().toStdString();
            ASSERT_TRUE(own->start()) << own->error().toStdString();
            server = own.get();
            QFile pem(server->certificateFile());
            ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
            security = {Encryption::ExplicitRequired, inet::certificateDigest(QSslCertificate(pem.readAll()))};
        } else {
            server = &sharedServer(GetParam().kind);
            security = {Encryption::PlainOnly, {}};
        }
        hOpen = InternetOpenA("owner", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        hConn = connect(hOpen);
        ASSERT_NE(hConn, 0u) << inet::lastFailure(hOpen).text.toStdString();
        EXPECT_EQ(inet::securityOf(hConn).dataEncrypted, GetParam().tls);
    }
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
        inet::defaultSettings().timeouts = {};
        inet::defaultSettings().tlsProtocol = QSsl::SecureProtocols;
    }
    bool sftp() const { return GetParam().kind == FtpServerKind::Sshd; }
    HINTERNET connect(HINTERNET open) const
    {
        if (sftp())
            return connectTo(open, *server, GetParam().kind);
        return inet::connectSecured(open, server->host(), server->port(), server->user(), server->password(),
                                    GetParam().passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT,
                                    security);
    }
    QString folder(const char* name) const { return server->writableRemote() + "/" + name; }

    std::unique_ptr<TestFtpServer> own;
    TestFtpServer* server = nullptr;
    inet::Security security;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

// The batch's story: the window's connection moves files on a worker, the
// window's requests meanwhile say it is busy, and afterwards it serves the
// window again under the same handle, TLS session (or SSH session) and all.
TEST_P(Lending, LentConnectionMovesFilesOnTheBorrowerAndServesTheOwnerAfter)
{
    ThreadWarnings warnings;
    const QString w = folder("lent");
    const QByteArray down = randomBytes(3 * 1024 * 1024 + 7);
    const QByteArray up = randomBytes(2 * 1024 * 1024 + 3);
    ASSERT_TRUE(server->putFile(w + "/down.dat", down));
    ASSERT_TRUE(lists(hConn, w, "down.dat"));
    const QString fingerprint = inet::sshOutcomeOf(hConn).fingerprint;
    EXPECT_EQ(fingerprint.isEmpty(), !sftp());

    inet::ConnectionLoan loan = inet::lendConnection(hConn);
    ASSERT_TRUE(loan.holdsConnection()) << inet::lastFailure(hConn).text.toStdString();
    EXPECT_EQ(loan.ownerHandle(), hConn);
    expectBusy(hConn, w);
    EXPECT_EQ(inet::securityOf(hConn).dataEncrypted, GetParam().tls);
    EXPECT_EQ(inet::isSftpHandle(hConn), sftp());
    EXPECT_EQ(inet::sshOutcomeOf(hConn).fingerprint, fingerprint);

    QByteArray got;
    bool adopted = false, downloaded = false, uploaded = false, encrypted = false, borrowedGone = false;
    bool sftpBorrowed = false, opened = false;
    inet::ConnectionLoan back;
    int busyChecks = 0;
    onWorker(
        [&] {
            const HINTERNET o = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
            const HINTERNET b = inet::adoptConnection(o, loan);
            adopted = b != 0;
            encrypted = inet::securityOf(b).dataEncrypted;
            sftpBorrowed = inet::isSftpHandle(b);
            downloaded = download(b, w + "/down.dat", FTP_TRANSFER_TYPE_BINARY, got);
            uploaded = upload(b, w + "/up.dat", FTP_TRANSFER_TYPE_BINARY, up);
            // A listing and a download left open are closed with the return.
            WIN32_FIND_DATA fd;
            FtpFindFirstFileA(b, w + "/*.*", fd, 0, 0);
            const HINTERNET f = FtpOpenFileA(b, w + "/down.dat", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
            opened = f != 0;
            char block[1024];
            std::uint32_t n = 0;
            InternetReadFile(f, block, sizeof block, &n);
            back = inet::returnConnection(b);
            borrowedGone = inet::lastFailure(b).cause == inet::Cause::Invalid
                           && inet::lastFailure(f).cause == inet::Cause::Invalid;
            InternetCloseHandle(o);
        },
        [&] {
            if (busyChecks++ < 3)
                expectBusy(hConn, w);
        });
    EXPECT_TRUE(adopted);
    EXPECT_EQ(sftpBorrowed, sftp());
    EXPECT_FALSE(loan.holdsConnection());
    EXPECT_EQ(encrypted, GetParam().tls);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(got == down) << got.size() << " bytes for " << down.size();
    EXPECT_TRUE(uploaded);
    EXPECT_TRUE(server->fileBytes(w + "/up.dat") == up);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(borrowedGone);
    expectBusy(hConn, w);

    ASSERT_TRUE(back.holdsConnection());
    EXPECT_EQ(back.ownerHandle(), hConn);
    ASSERT_TRUE(inet::restoreConnection(back));
    EXPECT_FALSE(back.holdsConnection());
    EXPECT_FALSE(inet::restoreConnection(back));  // taken already
    // What the borrower left unanswered (SFTP's reads, dropped by id; FTP's
    // final reply, read at the close) does not upset the owner.
    EXPECT_TRUE(lists(hConn, w, "up.dat")) << inet::lastFailure(hConn).text.toStdString();
    EXPECT_EQ(inet::lastFailure(hConn).cause, inet::Cause::None);
    EXPECT_TRUE(download(hConn, w + "/up.dat", FTP_TRANSFER_TYPE_BINARY, got));
    EXPECT_TRUE(got == up);
    EXPECT_EQ(inet::securityOf(hConn).dataEncrypted, GetParam().tls);
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, Lending,
                         ::testing::Values(Served{FtpServerKind::Pyftpdlib, false},
                                           Served{FtpServerKind::Vsftpd, false},
                                           Served{FtpServerKind::Vsftpd, true},
                                           // The data connection's listener is made by the borrower.
                                           Served{FtpServerKind::Vsftpd, false, false},
                                           Served{FtpServerKind::Sshd, false}),
                         [](const auto& info) { return describe(info.param); });

// The same for both protocols: FTP (pyftpdlib) and SFTP (sshd).
class LendingEdges : public ::testing::TestWithParam<FtpServerKind> {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        if (GetParam() == FtpServerKind::Sshd)
            useSshTestHome();
        server = &sharedServer(GetParam());
        hOpen = InternetOpenA("owner", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        hConn = connect();
        ASSERT_NE(hConn, 0u) << inet::lastFailure(hOpen).text.toStdString();
    }
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
        inet::defaultSettings().timeouts = {};
    }
    HINTERNET connect() { return connectTo(hOpen, *server, GetParam()); }
    QString folder(const char* name) const { return server->writableRemote() + "/" + name; }
    TestFtpServer* server = nullptr;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

TEST_P(LendingEdges, WhatCannotBeLentOrTaken)
{
    ThreadWarnings warnings;
    const QString w = folder("edges");
    ASSERT_TRUE(server->putFile(w + "/a.dat", randomBytes(300 * 1024)));
    // Not while a file holds it, nor a handle that is no connection.
    const HINTERNET f = FtpOpenFileA(hConn, w + "/a.dat", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    EXPECT_FALSE(inet::lendConnection(hConn).holdsConnection());
    EXPECT_EQ(inet::lastFailure(hConn).cause, inet::Cause::Busy);
    EXPECT_FALSE(inet::lendConnection(f).holdsConnection());
    InternetCloseHandle(f);
    EXPECT_FALSE(inet::lendConnection(hOpen).holdsConnection());
    EXPECT_FALSE(inet::lendConnection(9999).holdsConnection());

    // A loan nobody adopted goes back to its owner, which cannot adopt it
    // itself; a null or taken loan is adopted by nobody.
    const HINTERNET o = InternetOpenA("same thread", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    inet::ConnectionLoan loan = inet::lendConnection(hConn);
    ASSERT_TRUE(loan.holdsConnection());
    EXPECT_EQ(inet::adoptConnection(o, loan), 0u);
    EXPECT_EQ(inet::lastFailure(o).cause, inet::Cause::Invalid);
    EXPECT_EQ(inet::returnConnection(hConn).holdsConnection(), false);  // the owner's stand-in
    ASSERT_TRUE(inet::restoreConnection(loan));
    EXPECT_EQ(inet::adoptConnection(o, loan), 0u);
    EXPECT_EQ(inet::adoptConnection(o, {}), 0u);
    EXPECT_TRUE(lists(hConn, w, "a.dat"));

    // A borrowed connection is not lent on, a returned one is for its owner
    // alone, and a loan is taken by an Internet handle only.
    loan = inet::lendConnection(hConn);
    inet::ConnectionLoan back;
    bool lentOn = true, adoptedBack = true, adoptedByNoHandle = true;
    onWorker([&] {
        const HINTERNET wo = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        adoptedByNoHandle = inet::adoptConnection(wo + 1000, loan) != 0;
        const HINTERNET b = inet::adoptConnection(wo, loan);
        lentOn = inet::lendConnection(b).holdsConnection();
        back = inet::returnConnection(b);
        adoptedBack = inet::adoptConnection(wo, back) != 0;
        InternetCloseHandle(wo);
    });
    EXPECT_FALSE(adoptedByNoHandle);
    EXPECT_FALSE(lentOn);
    EXPECT_FALSE(adoptedBack);
    EXPECT_EQ(inet::adoptConnection(o, back), 0u);
    EXPECT_TRUE(inet::restoreConnection(back));
    EXPECT_TRUE(lists(hConn, w, "a.dat"));
    InternetCloseHandle(o);
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join("\n").toStdString();
}

// The way a batch takes it: the loan goes to a worker that runs an event
// loop, and comes back, through queued calls; both threads' event loops run
// meanwhile, so the sockets' notifiers come to life on each side in turn.
TEST_P(LendingEdges, LoanTravelsByQueuedCallsBetweenEventLoops)
{
    ThreadWarnings warnings;
    const QByteArray bytes = randomBytes(2 * 1024 * 1024);
    const QString w = folder("queued");
    ASSERT_TRUE(server->putFile(w + "/a.dat", bytes));
    QThread worker;
    QObject onWorker;
    onWorker.moveToThread(&worker);
    worker.start();
    const inet::EngineSettings mine = inet::defaultSettings();

    QByteArray got;
    bool downloaded = false, restored = false, done = false;
    const inet::ConnectionLoan loan = inet::lendConnection(hConn);
    QMetaObject::invokeMethod(&onWorker, [&, loan] {
        inet::defaultSettings() = mine;
        const HINTERNET o = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        const HINTERNET b = inet::adoptConnection(o, loan);
        downloaded = download(b, w + "/a.dat", FTP_TRANSFER_TYPE_BINARY, got);
        const inet::ConnectionLoan back = inet::returnConnection(b);
        InternetCloseHandle(o);
        QMetaObject::invokeMethod(qApp, [&, back] {
            restored = inet::restoreConnection(back);
            done = true;
        });
    });
    QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.quit();
    worker.wait(5000);
    ASSERT_TRUE(done);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(restored);
    QCoreApplication::processEvents();
    EXPECT_TRUE(lists(hConn, w, "a.dat"));
    EXPECT_TRUE(download(hConn, w + "/a.dat", FTP_TRANSFER_TYPE_BINARY, got));
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join("\n").toStdString();
}

// However the connection ends away from its owner, the owner's next request
// finds it lost, as a connection the server closed, so the window mends it.
TEST_P(LendingEdges, ConnectionEndedAwayComesBackLost)
{
    ThreadWarnings warnings;
    const struct {
        const char* how;
        std::function<void(const inet::ConnectionLoan&)> borrower;  // on the worker
        bool adopt;
    } cases[] = {
        {"closed by the borrower", [](const inet::ConnectionLoan& loan) {
             const HINTERNET o = InternetOpenA("b", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
             InternetCloseHandle(inet::adoptConnection(o, loan));
             InternetCloseHandle(o);
         }, true},
        {"borrower's Internet handle closed", [](const inet::ConnectionLoan& loan) {
             const HINTERNET o = InternetOpenA("b", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
             inet::adoptConnection(o, loan);
             InternetCloseHandle(o);
         }, true},
        {"borrower's thread ended with it", [](const inet::ConnectionLoan& loan) {
             inet::adoptConnection(InternetOpenA("b", INTERNET_OPEN_TYPE_DIRECT, "", "", 0), loan);
         }, true},
        {"loan dropped on the way", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_NE(hConn, 0u);
        {
            inet::ConnectionLoan loan = inet::lendConnection(hConn);
            ASSERT_TRUE(loan.holdsConnection());
            if (c.adopt)
                onWorker([&] { c.borrower(loan); });
        }
        const inet::LastFailure why = ownersNextRequest(hConn);
        EXPECT_TRUE(why.connectionLost);
        EXPECT_EQ(why.cause, inet::Cause::Closed) << why.text.toStdString();
        InternetCloseHandle(hConn);
        hConn = connect();
    }
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join("\n").toStdString();
}

// The owner closes its handle while the batch runs: the batch finishes, and
// the connection is closed when it comes back.
TEST_P(LendingEdges, OwnerClosingWhileLentClosesOnReturn)
{
    ThreadWarnings warnings;
    const QByteArray bytes = randomBytes(1024 * 1024);
    const QString w = folder("closing");
    ASSERT_TRUE(server->putFile(w + "/a.dat", bytes));
    inet::ConnectionLoan loan = inet::lendConnection(hConn);
    ASSERT_TRUE(loan.holdsConnection());
    EXPECT_TRUE(InternetCloseHandle(hConn));
    QString dir;
    EXPECT_FALSE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_EQ(inet::lastFailure(hConn).cause, inet::Cause::Invalid);

    QByteArray got;
    bool downloaded = false;
    inet::ConnectionLoan back;
    onWorker([&] {
        const HINTERNET o = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        const HINTERNET b = inet::adoptConnection(o, loan);
        downloaded = download(b, w + "/a.dat", FTP_TRANSFER_TYPE_BINARY, got);
        back = inet::returnConnection(b);
        InternetCloseHandle(o);
    });
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(back.holdsConnection());
    EXPECT_FALSE(inet::restoreConnection(back));
    EXPECT_FALSE(back.holdsConnection());
    EXPECT_FALSE(FtpGetCurrentDirectoryA(hConn, dir));
    hConn = 0;
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Protocols, LendingEdges, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// The server goes while the connection is lent: the borrower's request
// fails, the connection comes back lost, and the window's mending connects
// again with the same details once the server is back.
TEST(LendingLost, ServerRestartedWhileLent)
{
    inet::defaultSettings().timeouts = {5000, 5000, 5000};
    PyftpdlibServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.putFile("/lost/a.dat", randomBytes(64 * 1024)));
    ConnectionState state;
    state.ServerName = server.host();
    state.ServerPort = server.port();
    state.UserName = server.user();
    state.Password = server.password();
    state.Encryption = Encryption::PlainOnly;
    state.RemoteDir = "/lost/";
    state.hOpen = InternetOpenA("owner", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    state.hConnection = InternetConnectA(state.hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(state.hConnection, 0u);

    ThreadWarnings warnings;
    const inet::ConnectionLoan loan = inet::lendConnection(state.hConnection);
    server.stop();
    inet::ConnectionLoan back;
    bool failedAway = false;
    onWorker([&] {
        const HINTERNET o = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        const HINTERNET b = inet::adoptConnection(o, loan);
        QByteArray got;
        failedAway = b != 0 && !download(b, "/lost/a.dat", FTP_TRANSFER_TYPE_BINARY, got) && inet::lastFailure(b).connectionLost;
        back = inet::returnConnection(b);
        InternetCloseHandle(o);
    });
    EXPECT_TRUE(failedAway);
    ASSERT_TRUE(inet::restoreConnection(back));
    QString dir;
    EXPECT_FALSE(FtpGetCurrentDirectoryA(state.hConnection, dir));
    Reconnector mend(state);
    EXPECT_TRUE(mend.lost());
    EXPECT_TRUE(mend.repeatable());
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    ASSERT_TRUE(mend.reconnect()) << mend.failure().text.toStdString();
    EXPECT_TRUE(lists(state.hConnection, "/lost", "a.dat"));
    InternetCloseHandle(state.hOpen);
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join("\n").toStdString();
    inet::defaultSettings().timeouts = {};
}

// ---------------------------------------------------------------------------
// Too many connections

TEST(TooManyConnections, RepliesThatSayTheServerIsFull)
{
    const struct {
        int code;
        const char* text;
        bool full;
    } cases[] = {
        // vsftpd max_per_ip, max_clients
        {421, "There are too many connections from your internet address.", true},
        {421, "There are too many connected users, please try later.", true},
        // pyftpdlib max_cons_per_ip, max_cons
        {421, "Too many connections from the same IP address.", true},
        {421, "Too many connections. Service temporarily unavailable.", true},
        // pure-ftpd -C, -c
        {421, "Too many connections (1) from this IP", true},
        {421, "10 users (the maximum) are already logged in, sorry", true},
        // proftpd MaxClientsPerHost, MaxClients
        {530, "Sorry, the maximum number of clients (1) from your host are already connected.", true},
        {530, "Sorry, the maximum number of allowed clients (10) are already connected.", true},
        {530, "Too many users are connected, please try again later.", true},
        // A refused log-in is not a full server.
        {530, "Login incorrect.", false},
        {530, "Login authentication failed", false},
        {530, "Authentication failed.", false},
        {530, "This FTP server is anonymous only.", false},
        {530, "Too many failed login attempts.", false},
        {421, "Too many password failures, closing control connection.", false},
        {530, "Non-anonymous sessions must use encryption.", false},
        {550, "Too many connections", false},
        {0, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inet::saysTooManyConnections(c.code, c.text), c.full) << c.code << " " << c.text;
}

class ServerFull : public ::testing::TestWithParam<FtpServerKind> {};

// A server that takes one connection from us refuses a second beside it as
// "too many connections"; a wrong log-in on its own is refused otherwise.
TEST_P(ServerFull, SecondConnectionIsRefusedAsTooMany)
{
    inet::defaultSettings().timeouts = {5000, 5000, 5000};
    std::unique_ptr<TestFtpServer> server = makeTestFtpServer(GetParam());
    server->setConnectionsPerAddress(1);
    ASSERT_TRUE(server->start()) << server->error().toStdString();
    const HINTERNET hOpen = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    const auto connect = [&](const QString& user, const QString& password) {
        return inet::connectSecured(hOpen, server->host(), server->port(), user, password, INTERNET_FLAG_PASSIVE,
                                    {Encryption::PlainOnly, {}});
    };
    // Until the server has seen a closed session go (the start-up probe's),
    // it may still count it: a connection may take a few tries.
    const auto retried = [&](const QString& user, const QString& password) {
        QDeadlineTimer deadline(5000);
        HINTERNET h = 0;
        while (!(h = connect(user, password)) && inet::lastFailure(hOpen).tooManyConnections && !deadline.hasExpired())
            QThread::msleep(50);
        return h;
    };
    const HINTERNET first = retried(server->user(), server->password());
    ASSERT_NE(first, 0u) << inet::lastFailure(hOpen).text.toStdString();
    EXPECT_EQ(connect(server->user(), server->password()), 0u);
    inet::LastFailure why = inet::lastFailure(hOpen);
    EXPECT_TRUE(why.tooManyConnections) << why.text.toStdString();
    EXPECT_FALSE(why.text.isEmpty());

    InternetCloseHandle(first);
    // pure-ftpd and proftpd answer a wrong log-in only after seconds; their
    // wording is in the table above.
    if (GetParam() == FtpServerKind::Pyftpdlib || GetParam() == FtpServerKind::Vsftpd) {
        EXPECT_EQ(retried("nobody", "wrong"), 0u);
        why = inet::lastFailure(hOpen);
        EXPECT_FALSE(why.tooManyConnections) << why.text.toStdString();
        EXPECT_EQ(why.cause, inet::Cause::Reply) << why.text.toStdString();
    }
    InternetCloseHandle(hOpen);
    inet::defaultSettings().timeouts = {};
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFull,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Pureftpd,
                                           FtpServerKind::Proftpd),
                         [](const auto& info) { return serverKindName(info.param); });

}  // namespace
