// Lending a connection to another thread's engine, and taking it back.

#include <QThread>

#include "connection/lending.h"

#include "connection/engine_internal.h"
#include "connection/sftp_internal.h"

namespace inet {

namespace {

// The connection's sockets leave the calling thread: they belong to no
// thread until one takes them (Qt lets a thread pull only such an object).
// Their notifiers go with them.
void release(FtpEngine::Connection& c)
{
    if (c.ctl)
        c.ctl->moveToThread(nullptr);
}

void take(FtpEngine::Connection& c)
{
    if (c.ctl)
        c.ctl->moveToThread(QThread::currentThread());
}

}  // namespace

LoanParcel::~LoanParcel()
{
    if (!connection)
        return;
    // Dropped on the way: the sockets come to this thread to be closed here;
    // the owner finds its stand-in lost (the connection's destructor says so).
    take(*connection);
    if (connection->ctl)
        connection->ctl->abort();
    connection.reset();
}

bool ConnectionLoan::holdsConnection() const
{
    if (!m_parcel)
        return false;
    std::lock_guard<std::mutex> lock(m_parcel->m);
    return m_parcel->connection != nullptr || m_parcel->sftp != nullptr;
}

HINTERNET ConnectionLoan::ownerHandle() const
{
    if (!m_parcel)
        return 0;
    std::lock_guard<std::mutex> lock(m_parcel->m);
    if (m_parcel->sftp)
        return m_parcel->sftp->loan ? m_parcel->sftp->loan->handle : 0;
    return m_parcel->connection && m_parcel->connection->loan ? m_parcel->connection->loan->handle : 0;
}

ConnectionLoan FtpEngine::lend(HINTERNET hConnection)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c || !lendable(*c))
        return {};
    auto standIn = std::make_unique<Connection>();
    standIn->host = c->host;
    standIn->security = c->security;
    standIn->outcome = c->outcome;
    standIn->secrets = c->secrets;
    standIn->passive = c->passive;
    std::unique_ptr<Connection> away = lendOut(hConnection, std::move(standIn));
    release(*away);
    return loanOf(std::move(away));
}

HINTERNET FtpEngine::adopt(HINTERNET hOpen, const ConnectionLoan& loan)
{
    Op op(*this, {hOpen});
    Session* session = op.ok() ? lookup<Session>(hOpen) : nullptr;
    if (!session)
        return 0;
    session->failure = {};
    std::unique_ptr<Connection> c = takeFromLoan<Connection>(loan, false);
    if (!c) {
        session->failure = {Cause::Invalid, QStringLiteral("No connection to take over")};
        return 0;
    }
    take(*c);
    c->session = hOpen;
    // The borrower's limits and hooks while it is here: the owner's stay
    // with the stand-in, for when it comes back.
    c->settings = session->settings;
    c->reply.clear();
    c->failure = {};
    return add(std::move(c));
}

ConnectionLoan FtpEngine::giveBack(HINTERNET hBorrowed)
{
    std::unique_ptr<Connection> c = takeBorrowed<Connection>(hBorrowed);
    if (!c)
        return {};
    release(*c);
    return loanOf(std::move(c), true);
}

bool FtpEngine::restore(const ConnectionLoan& loan)
{
    Op op(*this, {});
    std::unique_ptr<Connection> c = op.ok() ? takeFromLoan<Connection>(loan, true) : nullptr;
    if (!c)
        return false;
    take(*c);
    c->reply.clear();
    if (!putBack(c)) {
        // The owner closed its handle meanwhile: so is the connection now,
        // waiting as this thread's new connections do.
        c->settings = defaultSettings();
        runWith(c->settings);
        quit(*c);
        return false;
    }
    return true;
}

bool FtpEngine::carries(const ConnectionLoan& loan) const
{
    return loanCarries<Connection>(loan);
}

ConnectionLoan lendConnection(HINTERNET hConnection)
{
    return engineOf(hConnection).lend(hConnection);
}

// A loan that carries nothing is answered by the Internet handle's engine.
HINTERNET adoptConnection(HINTERNET hOpen, const ConnectionLoan& loan)
{
    Engine* e = engineOfLoan(loan);
    return (e ? *e : engineOf(hOpen)).adopt(hOpen, loan);
}

ConnectionLoan returnConnection(HINTERNET hBorrowed)
{
    return engineOf(hBorrowed).giveBack(hBorrowed);
}

bool restoreConnection(const ConnectionLoan& loan)
{
    Engine* e = engineOfLoan(loan);
    return (e ? *e : engineOf(0)).restore(loan);
}

// Conservative on purpose: a wrong password must never read as a full
// server, or a batch would borrow the window's connection instead of
// reporting the refused log-in. A 421 before the log-in ends is a server's
// "not now" (vsftpd, pyftpdlib and pure-ftpd greet with it when a limit is
// reached); a 530 is a refused log-in, which proftpd also gives for its
// limits, so only its wording tells. Counts of failed log-ins ("too many
// failed login attempts") are about the user, never another connection.
bool saysTooManyConnections(int code, const QString& text)
{
    const QString t = text.toLower();
    for (const char* aboutUser : {"fail", "attempt", "incorrect", "password"})
        if (t.contains(QLatin1String(aboutUser)))
            return false;
    if (code == 421)
        return true;
    if (code == 530)
        return t.contains(QLatin1String("too many")) || t.contains(QLatin1String("maximum"));
    return false;
}

}  // namespace inet
