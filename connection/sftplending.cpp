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
    if (!c)
        return {};
    if (c->loan) {
        fail(*c, Cause::Busy, QStringLiteral("A borrowed connection cannot be lent on"));
        return {};
    }
    auto standIn = std::make_unique<Connection>();
    standIn->session = c->session;
    standIn->lent = true;
    standIn->loan = std::make_shared<LoanState>(m_id, hConnection);
    standIn->host = c->host;
    standIn->port = c->port;
    standIn->secret = c->secret;
    standIn->outcome = c->outcome;
    standIn->posixRename = c->posixRename;
    standIn->cwd = c->cwd;

    auto& slot = m_handles[hConnection];
    std::unique_ptr<Connection> away(static_cast<Connection*>(slot.release()));
    away->loan = standIn->loan;
    slot = std::move(standIn);
    auto parcel = std::make_shared<LoanParcel>();
    parcel->sftp = std::move(away);
    return ConnectionLoan(std::move(parcel));
}

HINTERNET SftpEngine::adopt(HINTERNET hOpen, const ConnectionLoan& loan)
{
    Op op(*this, {hOpen});
    FtpEngine& ftp = FtpEngine::instance();
    if (!op.ok() || !ftp.isSession(hOpen))
        return 0;
    std::unique_ptr<Connection> c;
    if (const auto& parcel = loan.parcel()) {
        std::lock_guard<std::mutex> lock(parcel->m);
        // Its own loan is restored, not adopted, by the owner.
        if (parcel->sftp && !parcel->returning && parcel->sftp->loan->owner != m_id)
            c = std::move(parcel->sftp);
    }
    if (!c) {
        ftp.setConnectFailure(hOpen, Cause::Invalid, QStringLiteral("No connection to take over"), false);
        return 0;
    }
    ftp.setConnectFailure(hOpen, Cause::None, QString(), false);
    c->session = hOpen;
    c->failure = {};
    return add(std::move(c));
}

ConnectionLoan SftpEngine::giveBack(HINTERNET hBorrowed)
{
    {
        Op op(*this, {hBorrowed});
        const Connection* c = op.ok() ? lookup<Connection>(hBorrowed) : nullptr;
        if (!c || !c->loan || c->lent)
            return {};
        // Its find and file handles go first; a file's close is awaited as
        // on any close.
        std::vector<HINTERNET> children;
        for (const auto& [h, o] : m_handles) {
            if (o->kind == Object::Kind::File && static_cast<File*>(o.get())->connection == hBorrowed)
                children.push_back(h);
            if (o->kind == Object::Kind::Find && static_cast<SftpFind*>(o.get())->connection == hBorrowed)
                children.push_back(h);
        }
        bool ignored;
        for (HINTERNET h : children)
            closeNow(h, &ignored);
    }
    if (!lookup<Connection>(hBorrowed))
        return {};  // closed from the wait hook meanwhile
    auto node = m_handles.extract(hBorrowed);
    std::unique_ptr<Connection> c(static_cast<Connection*>(node.mapped().release()));
    c->file = 0;
    auto parcel = std::make_shared<LoanParcel>();
    parcel->sftp = std::move(c);
    parcel->returning = true;
    return ConnectionLoan(std::move(parcel));
}

bool SftpEngine::restore(const ConnectionLoan& loan)
{
    Op op(*this, {});
    if (!op.ok() || !loan.parcel())
        return false;
    std::unique_ptr<Connection> c;
    {
        LoanParcel& parcel = *loan.parcel();
        std::lock_guard<std::mutex> lock(parcel.m);
        if (parcel.sftp && parcel.sftp->loan->owner == m_id)
            c = std::move(parcel.sftp);
    }
    if (!c)
        return false;
    const std::shared_ptr<LoanState> state = std::move(c->loan);
    Connection* standIn = lookup<Connection>(state->handle);
    if (!standIn || !standIn->lent || standIn->loan != state)
        return false;  // the owner closed its handle meanwhile: so is the connection now, as it goes
    c->session = standIn->session;
    c->file = 0;
    // The borrower's last request is not the owner's.
    c->failure = {};
    m_handles[state->handle] = std::move(c);
    return true;
}

}  // namespace inet
