#pragma once
// The operations every protocol's engine implements (Engine), and what the
// FTP and the SFTP engine share below their protocols (EngineCore): the table
// of a thread's handles, the guard that runs one public operation at a time
// (a call from inside the wait hook fails at once, a close from there waits
// for the running operation to return), stop() and busyMs(), closing, and
// the hand-over of a lent connection (lending.h). Each engine derives from
// it and keeps only what its protocol needs: how a connection is opened,
// used, ended and carried to another thread.

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "connection/connectionsettings.h"
#include "connection/lending.h"
#include "connection/wininet.h"

namespace inet {

// The operations of one protocol, as connection/wininet.cpp hands them on.
// Each engine keeps its own handles (engineOf() finds the one a handle
// belongs to); the Internet handles a connection belongs to are the
// thread's (internetHandles()). Every operation is synchronous and behaves
// as its wininet.h counterpart says.
class Engine {
public:
    virtual ~Engine() = default;

    // Handles: whether `handle` is one of this engine's, closing one, and
    // the running request (stop() from the wait hook, busyMs()).
    virtual bool knows(HINTERNET handle) const = 0;
    virtual bool close(HINTERNET handle) = 0;
    virtual bool stop() = 0;
    virtual qint64 busyMs() const = 0;
    // The Internet handle `hOpen` is being closed: its connections of this
    // engine go too.
    virtual void closeOwnedBy(HINTERNET hOpen) = 0;

    // Connecting with what InternetConnectA gives (flags: passive or not).
    virtual HINTERNET connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                              const QString& password, std::uint32_t flags) = 0;
    virtual Capabilities capabilities(HINTERNET hConnection) = 0;
    virtual LastFailure lastFailure(HINTERNET handle) = 0;

    // Folders and names.
    virtual bool currentDirectory(HINTERNET hConnection, QString& dir) = 0;
    virtual HINTERNET findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd) = 0;
    virtual bool findNext(HINTERNET hFind, WIN32_FIND_DATA& fd) = 0;
    virtual ListingSkips listingSkips(HINTERNET hConnection) = 0;
    virtual bool changeDirectory(HINTERNET hConnection, const QString& path) = 0;
    virtual bool makeDirectory(HINTERNET hConnection, const QString& path) = 0;
    virtual bool removeDirectory(HINTERNET hConnection, const QString& path) = 0;
    virtual bool deleteFile(HINTERNET hConnection, const QString& path) = 0;
    virtual bool rename(HINTERNET hConnection, const QString& from, const QString& to) = 0;
    virtual bool setPermissions(HINTERNET hConnection, const QString& path, int mode) = 0;

    // Files.
    virtual HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access,
                                 std::uint32_t flags, const FileStart& start) = 0;
    virtual bool read(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read) = 0;
    virtual bool write(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written) = 0;
    virtual std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path) = 0;
    virtual QDateTime remoteTime(HINTERNET hConnection, const QString& path) = 0;
    virtual TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when) = 0;
    virtual TimeSet uploadTimeSet(HINTERNET hConnection, QString* why) = 0;
    // Where an interrupted upload may continue, given the server's size of
    // its copy (see inet::uploadResumeAt).
    virtual std::uint64_t uploadResumeAt(HINTERNET hConnection, std::uint64_t serverSize,
                                         std::uint64_t localLength) = 0;

    virtual bool keepAlive(HINTERNET hConnection) = 0;

    // Checksums of remote files (wininet.h's expectedHash, remoteHash).
    // `byCommand`: a protocol that can run a command beside its files may.
    virtual hashing::Algo expectedHash(HINTERNET hConnection, bool byCommand) = 0;
    virtual hashing::RemoteHash remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t size,
                                           bool byCommand) = 0;

    // Lending a connection to another thread (lending.h). carries(): whether
    // the loan holds a connection of this engine's protocol.
    virtual ConnectionLoan lend(HINTERNET hConnection) = 0;
    virtual HINTERNET adopt(HINTERNET hOpen, const ConnectionLoan& loan) = 0;
    virtual ConnectionLoan giveBack(HINTERNET hBorrowed) = 0;
    virtual bool restore(const ConnectionLoan& loan) = 0;
    virtual bool carries(const ConnectionLoan& loan) const = 0;

    // Settings (connectionsettings.h): those `handle` holds (a connection
    // its own, a find or file handle its connection's, an Internet handle
    // those of the engine that keeps it), null for another handle; and each
    // of this engine's connections that belong to the Internet handle `hOpen`.
    virtual ConnectionSettings* heldSettings(HINTERNET handle) = 0;
    virtual void forEachConnectionOf(HINTERNET hOpen, const std::function<void(ConnectionSettings&)>& f) = 0;
};

// The calling thread's engine that `handle` belongs to (the FTP engine for
// an Internet handle, an unknown or empty one), the engine of a service
// (INTERNET_SERVICE_FTP, INTERNET_SERVICE_SFTP; null for another), the one
// a loan carries a connection of (null for none), and all of them.
Engine& engineOf(HINTERNET handle);
Engine* engineOfService(std::uint32_t service);
Engine* engineOfLoan(const ConnectionLoan& loan);
std::vector<Engine*> threadEngines();

// The calling thread's Internet handles (InternetOpenA), which the
// connections of every engine belong to.
class InternetHandles {
public:
    virtual ~InternetHandles() = default;
    virtual HINTERNET open(const QString& agent) = 0;
    virtual bool isSession(HINTERNET hOpen) = 0;
    // The outcome of the last connect made with `hOpen` (lastFailure()).
    virtual void setConnectFailure(HINTERNET hOpen, Cause cause, const QString& text, bool tooManyConnections,
                                   bool asksTheUser = false) = 0;
    // An Internet handle whose connections start with `settings`, and what
    // an Internet handle gives them (null for another handle).
    virtual HINTERNET openWith(const QString& agent, const ConnectionSettings& settings) = 0;
    virtual const ConnectionSettings* settingsFor(HINTERNET hOpen) = 0;
};
InternetHandles& internetHandles();

struct HandleObject;
struct EngineConnection;
struct ConnectionChild;

class EngineCore : public Engine {
public:
    // `tag`: bits every handle of this engine carries, so that the
    // operations can tell one engine's handles from another's.
    explicit EngineCore(HINTERNET tag);
    ~EngineCore() override;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    HINTERNET tag() const { return m_tag; }
    bool knows(HINTERNET handle) const override { return m_handles.count(handle) != 0; }
    // Closes any handle of this engine (see wininet.h); from inside the wait
    // hook the close is queued, and cancels the running operation when that
    // uses the handle.
    bool close(HINTERNET handle) override;
    bool stop() override;
    qint64 busyMs() const override;
    void closeOwnedBy(HINTERNET hOpen) override;
    ConnectionSettings* heldSettings(HINTERNET handle) override;
    void forEachConnectionOf(HINTERNET hOpen, const std::function<void(ConnectionSettings&)>& f) override;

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

    // The settings of the connection the running operation uses, as the
    // handles it named lead to; the defaults when none leads to any.
    const ConnectionSettings& running();
    // The running operation's settings named outright: a connect's, before
    // its connection has a handle.
    void runWith(const ConnectionSettings& s) { m_running = &s; }
    // The running operation's wait hook, called on a copy: the hook may
    // change the settings it is held in.
    void callWaitHook();

    const std::uint64_t m_id;  // tells engines apart, also one made where an ended one was
    std::unordered_map<HINTERNET, std::unique_ptr<HandleObject>> m_handles;
    int m_depth = 0;
    std::vector<HINTERNET> m_busy;          // handles the running operation uses
    std::vector<HINTERNET> m_pendingClose;  // closes asked for from the wait hook
    bool m_cancel = false;      // a close from the wait hook named a handle in use
    bool m_stop = false;        // stop() asked from the wait hook
    QElapsedTimer m_opClock;    // since the running operation began
    QElapsedTimer m_sinceHook;  // since the wait hook was last called
    const ConnectionSettings* m_running = nullptr;  // running(), once found

private:
    const HINTERNET m_tag;
    HINTERNET m_next = 1;
};

}  // namespace inet
