#pragma once
// A scripted FTP server for what real servers do not do on demand: refusals
// at any step, silence, broken connections, overlong replies, odd addresses,
// hostile listings. It listens on 127.0.0.1 and runs its script on its own
// thread, so the client under test can block on the test's thread:
//
//     FaultServer server([](FaultSession& s) {
//         s.login();                       // greeting, USER/PASS, FEAT
//         s.expect("PWD");
//         s.reply("257 \"/pub\"");
//     });
//     ... connect to server.port() ...
//     EXPECT_TRUE(server.finish()) << server.failures();
//
// Every wait in a script is bounded, and a script step that does not get
// what it expects ends the script with a failure recorded. Every socket is a
// QSslSocket, in clear until the script starts TLS on it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
class FaultServer;

// A certificate and its key for a scripted server speaking TLS: a fresh
// self-signed one for 127.0.0.1 each time (null when openssl failed).
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
    static TlsIdentity make();
};

class FaultSession {
public:
    // Sends one reply line (CR LF added) or raw bytes; raw() is false when
    // the client did not take them all (it closed the connection).
    void reply(const QByteArray& line);
    bool raw(const QByteArray& bytes);
    // Reads the next command line; fails the script when none comes.
    QByteArray next();
    // Reads the next command and fails the script unless it is `verb`
    // (case ignored); returns its argument.
    QByteArray expect(const QByteArray& verb);

    // After the greeting: AUTH TLS refused with 500, as by a server without
    // TLS (the client's default mode asks for it first).
    void refuseAuth();
    // Greeting 220, AUTH refused, USER (331), PASS (230), FEAT with `features` (each a
    // line such as "UTF8" or "MLST type*;size*;") and, when the features
    // hold UTF8, OPTS UTF8 ON (200).
    void login(const QStringList& features = {QStringLiteral("UTF8"),
                                              QStringLiteral("MLST type*;size*;modify*;")});

    // Data connections. passive(): expects EPSV and answers 229 with a
    // listener of this server. pasvNaming(address): refuses EPSV, then
    // answers PASV with 227 naming `address` ("10,1,2,3") but the port of
    // this server's listener on 127.0.0.1. active(): expects EPRT (or PORT
    // after a refused EPRT when `refuseEprt`), then connects to the address
    // given once acceptData() is called.
    void passive();
    void pasvNaming(const QByteArray& address);
    // Expects PASV and answers 227 with `address` and the port of a new
    // listener of this server on 127.0.0.1.
    void pasv(const QByteArray& address = "127,0,0,1");
    void active(bool refuseEprt = false);
    void acceptData();
    // Active mode: before the real data connection, connects to the client's
    // data port from another local address (`source`, e.g. "127.0.0.2"),
    // sends `bytes` and closes.
    void intrudeData(const QString& source, const QByteArray& bytes);
    // The same, false instead of a failure when the port takes no connection.
    bool tryIntrude(const QString& source, const QByteArray& bytes);
    void sendData(const QByteArray& bytes);
    // The same, false instead of a failure when the client does not take
    // the bytes (it closed the data connection).
    bool trySendData(const QByteArray& bytes);
    // Sends `bytes` one at a time, `everyMs` apart; false when the client
    // closed the data connection before the end.
    bool trickle(const QByteArray& bytes, int everyMs);
    // What the client sends, until it closes the data connection or, when
    // `atMost` is set, until that many bytes came.
    QByteArray receiveData(qint64 atMost = -1);
    void closeData();           // orderly end of the data connection
    void abortData();           // the data connection is reset

    // Answers every command with 550 until QUIT (answered 221) or until the
    // client goes, unbounded: for a connection that waits beside another.
    void serveUntilGone();
    // TLS as the server's side of the handshake, bounded by the step limit:
    // on the control connection from the next byte on, or on the data
    // connection taken last. False when the handshake did not complete.
    bool startTls(const TlsIdentity& identity);
    bool secureData(const TlsIdentity& identity);
    // A tree of folders made up as the client walks it, until QUIT or until
    // the client goes: CWD to any path (250, after `delayMs`), EPSV, and
    // MLSD or LIST sending `listingOf(path)` for the folder entered last;
    // TYPE, PWD and NOOP are agreed to, anything else refused (550).
    void serveFolders(const std::function<QByteArray(const QByteArray& folder)>& listingOf, int delayMs = 0);
    // Waits until the client closes the control connection (bounded); true
    // when it did.
    bool waitClientGone(int ms = 10000);
    // Closes the control connection.
    void drop();
    void fail(const QString& why);

private:
    friend class FaultServer;
    FaultSession(FaultServer& server, QTcpSocket* control) : m_server(server), m_control(control) {}
    bool waitReadable(QTcpSocket& s, int ms);
    bool serverHandshake(QTcpSocket* socket, const TlsIdentity& identity);
    // The next whole command line received so far (recorded), if any.
    std::optional<QByteArray> takeLine();

    FaultServer& m_server;
    QTcpSocket* m_control;
    QByteArray m_in;
    std::unique_ptr<QTcpServer> m_listener;
    std::unique_ptr<QTcpSocket> m_data;
    QByteArray m_activeHost;
    quint16 m_activePort = 0;
};

class FaultServer {
public:
    using Script = std::function<void(FaultSession&)>;
    // Listens at once; runs `script` for the first client that connects.
    explicit FaultServer(Script script);
    // One script per client, in the order they connect; the sessions run
    // side by side (the window's connection and a transfer connection).
    explicit FaultServer(std::vector<Script> sessions);
    ~FaultServer();

    quint16 port() const { return m_port; }
    // Waits (bounded) for the script to end; true when it ended without a
    // failure.
    bool finish(int ms = 10000);
    QStringList commands() const;   // every command line received, in order
    QString failures() const;
    // Time every wait of the script gets, 5 s unless set.
    void setStepLimit(int ms) { m_stepMs = ms; }

private:
    friend class FaultSession;
    void run(const std::vector<Script>& sessions, std::promise<quint16>* ready);
    void runSession(const Script& script, qintptr fd);
    void record(const QByteArray& line);
    void addFailure(const QString& why);
    void setDone();

    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    bool m_done = false;  // guarded by m_mutex
    std::condition_variable m_doneChanged;
    std::atomic<int> m_stepMs{5000};
    mutable std::mutex m_mutex;
    QStringList m_commands;
    QStringList m_failures;
};
