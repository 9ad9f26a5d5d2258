/*
 * Plays the server's side of FTP from scripts: one thread listens on the loopback address and
 * gives each accepted connection, in order, to the next script on a further thread. A script reads
 * commands through a line buffer and answers them; for data it first agrees on an address
 * (passive(), pasv() or active()), then calls acceptData(), and only then sends, receives or
 * closes. A step that fails records its reason and throws, which ends that script alone. The
 * sessions share the command and failure lists under one mutex, and a stop flag that the polling
 * loops check between short waits.
 */
#include "support/faultserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/ftpservers.h"

#include <chrono>
#include <sys/socket.h>

namespace {
// Thrown by fail() and caught in runSession(), so a failed step leaves the script from any depth
// of calls. It carries no text because the reason is already in the failure list.
struct ScriptEnded {};

// Accepted data connections are QSslSockets, so a script may secure them.
class SslListener : public QTcpServer {
protected:
    // The stock QTcpServer would make plain QTcpSockets here, and serverHandshake() needs a
    // QSslSocket. The socket has to go through addPendingConnection(), or acceptData() would never
    // see it.
    void incomingConnection(qintptr fd) override
    {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(fd))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

}  // namespace

// Has the certificate and key written to a temporary folder and loads both into memory, since the
// folder is deleted on return. Any failure gives back null members, which serverHandshake()
// reports as a script failure.
TlsIdentity TlsIdentity::make()
{
    TlsIdentity id;
    QTemporaryDir dir;
    const QString cert = dir.path() + QStringLiteral("/cert.pem");
    const QString key = dir.path() + QStringLiteral("/key.pem");
    if (!dir.isValid() || !makeCertificate(cert, key, QStringLiteral("IP:127.0.0.1"), nullptr))
        return id;
    QFile c(cert);
    QFile k(key);
    if (c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly)) {
        id.certificate = QSslCertificate(c.readAll(), QSsl::Pem);
        id.key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    }
    return id;
}

// ---------------------------------------------------------------------------
// FaultSession

void FaultSession::fail(const QString& why)
{
    // Recorded before the throw, since the exception has no message. This method never returns, so
    // callers carry on after it without a check of their own.
    m_server.addFailure(why);
    throw ScriptEnded{};
}

// Buffered bytes are tested before the connection state, so data that arrived just before the
// client closed still counts as readable. Waiting in slices of 50 ms lets a stop be noticed long
// before the deadline.
bool FaultSession::waitReadable(QTcpSocket& s, int ms)
{
    QDeadlineTimer deadline(ms);
    while (s.bytesAvailable() == 0) {
        if (m_server.m_stop || deadline.hasExpired() || s.state() != QAbstractSocket::ConnectedState)
            return false;
        s.waitForReadyRead(50);
    }
    return true;
}

// write() only queues the bytes, so the loop pushes them out. True means they were handed to the
// system with the client still connected, not that the client has read them.
bool FaultSession::raw(const QByteArray& bytes)
{
    if (m_control->state() != QAbstractSocket::ConnectedState)
        return false;
    m_control->write(bytes);
    QDeadlineTimer deadline(m_server.m_stepMs);
    while (m_control->bytesToWrite() > 0 && !deadline.hasExpired() && !m_server.m_stop
           && m_control->state() == QAbstractSocket::ConnectedState)
        m_control->waitForBytesWritten(50);
    return m_control->bytesToWrite() == 0 && m_control->state() == QAbstractSocket::ConnectedState;
}

// The result of raw() is dropped on purpose of the script's flow: a reply to a client that has
// gone does not fail by itself, but a following next() will.
void FaultSession::reply(const QByteArray& line)
{
    raw(line + "\r\n");
}

// With "USER a\r\nPASS b" in the buffer this returns "USER a" and keeps "PASS b" until its line
// end arrives. A line ended by LF alone is accepted too.
std::optional<QByteArray> FaultSession::takeLine()
{
    const qsizetype nl = m_in.indexOf('\n');
    if (nl < 0)
        return std::nullopt;
    QByteArray line = m_in.left(nl);
    m_in.remove(0, nl + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    m_server.record(line);
    return line;
}

// Looks in the buffer before waiting, so commands that arrived together are served one by one. The
// step limit starts again whenever bytes come in.
QByteArray FaultSession::next()
{
    for (;;) {
        if (std::optional<QByteArray> line = takeLine())
            return *line;
        if (!waitReadable(*m_control, m_server.m_stepMs))
            fail(QStringLiteral("no command came (have \"%1\")").arg(QString::fromLatin1(m_in)));
        m_in += m_control->readAll();
    }
}

// Splits at the first space only: "CWD /a b" gives the argument "/a b", and a command without a
// space gives an empty one.
QByteArray FaultSession::expect(const QByteArray& verb)
{
    const QByteArray line = next();
    const qsizetype sp = line.indexOf(' ');
    const QByteArray command = sp < 0 ? line : line.left(sp);
    if (command.toUpper() != verb.toUpper())
        fail(QStringLiteral("expected %1, got \"%2\"").arg(QString::fromLatin1(verb), QString::fromLatin1(line)));
    return sp < 0 ? QByteArray() : line.mid(sp + 1);
}

void FaultSession::refuseAuth()
{
    expect("AUTH");
    reply("500 AUTH not understood");
}

// The order is fixed: a client that skips or swaps one of these commands ends the script with a
// failure.
void FaultSession::login(const QStringList& features)
{
    reply("220 fault server ready");
    refuseAuth();
    expect("USER");
    reply("331 password please");
    expect("PASS");
    reply("230 logged in");
    expect("FEAT");
    if (features.isEmpty()) {
        reply("211 no features");
    } else {
        raw("211-Features:\r\n");
        for (const QString& f : features)
            raw(" " + f.toLatin1() + "\r\n");
        reply("211 End");
    }
    // Matches a whole entry, case included, so only a feature given as exactly "UTF8" makes the
    // script wait for OPTS.
    if (features.contains(QStringLiteral("UTF8"))) {
        expect("OPTS");
        reply("200 UTF8 on");
    }
}

void FaultSession::passive()
{
    expect("EPSV");
    m_listener = std::make_unique<SslListener>();
    // Port 0 lets the system choose a free port. Listening starts before the reply goes out, so
    // the client may connect at once and wait in the queue until acceptData().
    if (!m_listener->listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no data listener"));
    reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(m_listener->serverPort()) + "|)");
}

void FaultSession::pasvNaming(const QByteArray& address)
{
    expect("EPSV");
    reply("500 EPSV not understood");
    pasv(address);
}

void FaultSession::pasv(const QByteArray& address)
{
    expect("PASV");
    m_listener = std::make_unique<SslListener>();
    if (!m_listener->listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no data listener"));
    // The port travels as two bytes: 50000 is sent as 195,80, because 195 * 256 + 80 = 50000.
    const quint16 port = m_listener->serverPort();
    reply("227 Entering Passive Mode (" + address + ',' + QByteArray::number(port >> 8) + ','
          + QByteArray::number(port & 255) + ")");
}

// Only notes the client's address; the connection is made later by acceptData(), which leaves room
// for tryIntrude() in between. A client that opens with PORT is accepted whatever `refuseEprt`
// says.
void FaultSession::active(bool refuseEprt)
{
    QByteArray line = next();
    if (line.toUpper().startsWith("EPRT ")) {
        if (refuseEprt) {
            reply("500 EPRT not understood");
            line = next();
        } else {
            // EPRT |1|127.0.0.1|port|
            const QList<QByteArray> parts = line.mid(5).split(line.at(5));
            if (parts.size() < 5)
                fail(QStringLiteral("bad EPRT: ") + QString::fromLatin1(line));
            m_activeHost = parts[2];
            m_activePort = quint16(parts[3].toUInt());
            reply("200 EPRT command successful");
            return;
        }
    }
    if (!line.toUpper().startsWith("PORT "))
        fail(QStringLiteral("expected PORT, got \"%1\"").arg(QString::fromLatin1(line)));
    const QList<QByteArray> n = line.mid(5).split(',');
    if (n.size() != 6)
        fail(QStringLiteral("bad PORT: ") + QString::fromLatin1(line));
    m_activeHost = n[0] + '.' + n[1] + '.' + n[2] + '.' + n[3];
    // The reverse of the split in pasv(): "127,0,0,1,195,80" means port 50000 on 127.0.0.1.
    m_activePort = quint16(n[4].toUInt() * 256 + n[5].toUInt());
    reply("200 PORT command successful");
}

// A listener left by passive() or pasv() selects the passive way; without one, it connects to the
// address noted by active(). The listener serves one connection and is then dropped, so each
// transfer needs its own setup step.
void FaultSession::acceptData()
{
    if (m_listener) {
        QDeadlineTimer deadline(m_server.m_stepMs);
        while (!m_listener->hasPendingConnections()) {
            if (m_server.m_stop || deadline.hasExpired())
                fail(QStringLiteral("no data connection came"));
            m_listener->waitForNewConnection(50);
        }
        m_data.reset(m_listener->nextPendingConnection());
        // The pending socket is a child of the listener. It must be detached before the listener
        // is destroyed, or the listener would delete a socket that m_data also owns.
        m_data->setParent(nullptr);
        m_listener.reset();
        return;
    }
    // Made as a QSslSocket like the passive ones, so secureData() works in active mode as well.
    m_data = std::make_unique<QSslSocket>();
    m_data->connectToHost(QString::fromLatin1(m_activeHost), m_activePort);
    if (!m_data->waitForConnected(m_server.m_stepMs))
        fail(QStringLiteral("cannot connect to the client's data port"));
}

void FaultSession::intrudeData(const QString& source, const QByteArray& bytes)
{
    if (!tryIntrude(source, bytes))
        fail(QStringLiteral("intruder cannot connect from ") + source);
}

// Needs active() first, for the client's address and port. Binding before connecting is what makes
// the client see `source` as the peer; false also covers a source address that cannot be bound.
bool FaultSession::tryIntrude(const QString& source, const QByteArray& bytes)
{
    QTcpSocket intruder;
    if (!intruder.bind(QHostAddress(source)))
        return false;
    intruder.connectToHost(QString::fromLatin1(m_activeHost), m_activePort);
    if (!intruder.waitForConnected(m_server.m_stepMs))
        return false;
    intruder.write(bytes);
    intruder.waitForBytesWritten(m_server.m_stepMs);
    intruder.disconnectFromHost();
    // The disconnect may already be complete, in which case there is nothing to wait for.
    // Otherwise the wait lets the intruder finish before the script goes on to acceptData().
    if (intruder.state() != QAbstractSocket::UnconnectedState)
        intruder.waitForDisconnected(m_server.m_stepMs);
    return true;
}

void FaultSession::sendData(const QByteArray& bytes)
{
    if (!trySendData(bytes))
        fail(QStringLiteral("data not taken"));
}

// False covers a closed connection, a passed deadline and a stop. Calling it with no data
// connection at all is a mistake in the script and still fails it.
bool FaultSession::trySendData(const QByteArray& bytes)
{
    if (!m_data)
        fail(QStringLiteral("no data connection"));
    if (m_data->state() != QAbstractSocket::ConnectedState)
        return false;
    m_data->write(bytes);
    QDeadlineTimer deadline(m_server.m_stepMs);
    while (m_data->bytesToWrite() > 0) {
        if (m_server.m_stop || deadline.hasExpired() || m_data->state() != QAbstractSocket::ConnectedState)
            return false;
        m_data->waitForBytesWritten(50);
    }
    return true;
}

// The pause between bytes is the wait on the socket, so 10 bytes at 100 ms take about a second.
// Each byte gets a step limit of its own, so a long trickle is not cut off by it.
bool FaultSession::trickle(const QByteArray& bytes, int everyMs)
{
    for (char b : bytes) {
        if (m_server.m_stop || !trySendData(QByteArray(1, b)))
            return false;
        // Also notices the client closing meanwhile.
        m_data->waitForReadyRead(everyMs);
        if (m_data->state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return true;
}

// One deadline covers the whole transfer. When `atMost` is reached the data connection stays open
// for the script to close or reset; when the client ends it, it is dropped here.
QByteArray FaultSession::receiveData(qint64 atMost)
{
    if (!m_data)
        fail(QStringLiteral("no data connection"));
    QByteArray all;
    QDeadlineTimer deadline(m_server.m_stepMs);
    // Goes on after the client has closed for as long as received bytes are still unread.
    while (m_data->state() == QAbstractSocket::ConnectedState || m_data->bytesAvailable() > 0) {
        if (m_server.m_stop || deadline.hasExpired())
            fail(QStringLiteral("data did not end"));
        // Asks only for what is still missing: with a limit of 10 and 6 bytes held, it reads at
        // most 4.
        all += m_data->read(atMost < 0 ? m_data->bytesAvailable() : atMost - all.size());
        if (atMost >= 0 && all.size() >= atMost)
            return all;
        m_data->waitForReadyRead(50);
    }
    all += m_data->readAll();
    m_data.reset();
    return all;
}

void FaultSession::closeData()
{
    if (!m_data)
        return;
    m_data->disconnectFromHost();
    // disconnectFromHost() lets queued bytes go out first, so the socket must not be destroyed
    // until that has finished.
    if (m_data->state() != QAbstractSocket::UnconnectedState)
        m_data->waitForDisconnected(m_server.m_stepMs);
    m_data.reset();
}

void FaultSession::abortData()
{
    if (!m_data)
        return;
    // A zero linger makes the close a reset.
    struct linger l = {1, 0};
    ::setsockopt(int(m_data->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // The linger option has to be set before this, while the descriptor is still open.
    m_data->abort();
    m_data.reset();
}

// Buffered lines are handled before the connection state is looked at, so commands sent just
// before the client left are still recorded. There is no deadline; the stop flag ends it if the
// client never goes.
void FaultSession::serveUntilGone()
{
    for (;;) {
        if (std::optional<QByteArray> line = takeLine()) {
            if (line->toUpper().startsWith("QUIT")) {
                reply("221 bye");
                return;
            }
            reply("550 not here");
            continue;
        }
        if (m_server.m_stop || m_control->state() != QAbstractSocket::ConnectedState)
            return;
        m_control->waitForReadyRead(50);
        m_in += m_control->readAll();
    }
}

void FaultSession::serveFolders(const std::function<QByteArray(const QByteArray&)>& listingOf, int delayMs)
{
    // Holds the argument of the last CWD exactly as sent. Nothing is joined or resolved, so after
    // "CWD sub" the listing is asked for "sub", not "/sub".
    QByteArray folder = "/";
    for (;;) {
        std::optional<QByteArray> line = takeLine();
        if (!line) {
            if (m_server.m_stop || m_control->state() != QAbstractSocket::ConnectedState)
                return;
            m_control->waitForReadyRead(50);
            m_in += m_control->readAll();
            continue;
        }
        const qsizetype sp = line->indexOf(' ');
        const QByteArray verb = (sp < 0 ? *line : line->left(sp)).toUpper();
        const QByteArray arg = sp < 0 ? QByteArray() : line->mid(sp + 1);
        if (verb == "QUIT") {
            reply("221 bye");
            return;
        }
        if (verb == "CWD") {
            // Sleeps in steps of at most 10 ms so a stop cuts the delay short. With a delay of 0
            // the deadline has already expired and the loop is skipped.
            for (QDeadlineTimer slow(delayMs); !slow.hasExpired() && !m_server.m_stop;)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(10, slow.remainingTime())));
            folder = arg;
            reply("250 ok");
        } else if (verb == "EPSV") {
            // A plain QTcpServer, so these data connections stay in clear; secureData() would not
            // accept their sockets.
            m_listener = std::make_unique<QTcpServer>();
            if (!m_listener->listen(QHostAddress::LocalHost, 0))
                fail(QStringLiteral("no data listener"));
            reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(m_listener->serverPort()) + "|)");
        } else if (verb == "MLSD" || verb == "LIST") {
            // Relies on an EPSV before every listing, since acceptData() uses up the listener.
            acceptData();
            reply("150 here it comes");
            if (!trySendData(listingOf(folder)))
                return;
            // The end of the data connection marks the end of the listing, so it is closed before
            // 226 reports success.
            closeData();
            reply("226 done");
        } else if (verb == "TYPE" || verb == "NOOP") {
            reply("200 ok");
        } else if (verb == "PWD") {
            reply("257 \"" + folder + "\"");
        } else {
            reply("550 not here");
        }
    }
}

bool FaultSession::waitClientGone(int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_control->state() == QAbstractSocket::ConnectedState) {
        if (m_server.m_stop || deadline.hasExpired())
            return false;
        m_control->waitForReadyRead(50);
        m_in += m_control->readAll();
        // Commands that still arrive are recorded but not answered.
        while (takeLine()) {
        }
    }
    return true;
}

// startServerEncryption() only begins the handshake; the loop drives it until it completes, the
// client leaves or the step limit passes. A wrong socket type or a null certificate fails the
// script, while a handshake that does not complete returns false for the script to judge.
bool FaultSession::serverHandshake(QTcpSocket* socket, const TlsIdentity& identity)
{
    auto* ssl = qobject_cast<QSslSocket*>(socket);
    if (!ssl || identity.certificate.isNull())
        fail(QStringLiteral("no TLS socket or certificate"));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(identity.certificate);
    conf.setPrivateKey(identity.key);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl->setSslConfiguration(conf);
    ssl->startServerEncryption();
    QDeadlineTimer deadline(m_server.m_stepMs);
    while (!ssl->isEncrypted()) {
        if (m_server.m_stop || deadline.hasExpired() || ssl->state() != QAbstractSocket::ConnectedState)
            return false;
        ssl->waitForEncrypted(50);
    }
    return true;
}

bool FaultSession::startTls(const TlsIdentity& identity)
{
    // Drops clear text received before the handshake, so it cannot be taken for commands sent
    // under TLS.
    m_in.clear();
    return serverHandshake(m_control, identity);
}

bool FaultSession::secureData(const TlsIdentity& identity)
{
    if (!m_data)
        fail(QStringLiteral("no data connection"));
    return serverHandshake(m_data.get(), identity);
}

void FaultSession::drop()
{
    m_control->abort();
}

// ---------------------------------------------------------------------------
// FaultServer

FaultServer::FaultServer(Script script) : FaultServer(std::vector<Script>{std::move(script)}) {}

// Blocks until the listening thread has reported its port, so port() is valid as soon as the
// object exists, or 0 if listening failed. The thread starts in the body, once all members it uses
// are initialised.
FaultServer::FaultServer(std::vector<Script> sessions)
{
    std::promise<quint16> ready;
    std::future<quint16> port = ready.get_future();
    m_thread = std::thread([this, sessions = std::move(sessions), &ready] { run(sessions, &ready); });
    m_port = port.get();
}

// finish() may already have joined the thread, hence the check. A thread still joinable when
// destroyed would terminate the program.
FaultServer::~FaultServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

// Hands over accepted connections as descriptors, so each session's socket
// is made on the thread that uses it.
class DescriptorServer : public QTcpServer {
public:
    // Used only on the thread in run(): incomingConnection() is called from within its
    // waitForNewConnection().
    std::vector<qintptr> accepted;

protected:
    void incomingConnection(qintptr fd) override { accepted.push_back(fd); }
};

}  // namespace

// Runs on the session's own thread. The inner block destroys the session, with its listener and
// data connection, before the control connection is closed.
void FaultServer::runSession(const Script& script, qintptr fd)
{
    QSslSocket control;
    if (!control.setSocketDescriptor(fd)) {
        addFailure(QStringLiteral("cannot take a connection"));
        return;
    }
    {
        FaultSession session(*this, &control);
        try {
            script(session);
        } catch (const ScriptEnded&) {
        }
        // What the script sent reaches the client before the end.
        while (control.bytesToWrite() > 0 && control.state() == QAbstractSocket::ConnectedState
               && control.waitForBytesWritten(200)) {
        }
    }
    // abort() throws away unsent bytes, which is why the loop above drains them first. That loop
    // gives up once a wait of 200 ms writes nothing.
    control.abort();
}

void FaultServer::run(const std::vector<Script>& sessions, std::promise<quint16>* ready)
{
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        addFailure(QStringLiteral("cannot listen"));
        // The constructor is blocked on this value, so it must be set on failure too; setDone()
        // likewise spares finish() its full wait.
        ready->set_value(0);
        setDone();
        return;
    }
    ready->set_value(server.serverPort());
    // Each client in turn gets the next script, on a thread of its own, so
    // sessions run side by side.
    std::vector<std::thread> running;
    for (const Script& script : sessions) {
        // One wait can bring in several connections, so the list is checked before waiting again.
        while (server.accepted.empty() && !m_stop)
            server.waitForNewConnection(50);
        if (server.accepted.empty())
            break;
        const qintptr fd = server.accepted.front();
        server.accepted.erase(server.accepted.begin());
        // The reference to the script stays valid because `sessions` outlives the threads, which
        // are joined before this method returns.
        running.emplace_back([this, &script, fd] { runSession(script, fd); });
    }
    // Once every script has its client, or after a stop, no further connections are taken, while
    // the running sessions go on.
    server.close();
    for (std::thread& t : running)
        t.join();
    setDone();
}

bool FaultServer::finish(int ms)
{
    bool done;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested under the lock before waiting, so a script that ended earlier is
        // seen at once and a spurious wake-up does not count as the end.
        done = m_doneChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; });
    }
    // Comes after the block that releases the lock, since addFailure() takes the same mutex and
    // would otherwise deadlock.
    if (!done)
        addFailure(QStringLiteral("the script did not end in time"));
    // Stops and joins before the failures are read, so one recorded while the sessions wind down
    // still counts.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures.isEmpty();
}

QStringList FaultServer::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

QString FaultServer::failures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures.join(QStringLiteral("; "));
}

void FaultServer::record(const QByteArray& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Latin-1 turns each byte into one character, so a two-byte UTF-8 letter shows up as two
    // characters. Lines from sessions running side by side are mixed in the order they were taken.
    m_commands << QString::fromLatin1(line);
}

void FaultServer::setDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so the change cannot slip between the check in finish() and its going to
    // sleep.
    m_done = true;
    m_doneChanged.notify_all();
}

void FaultServer::addFailure(const QString& why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures << why;
}
