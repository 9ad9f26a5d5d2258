// Lending an SFTP connection to another thread (the SSH session travels
// whole), against OpenSSH's sshd. The transfer queue's borrowing over SFTP
// is in the core's tests.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "connection/ftpengine.h"
#include "connection/lending.h"
#include "connection/sftp.h"
#include "connection/wininet.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"

namespace {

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

// Runs `work` on a thread of its own with this thread's engine settings, and
// waits for it (bounded) while this thread runs `meanwhile`.
void onWorker(const std::function<void()>& work, const std::function<void()>& meanwhile = {})
{
    const inet::EngineSettings mine = inet::settings();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        inet::applySettings(mine);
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
// busy, sends nothing, and the connection does not count as lost.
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
        EXPECT_EQ(int(why.cause), int(inet::Cause::Busy)) << r.what;
        EXPECT_EQ(why.text, QString(inet::kBusyText)) << r.what;
        EXPECT_FALSE(why.connectionLost) << r.what;
    }
}

// The owner's next request once the end of the loan has reached it (a
// thread's engine goes at the very end of the thread).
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

class SftpLending : public ::testing::Test {
protected:
    void SetUp() override
    {
        inet::setTimeouts({5000, 5000, 5000});
        useSshTestHome();
        server = &sharedServer(FtpServerKind::Sshd);
        hOpen = InternetOpenA("owner", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        hConn = connect();
        ASSERT_NE(hConn, 0u) << inet::lastFailure(hOpen).text.toStdString();
    }
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
        inet::setTimeouts({});
    }
    HINTERNET connect()
    {
        return InternetConnectA(hOpen, server->host(), server->port(), server->user(), server->password(),
                                INTERNET_SERVICE_SFTP, 0, 0);
    }
    QString folder(const char* name) const { return server->writableRemote() + "/" + name; }

    TestFtpServer* server = nullptr;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

// A batch's story: the window's session moves files on a worker, the
// window's requests meanwhile say it is busy, and afterwards it serves the
// window again under the same handle.
TEST_F(SftpLending, LentSessionMovesFilesOnTheBorrowerAndServesTheOwnerAfter)
{
    const QString w = folder("sftplent");
    const QByteArray down = randomBytes(3 * 1024 * 1024 + 7);
    const QByteArray up = randomBytes(2 * 1024 * 1024 + 3);
    ASSERT_TRUE(server->putFile(w + "/down.dat", down));
    ASSERT_TRUE(lists(hConn, w, "down.dat"));
    const QString fingerprint = inet::sshOutcomeOf(hConn).fingerprint;
    ASSERT_FALSE(fingerprint.isEmpty());

    inet::ConnectionLoan loan = inet::lendConnection(hConn);
    ASSERT_TRUE(loan.holdsConnection()) << inet::lastFailure(hConn).text.toStdString();
    EXPECT_EQ(loan.ownerHandle(), hConn);
    expectBusy(hConn, w);
    EXPECT_TRUE(inet::isSftpHandle(hConn));
    EXPECT_EQ(inet::sshOutcomeOf(hConn).fingerprint, fingerprint);

    QByteArray got;
    bool adopted = false, downloaded = false, uploaded = false, borrowedGone = false, sftp = false;
    inet::ConnectionLoan back;
    int busyChecks = 0;
    onWorker(
        [&] {
            const HINTERNET o = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
            const HINTERNET b = inet::adoptConnection(o, loan);
            adopted = b != 0;
            sftp = inet::isSftpHandle(b);
            downloaded = download(b, w + "/down.dat", FTP_TRANSFER_TYPE_BINARY, got);
            uploaded = upload(b, w + "/up.dat", FTP_TRANSFER_TYPE_BINARY, up);
            // A listing and a download left open are closed with the return.
            WIN32_FIND_DATA fd;
            FtpFindFirstFileA(b, w + "/*.*", fd, 0, 0);
            const HINTERNET f = FtpOpenFileA(b, w + "/down.dat", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
            char block[1024];
            std::uint32_t n = 0;
            InternetReadFile(f, block, sizeof block, &n);
            back = inet::returnConnection(b);
            borrowedGone = inet::lastFailure(b).cause == inet::Cause::Invalid && !inet::isSftpHandle(f);
            InternetCloseHandle(o);
        },
        [&] {
            if (busyChecks++ < 3)
                expectBusy(hConn, w);
        });
    EXPECT_TRUE(adopted);
    EXPECT_TRUE(sftp);
    EXPECT_FALSE(loan.holdsConnection());
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(got == down) << got.size() << " bytes for " << down.size();
    EXPECT_TRUE(uploaded);
    EXPECT_TRUE(server->fileBytes(w + "/up.dat") == up);
    EXPECT_TRUE(borrowedGone);
    expectBusy(hConn, w);

    ASSERT_TRUE(back.holdsConnection());
    EXPECT_EQ(back.ownerHandle(), hConn);
    ASSERT_TRUE(inet::restoreConnection(back));
    EXPECT_FALSE(back.holdsConnection());
    EXPECT_FALSE(inet::restoreConnection(back));  // taken already
    // The borrower's unanswered reads, dropped by id, do not upset the owner.
    EXPECT_TRUE(lists(hConn, w, "up.dat")) << inet::lastFailure(hConn).text.toStdString();
    EXPECT_EQ(int(inet::lastFailure(hConn).cause), int(inet::Cause::None));
    EXPECT_TRUE(download(hConn, w + "/up.dat", FTP_TRANSFER_TYPE_BINARY, got));
    EXPECT_TRUE(got == up);
}

TEST_F(SftpLending, WhatCannotBeLentOrTaken)
{
    ASSERT_TRUE(server->putFile(folder("sftpedges") + "/a.dat", randomBytes(300 * 1024)));
    // Not while a file holds it, nor a handle that is no connection.
    const HINTERNET f = FtpOpenFileA(hConn, folder("sftpedges") + "/a.dat", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    EXPECT_FALSE(inet::lendConnection(hConn).holdsConnection());
    EXPECT_EQ(int(inet::lastFailure(hConn).cause), int(inet::Cause::Busy));
    EXPECT_FALSE(inet::lendConnection(f).holdsConnection());
    InternetCloseHandle(f);

    // A loan nobody adopted goes back to its owner, which cannot adopt it
    // itself; a null or taken loan is adopted by nobody.
    const HINTERNET o = InternetOpenA("same thread", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    inet::ConnectionLoan loan = inet::lendConnection(hConn);
    ASSERT_TRUE(loan.holdsConnection());
    EXPECT_EQ(inet::adoptConnection(o, loan), 0u);
    EXPECT_EQ(int(inet::lastFailure(o).cause), int(inet::Cause::Invalid));
    EXPECT_FALSE(inet::returnConnection(hConn).holdsConnection());  // the owner's stand-in
    ASSERT_TRUE(inet::restoreConnection(loan));
    EXPECT_EQ(inet::adoptConnection(o, loan), 0u);
    EXPECT_TRUE(lists(hConn, folder("sftpedges"), "a.dat"));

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
    EXPECT_TRUE(lists(hConn, folder("sftpedges"), "a.dat"));
    InternetCloseHandle(o);
}

// However the session ends away from its owner, the owner's next request
// finds it lost, as a connection the server closed, so the window mends it.
TEST_F(SftpLending, SessionEndedAwayComesBackLost)
{
    const struct {
        const char* how;
        std::function<void(const inet::ConnectionLoan&)> borrower;  // on the worker; none: dropped on the way
    } cases[] = {
        {"closed by the borrower", [](const inet::ConnectionLoan& loan) {
             const HINTERNET o = InternetOpenA("b", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
             InternetCloseHandle(inet::adoptConnection(o, loan));
             InternetCloseHandle(o);
         }},
        {"borrower's Internet handle closed", [](const inet::ConnectionLoan& loan) {
             const HINTERNET o = InternetOpenA("b", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
             inet::adoptConnection(o, loan);
             InternetCloseHandle(o);
         }},
        {"borrower's thread ended with it", [](const inet::ConnectionLoan& loan) {
             inet::adoptConnection(InternetOpenA("b", INTERNET_OPEN_TYPE_DIRECT, "", "", 0), loan);
         }},
        {"loan dropped on the way", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_NE(hConn, 0u);
        {
            inet::ConnectionLoan loan = inet::lendConnection(hConn);
            ASSERT_TRUE(loan.holdsConnection());
            if (c.borrower)
                onWorker([&] { c.borrower(loan); });
        }
        const inet::LastFailure why = ownersNextRequest(hConn);
        EXPECT_TRUE(why.connectionLost);
        EXPECT_EQ(int(why.cause), int(inet::Cause::Closed)) << why.text.toStdString();
        InternetCloseHandle(hConn);
        hConn = connect();
    }
}

// The owner closes its handle while the batch runs: the batch finishes, and
// the session is closed when it comes back.
TEST_F(SftpLending, OwnerClosingWhileLentClosesOnReturn)
{
    const QByteArray bytes = randomBytes(1024 * 1024);
    ASSERT_TRUE(server->putFile(folder("sftpclosing") + "/a.dat", bytes));
    inet::ConnectionLoan loan = inet::lendConnection(hConn);
    ASSERT_TRUE(loan.holdsConnection());
    EXPECT_TRUE(InternetCloseHandle(hConn));
    QString dir;
    EXPECT_FALSE(FtpGetCurrentDirectoryA(hConn, dir));
    EXPECT_EQ(int(inet::lastFailure(hConn).cause), int(inet::Cause::Invalid));

    QByteArray got;
    bool downloaded = false;
    inet::ConnectionLoan back;
    onWorker([&] {
        const HINTERNET o = InternetOpenA("borrower", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        const HINTERNET b = inet::adoptConnection(o, loan);
        downloaded = download(b, folder("sftpclosing") + "/a.dat", FTP_TRANSFER_TYPE_BINARY, got);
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
}

}  // namespace
