#pragma once
// The FTP engine behind the Internet-client operations of wininet.h: one
// instance per thread owns that thread's handles, sockets, time limits and
// hooks, so a worker thread runs connections of its own beside the window's.
// A handle means nothing on another thread, but an open connection can be
// lent to another thread's engine and taken back (lending.h). All work is
// synchronous on the calling thread; while it waits on the network it calls
// the wait hook at least every 50 ms.
//
// One operation at a time: while a file handle is open on a connection, every
// other request on that connection fails at once (nothing is sent); closing
// the connection handle closes the file first. A find handle holds its whole
// listing in memory and does not occupy the connection.
//
// Closing a download before its end closes the data connection at once
// (no ABOR, which some servers never answer) and reads the one final reply
// the server gives for it (426, or 226 when all had been sent); the close
// reports failure either way.
//
// The engine is not re-entrant. A call made from inside the wait hook fails
// at once, except InternetCloseHandle: that close is carried out as soon as
// the running operation returns, and when it names a handle the running
// operation uses, that operation stops waiting and fails. A stop() from the
// hook is softer: the operation fails, and the connection stays usable when
// the server ends the request within a second (the reply it owes, or the
// final reply of a listing whose data connection is dropped).
//
// Every failed request leaves its cause behind (lastFailure()): the server's
// reply line or the network's reason.

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "connection/connectionsettings.h"
#include "connection/enginecore.h"
#include "connection/lending.h"
#include "connection/security.h"
#include "connection/wininet.h"

#include <QSslError>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace inet {

// Line ends of ASCII downloads: CR LF becomes LF. A CR that ends one piece is
// held back until the next piece shows whether an LF follows.
class CrLfToLf {
public:
    // Converts `n` bytes of `in` into `out`, which has room for n + 1 bytes.
    // Returns the count written.
    std::size_t convert(const char* in, std::size_t n, char* out);
    // At the end of the data: writes a held-back CR (room for 1 byte).
    std::size_t finish(char* out);

private:
    bool m_heldCr = false;
};

// Line ends of ASCII uploads: a bare LF becomes CR LF; a CR LF stays as it
// is, also when the CR ended the previous piece.
class LfToCrLf {
public:
    // `out` has room for 2 * n bytes. Returns the count written.
    std::size_t convert(const char* in, std::size_t n, char* out);

private:
    bool m_lastCr = false;
};

// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(const char* bytes, std::size_t n);

// Every socket and listener the engine uses comes from here, so a secured
// variant can be put in without touching the operations. A `tls` socket is a
// QSslSocket, still in clear until its handshake.
std::unique_ptr<QTcpSocket> makeSocket(bool tls = false);
std::unique_ptr<QTcpServer> makeListener(bool tls = false);

class FtpEngine : public EngineCore, public InternetHandles {
public:
    FtpEngine();
    ~FtpEngine() override;
    FtpEngine(const FtpEngine&) = delete;
    FtpEngine& operator=(const FtpEngine&) = delete;

    static FtpEngine& instance();

    // Internet handles (InternetHandles): the thread's, kept in this table.
    HINTERNET open(const QString& agent) override;
    bool isSession(HINTERNET hOpen) override;
    void setConnectFailure(HINTERNET hOpen, Cause cause, const QString& text, bool tooManyConnections,
                           bool asksTheUser = false) override;

    HINTERNET connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                      const QString& password, std::uint32_t flags) override;
    HINTERNET connect(HINTERNET hOpen, const QString& server, std::uint16_t port,
                      const QString& user, const QString& password, std::uint32_t flags,
                      const Security& security, SecurityOutcome* outcome);
    Capabilities capabilities(HINTERNET hConnection) override;
    SecurityOutcome securityOf(HINTERNET hConnection);
    QString dataRefusal(HINTERNET hConnection);
    ListingSkips listingSkips(HINTERNET hConnection) override;
    bool currentDirectory(HINTERNET hConnection, QString& dir) override;
    HINTERNET findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd) override;
    bool findNext(HINTERNET hFind, WIN32_FIND_DATA& fd) override;
    bool changeDirectory(HINTERNET hConnection, const QString& path) override;
    bool makeDirectory(HINTERNET hConnection, const QString& path) override;
    bool removeDirectory(HINTERNET hConnection, const QString& path) override;
    bool deleteFile(HINTERNET hConnection, const QString& path) override;
    bool rename(HINTERNET hConnection, const QString& from, const QString& to) override;
    bool setPermissions(HINTERNET hConnection, const QString& path, int mode) override;
    HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access,
                         std::uint32_t flags, const FileStart& start) override;
    std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path) override;
    QDateTime remoteTime(HINTERNET hConnection, const QString& path) override;
    TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when) override;
    // FTP sets no time as a file closes: setRemoteTime() after it.
    TimeSet uploadTimeSet(HINTERNET, QString*) override { return TimeSet::NotOffered; }
    // An FTP upload is one stream: everything below the server's size arrived.
    std::uint64_t uploadResumeAt(HINTERNET, std::uint64_t serverSize, std::uint64_t) override { return serverSize; }
    bool read(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read) override;
    bool write(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written) override;
    bool keepAlive(HINTERNET hConnection) override;
    // Checksums (ftphash.cpp): HASH, else the X-commands; FTP runs no command.
    hashing::Algo expectedHash(HINTERNET hConnection, bool byCommand) override;
    hashing::RemoteHash remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t size,
                                   bool byCommand) override;

    // Lending a connection to another thread's engine (lending.h).
    ConnectionLoan lend(HINTERNET hConnection) override;
    HINTERNET adopt(HINTERNET hOpen, const ConnectionLoan& loan) override;
    ConnectionLoan giveBack(HINTERNET hBorrowed) override;
    bool restore(const ConnectionLoan& loan) override;
    bool carries(const ConnectionLoan& loan) const override;

    LastFailure lastFailure(HINTERNET handle) override;
    // An Internet handle's settings too.
    ConnectionSettings* heldSettings(HINTERNET handle) override;
    HINTERNET openWith(const QString& agent, const ConnectionSettings& settings) override;
    const ConnectionSettings* settingsFor(HINTERNET hOpen) override;

    using Object = HandleObject;
    struct Session;
    struct Connection;
    struct FindList;
    struct FileTransfer;
    struct Reply;
    struct DataChannel;

private:
    enum class Wait { Ready, Timeout, Closed, Cancelled };

    Connection* usableConnection(Op& op, HINTERNET hConnection);

    // The log-in's steps (commands.cpp), each deciding by ftplogin::after():
    // the control connection and the greeting, AUTH TLS, USER and PASS,
    // PBSZ and PROT, FEAT and the options it allows. False ends the connect,
    // whose failure recordLoginFailure() keeps on the Internet handle.
    struct Login;
    bool greet(Login& l, std::uint16_t port);
    bool secureControl(Login& l);
    bool sendCredentials(Login& l, const QString& user, const QString& password);
    bool protectData(Login& l);
    bool takeFeatures(Login& l);
    void recordLoginFailure(Login& l);
    void keepSecrets(Connection& c, const QString& server, std::uint16_t port, const QString& user,
                     const QString& password);

    // Waiting, in slices of at most 50 ms with the hook between them.
    Wait waitLoop(int limitMs, const std::function<bool()>& ready,
                  const std::function<void(int)>& slice, const std::function<bool()>& gone);
    Wait waitConnected(QTcpSocket& s, int limitMs);
    Wait waitReadable(QTcpSocket& s, int limitMs);
    Wait waitWritten(QTcpSocket& s, int limitMs);
    Wait waitDisconnected(QTcpSocket& s, int limitMs);

    // The control connection.
    bool connectSocket(QTcpSocket& s, const QString& host, std::uint16_t port, bool* timedOut = nullptr);
    bool readReply(Connection& c, Reply& r, int limitMs = -1);
    bool send(Connection& c, const QByteArray& line);
    bool command(Connection& c, const QByteArray& line, Reply& r);
    bool simple(HINTERNET hConnection, const QByteArray& verb, const QString& path);
    bool setType(Connection& c, char type);
    void markLost(Connection& c, Cause cause = Cause::Closed, const QString& text = {});
    void markLost(Connection& c, Wait why);
    static LastFailure lastFailureOf(const Connection& c);
    // After a stop: gives the server a second to send the reply it owes.
    // False (and the connection lost) when it does not.
    bool endStopped(Connection& c);
    bool stopAsked() const { return m_stop && !m_cancel; }

    // Data connections.
    bool prepareData(Connection& c, DataChannel& d);
    bool connectPassive(Connection& c, DataChannel& d, const QHostAddress& peer, quint16 port, bool& timedOut);
    bool startTransfer(Connection& c, DataChannel& d, const QByteArray& line, Reply& first);
    enum class ListEnd { Whole, CutOff, Failed };
    ListEnd readListing(Connection& c, DataChannel& d, bool mlsd, const QString& mask, FindList& out,
                        const QDeadlineTimer& whole);
    bool decideLinks(Connection& c, const QString& folder, FindList& list);
    bool flushWrite(FileTransfer& f);
    bool fillRead(FileTransfer& f);
    bool finishFile(FileTransfer& f);
    void endHeld(int fd);

    // TLS: the control connection's handshake and check, each data
    // connection's handshake resuming the control connection's session, and
    // the orderly end (close_notify) of a data connection.
    // `timedOut` (optional) tells a handshake the peer never answered.
    bool handshake(QSslSocket& s, QList<QSslError>& errors, int limitMs, bool* timedOut = nullptr);
    // The control connection's handshake within `limitMs` (-1: the reply limit).
    bool startTls(Connection& c, SecurityOutcome& o, int limitMs = -1, bool* timedOut = nullptr);
    bool secureData(Connection& c, std::unique_ptr<QTcpSocket>& s);
    void endData(std::unique_ptr<QTcpSocket>& s);

    // Closing (EngineCore): QUIT for a connection that is not lent, the
    // final reply for a file.
    void endConnection(EngineConnection& c) override;
    bool endFile(ConnectionChild& file) override;
    void operationEnded() override { m_ending = false; }
    // Says goodbye (QUIT, briefly awaited) unless lost, and ends the socket.
    void quit(Connection& c);

    // Commands and replies as they pass, to the protocol hook.
    void showProtocol(const Connection& c, bool sent, const QByteArray& line);
    // The passwords of this engine's latest connects, newest first, each with
    // the server and user it was typed for: a server may quote the one of an
    // earlier attempt too.
    struct TypedSecret {
        QString server;  // "host port user"
        QString password;
    };
    std::vector<TypedSecret> m_secrets;
    bool m_ending = false;      // a stopped operation ends itself: waits ignore m_stop
    // Why the last connectSocket() failed.
    Cause m_connectCause = Cause::None;
    QString m_connectText;
};

}  // namespace inet
