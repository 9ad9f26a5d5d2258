// Lending an SFTP connection to another thread's engine, and taking it back.
// libssh wants a session used by one thread at a time: the session and its
// channel travel whole, with the packets still owed on them, and the thread
// that holds the connection is the only one that touches them.

#include "connection/lending.h"

#include "connection/sftp_internal.h"

namespace inet {

ConnectionLoan SftpEngine::lend(HINTERNET hConnection)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c || !lendable(*c))
        return {};
    auto standIn = std::make_unique<Connection>();
    standIn->host = c->host;
    standIn->port = c->port;
    standIn->secret = c->secret;
    standIn->outcome = c->outcome;
    standIn->posixRename = c->posixRename;
    standIn->cwd = c->cwd;
    return loanOf(lendOut(hConnection, std::move(standIn)));
}

HINTERNET SftpEngine::adopt(HINTERNET hOpen, const ConnectionLoan& loan)
{
    Op op(*this, {hOpen});
    InternetHandles& handles = internetHandles();
    const ConnectionSettings* given = op.ok() ? handles.settingsFor(hOpen) : nullptr;
    if (!given)
        return 0;
    std::unique_ptr<Connection> c = takeFromLoan<Connection>(loan, false);
    if (!c) {
        handles.setConnectFailure(hOpen, Cause::Invalid, QStringLiteral("No connection to take over"), false);
        return 0;
    }
    handles.setConnectFailure(hOpen, Cause::None, QString(), false);
    c->session = hOpen;
    // The borrower's limits and hooks while it is here (see FtpEngine::adopt).
    c->settings = *given;
    c->failure = {};
    return add(std::move(c));
}

bool SftpEngine::carries(const ConnectionLoan& loan) const
{
    return loanCarries<Connection>(loan);
}

ConnectionLoan SftpEngine::giveBack(HINTERNET hBorrowed)
{
    std::unique_ptr<Connection> c = takeBorrowed<Connection>(hBorrowed);
    return c ? loanOf(std::move(c), true) : ConnectionLoan();
}

bool SftpEngine::restore(const ConnectionLoan& loan)
{
    Op op(*this, {});
    std::unique_ptr<Connection> c = op.ok() ? takeFromLoan<Connection>(loan, true) : nullptr;
    // When the owner closed its handle meanwhile, so is the connection now,
    // as it goes.
    return c && putBack(c);
}

}  // namespace inet
