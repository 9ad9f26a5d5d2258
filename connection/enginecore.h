#pragma once
// What the FTP and the SFTP engine share, below their protocols: the table
// of a thread's handles, the guard that runs one public operation at a time
// (a call from inside the wait hook fails at once, a close from there waits
// for the running operation to return), stop() and busyMs(), closing, and
// the hand-over of a lent connection (lending.h). Each engine derives from
// it and keeps only what its protocol needs: how a connection is opened,
// used, ended and carried to another thread.

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "connection/lending.h"
#include "connection/wininet.h"

namespace inet {

struct HandleObject;
struct EngineConnection;
struct ConnectionChild;

class EngineCore {
public:
    // `tag`: bits every handle of this engine carries, so that the
    // operations can tell one engine's handles from another's.
    explicit EngineCore(HINTERNET tag);
    virtual ~EngineCore();
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    bool knows(HINTERNET handle) const { return m_handles.count(handle) != 0; }
    // Closes any handle of this engine (see wininet.h); from inside the wait
    // hook the close is queued, and cancels the running operation when that
    // uses the handle.
    bool close(HINTERNET handle);
    bool stop();
    qint64 busyMs() const;

    class Op;

protected:
    template <class T> T* lookup(HINTERNET h);
    HINTERNET add(std::unique_ptr<HandleObject> object);

    // Closes `handle` now: a session's connections, a connection's find and
    // file handles, then the handle itself; false for an unknown one, and
    // for a file whose transfer did not end well.
    void closeNow(HINTERNET handle, bool* result);
    // Closes the find and file handles that belong to a connection.
    void closeChildren(HINTERNET hConnection);
    // The connections of this engine that belong to the Internet handle `hOpen`.
    std::vector<HINTERNET> connectionsOf(HINTERNET hOpen) const;
    void runPendingCloses();

    // What the protocol does when a connection handle closes (its find and
    // file handles are closed already), and when a file handle does: true
    // when its transfer ended well.
    virtual void endConnection(EngineConnection& c) = 0;
    virtual bool endFile(ConnectionChild& file) = 0;
    // Called as each operation ends, before queued closes run.
    virtual void operationEnded() {}

    static void fail(EngineConnection& c, Cause cause, const QString& text);
    // Whether a request may go over `c` (its failure record cleared first):
    // not while it is lent, lost or holding an open file. A stand-in whose
    // connection was closed where it was lent becomes lost here.
    static bool takesRequests(EngineConnection& c);

    // Lending's hand-over, the same for both protocols (lending.cpp). The
    // protocol builds the stand-in with what stays answerable while the
    // connection is away, and moves its own resources between threads.
    // Refused (false, `c` failed) for a connection that is itself borrowed.
    static bool lendable(EngineConnection& c);
    // Puts `standIn` in the table in the place of `hConnection` and returns
    // the connection, both sharing a new loan.
    template <class C> std::unique_ptr<C> lendOut(HINTERNET hConnection, std::unique_ptr<C> standIn);
    // The connection a loan carries, when this engine may take it: as its
    // owner (its own loan, given back or never adopted), or as a borrower
    // (another engine's, not on its way back).
    template <class C> std::unique_ptr<C> takeFromLoan(const ConnectionLoan& loan, bool asOwner);
    // A borrowed connection taken out of the table, its find and file
    // handles closed; null when `hBorrowed` is not one (or from the hook).
    template <class C> std::unique_ptr<C> takeBorrowed(HINTERNET hBorrowed);
    // Puts a connection back under its owner's handle. False when the owner
    // closed that handle meanwhile: `c` is left to the caller to end.
    template <class C> bool putBack(std::unique_ptr<C>& c);
    // A loan carrying `c` (`returning`: given back, for its owner alone).
    template <class C> static ConnectionLoan loanOf(std::unique_ptr<C> c, bool returning = false);

    const std::uint64_t m_id;  // tells engines apart, also one made where an ended one was
    std::unordered_map<HINTERNET, std::unique_ptr<HandleObject>> m_handles;
    int m_depth = 0;
    std::vector<HINTERNET> m_busy;          // handles the running operation uses
    std::vector<HINTERNET> m_pendingClose;  // closes asked for from the wait hook
    bool m_cancel = false;      // a close from the wait hook named a handle in use
    bool m_stop = false;        // stop() asked from the wait hook
    QElapsedTimer m_opClock;    // since the running operation began
    QElapsedTimer m_sinceHook;  // since the wait hook was last called

private:
    const HINTERNET m_tag;
    HINTERNET m_next = 1;
};

}  // namespace inet
