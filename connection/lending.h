#pragma once
// Lending an open connection to another thread. When a server takes no
// second connection from us, a batch on a worker thread borrows the window's
// connection for its duration and moves its files through it with the same
// operations as on any connection of its own; then it gives it back.
//
//     owner thread                          borrower thread
//     loan = inet::lendConnection(h)
//       (queued signal or mutex) ------->   b = inet::adoptConnection(hOpen, loan)
//     requests on h fail at once,           ... FtpOpenFileA(b, ...) ...
//     Cause::Busy, kBusyText                back = inet::returnConnection(b)
//     inet::restoreConnection(back) <------ (queued signal or mutex)
//
// A loan is a plain token: copies share one parcel, and the first adopt or
// restore takes what it holds; the others then hold nothing. The engines
// themselves stay single-threaded: only the token crosses between threads.
//
// - Lending: the connection's sockets are given up by the lending thread
//   (they belong to no thread while the token travels) and taken by the
//   thread that adopts or restores it. The TLS session (which every data
//   connection resumes) and everything the connection had agreed with the
//   server go along. Refused (a null loan, lastFailure(h) says why) for an
//   unknown, lost or busy connection (a file open on it, or already lent),
//   for a borrowed one, and from inside the wait hook.
// - While lent, h stays a handle of the owner: every request on it fails at
//   once with Cause::Busy and kBusyText, and the connection counts as not
//   lost (nothing is to be mended). securityOf(h) still answers.
// - Returning closes the borrower's find and file handles on it (a file's
//   final reply is read, as on any close) and its handle, but not the
//   connection. A connection lost while borrowed comes back lost, with its
//   cause: the owner's next request fails with it, as for any lost connection.
// - Restoring puts it back under the same handle number. The server's current
//   folder is whatever the borrower left; the window names every path whole.
// - A borrowed connection closed by the borrower (InternetCloseHandle, its
//   Internet handle closed, its thread ended) or a token dropped undelivered
//   closes the connection; the owner's next request on h then finds it lost
//   ("closed while it was lent", Cause::Closed), so it is mended as a
//   connection the server closed.
// - Closing the owner's handle while it is lent: the handle is gone at once
//   (closing the Internet handle does the same); the borrower's work is not
//   disturbed, and the connection is closed (QUIT) when it comes back.
//   restoreConnection() then returns false.
// - A lent connection that is never adopted can be restored by its owner
//   directly.

#include <QMetaType>
#include <QString>
#include <memory>

#include "connection/wininet.h"

namespace inet {

struct LoanParcel;

inline constexpr char kBusyText[] = "The connection is busy with transfers.";

class ConnectionLoan {
public:
    ConnectionLoan() = default;
    explicit ConnectionLoan(std::shared_ptr<LoanParcel> parcel) : m_parcel(std::move(parcel)) {}
    // True while the token still carries the connection.
    bool holdsConnection() const;
    // The connection's handle on its owner's engine (0 for a null loan).
    HINTERNET ownerHandle() const;
    const std::shared_ptr<LoanParcel>& parcel() const { return m_parcel; }

private:
    std::shared_ptr<LoanParcel> m_parcel;
};

// On the owner's thread: lends `hConnection`.
ConnectionLoan lendConnection(HINTERNET hConnection);
// On the borrower's thread: the lent connection as a handle of this thread's
// engine, belonging to its Internet handle `hOpen`; 0 when the loan is null,
// already taken, on its way back, or this thread's own.
HINTERNET adoptConnection(HINTERNET hOpen, const ConnectionLoan& loan);
// On the borrower's thread: gives a borrowed connection back; a null loan
// when `hBorrowed` is not one (or from inside the wait hook).
ConnectionLoan returnConnection(HINTERNET hBorrowed);
// On the owner's thread: takes the connection back under its handle (also a
// loan never adopted). False when the loan is null, taken or another
// thread's, or when the owner closed the handle meanwhile (the connection is
// then closed).
bool restoreConnection(const ConnectionLoan& loan);

// Whether a reply that refused a log-in says the server takes no more
// connections from us (see lastFailure()'s tooManyConnections).
bool saysTooManyConnections(int code, const QString& text);

}  // namespace inet

Q_DECLARE_METATYPE(inet::ConnectionLoan)
