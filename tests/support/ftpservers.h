#pragma once
// Real FTP servers for the tests, each serving a fresh temporary folder on
// 127.0.0.1 at a free port, stopped (by their own process id) when the
// object goes:
//
//     PyftpdlibServer server;               // or VsftpdServer
//     ASSERT_TRUE(server.start()) << server.error().toStdString();
//     InternetConnectA(h, server.host(), server.port(), server.user(), server.password(), ...);
//     server.putFile("/upload/a.txt", "bytes");   // served as "/upload/a.txt"
//     server.fileBytes("/upload/b.txt");           // what an upload left there
//
// server.writableRemote() ("/upload") is a folder the user may change. Files
// and folders made through putFile()/makeFolder() belong to the user the
// server acts as, so the session may also change them.
//
// pyftpdlib offers MLSD; vsftpd offers LIST only and hides dot-files.
//
// FTP over TLS: server.useTls(TestFtpServer::Tls::Explicit) before start()
// makes a self-signed certificate for 127.0.0.1 and serves only over TLS
// (log-in and data); vsftpd also demands the control connection's session on
// every data connection and a close_notify at each upload's end. Implicit
// TLS is vsftpd's alone.
// pure-ftpd and proftpd (which conflict with vsftpd as packages) run from the
// folder scripts/install-deps unpacks them into; both offer MLSD, and each
// lists symbolic links its own way.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "connection/wininet.h"

class QProcess;
struct ConnectionState;

// Makes a self-signed certificate for `altName` ("IP:127.0.0.1") and its key
// as PEM files. False, with `error` telling why, when openssl failed.
bool makeCertificate(const QString& certificateFile, const QString& keyFile, const QString& altName,
                     QString* error);

class TestFtpServer {
public:
    virtual ~TestFtpServer();
    TestFtpServer(const TestFtpServer&) = delete;
    TestFtpServer& operator=(const TestFtpServer&) = delete;

    // Starts the server and waits (bounded) for its greeting. False, with
    // error() telling why, when it did not come up.
    bool start();
    void stop();
    // Stops the server's process where it is (SIGSTOP) and lets it go on
    // (SIGCONT): for pyftpdlib, one process, the whole server is silent
    // meanwhile, its connections kept open.
    bool pause();
    bool resume();

    virtual QString name() const = 0;        // "pyftpdlib" or "vsftpd"
    virtual bool listsWithMlsd() const = 0;
    // The service InternetConnectA reaches this server with.
    virtual std::uint32_t service() const { return INTERNET_SERVICE_FTP; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString root() const;                    // the folder served as "/"
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString writableRemote() const { return QStringLiteral("/upload"); }
    QString writableLocal() const { return root() + QStringLiteral("/upload"); }
    QString error() const { return m_error; }

    // Connections the server takes from one address at a time from the next
    // start() (0, the default: no limit). Each server refuses the one past
    // the limit its own way: 421 in the greeting, or 530 at the log-in.
    void setConnectionsPerAddress(int n) { m_perAddress = n; }
    // At most this many bytes a second on each data connection, from the
    // next start() (0: no limit); for transfers slow enough to act during.
    void setRate(int bytesPerSecond) { m_rate = bytesPerSecond; }

    enum class Tls { Off, Explicit, Implicit };
    // Makes a new self-signed certificate (for `altName`, such as
    // "IP:127.0.0.1" or "DNS:other.example") and serves over TLS with it from
    // the next start(). False, with error() telling why, when it could not.
    bool useTls(Tls mode, const QString& altName = QStringLiteral("IP:127.0.0.1"));
    Tls tls() const { return m_tls; }
    QString certificateFile() const;   // PEM
    QString keyFile() const;           // PEM
    // vsftpd's log of every request and reply ("FTP command: Client
    // \"127.0.0.1\", \"USER anonymous\""); empty for pyftpdlib.
    QString protocolLog() const;

    // The file or folder on disk behind a served path ("/a/b" -> root()+"/a/b").
    QString localPath(const QString& remotePath) const { return root() + remotePath; }
    // Makes the folder (and its parents), or writes the file, under the root,
    // owned by the server's user. `modified` (UTC) sets the file's time.
    bool makeFolder(const QString& remotePath);
    bool putFile(const QString& remotePath, const QByteArray& bytes, const QDateTime& modified = {});
    // A symbolic link at the served path, pointing at `target` as given.
    bool makeLink(const QString& remotePath, const QString& target);
    QByteArray fileBytes(const QString& remotePath) const;  // empty when missing
    // The same for a served path given as the bytes of its name on disk,
    // which the server lists as they are (for names that are not UTF-8).
    bool putFileAt(const QByteArray& remotePath, const QByteArray& bytes);
    bool existsAt(const QByteArray& remotePath) const;
    QByteArray fileBytesAt(const QByteArray& remotePath) const;  // empty when missing

protected:
    // `tempBase`: the folder the server's temporary folder is made in
    // (the system's temporary folder when empty).
    TestFtpServer(QString user, QString password, const QString& tempBase = QString());
    // Whether the first bytes the server sent are its greeting.
    virtual bool greetedBy(const QByteArray& first) const { return first.startsWith("220"); }
    // Launches the server process; sets m_port.
    virtual bool launch() = 0;
    // A folder for the server's own files, outside the served root.
    QString workDir() const;
    QString protocolLogFile() const;
    // Gives a path made by the tests (its bytes on disk) to the user the
    // server acts as.
    virtual void handOver(const QByteArray& localPath) const { (void)localPath; }

    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_password;
    QString m_error;
    Tls m_tls = Tls::Off;
    int m_perAddress = 0;
    int m_rate = 0;

private:
    bool waitForGreeting();
    QTemporaryDir m_dir;
};

// pyftpdlib under /usr/bin/python3: user "tester", password "secret", full
// rights on the root; names that are not UTF-8 go through as bytes. `startFolder` is where a session starts (as PWD gives
// it), e.g. "/home/user"; the folder is created under the root.
class PyftpdlibServer : public TestFtpServer {
public:
    explicit PyftpdlibServer(QString startFolder = QStringLiteral("/"));
    QString name() const override { return QStringLiteral("pyftpdlib"); }
    bool listsWithMlsd() const override { return true; }

    // Starts the server again on the port it had, serving the same root.
    bool restart();
    // From the next start(): without REST (FEAT lists no REST STREAM).
    void setRestAllowed(bool allowed) { m_rest = allowed; }
    // From the next start(): without MFMT, so no file's time can be set.
    void setMfmtAllowed(bool allowed) { m_mfmt = allowed; }
    // From the next start(): a rename onto a file that exists is refused.
    void setRenameOverAllowed(bool allowed) { m_renameOver = allowed; }
    // Over TLS: PROT P is refused (536) from the next start(), so the data
    // connections go in clear beside the encrypted control connection.
    void refuseDataProtection(bool on) { m_refuseProt = on; }
    // From the next start(): each STOR, APPE and RETR is logged with its
    // connection as it starts and ends (transfers()).
    void logTransfers(bool on) { m_logTransfers = on; }
    // From the next start(): the user's password is what that file holds,
    // so no command line of the test's carries it.
    void setPasswordFile(const QString& file) { m_passwordFile = file; }
    struct Transfer {
        double start = 0, end = 0;   // seconds; end is infinite while it runs
        QString connection;
        QString command;             // STOR, APPE or RETR
        QString path;                // absolute, as served
    };
    std::vector<Transfer> transfers() const;
    // From the next start(): each listing is logged with its connection
    // (listings(): connection and the folder listed, in the order listed).
    void logListings(bool on) { m_logListings = on; }
    std::vector<std::pair<QString, QString>> listings() const;
    // From the next start(): every reply this many milliseconds late, each
    // connection on a thread of its own, so one's wait holds no other.
    void setReplyDelayMs(int ms) { m_delayMs = ms; }

protected:
    bool launch() override;

private:
    QString m_start;
    bool m_rest = true;
    bool m_mfmt = true;
    bool m_renameOver = true;
    quint16 m_fixedPort = 0;
    bool m_refuseProt = false;
    bool m_logTransfers = false;
    QString m_passwordFile;
    bool m_logListings = false;
    int m_delayMs = 0;
};

// vsftpd as root in the foreground from its own configuration: anonymous
// log-in only (user "anonymous", no password); the root is read-only and
// "/upload" writable (upload, folders, delete, rename). Any other user is
// refused.
class VsftpdServer : public TestFtpServer {
public:
    VsftpdServer();
    QString name() const override { return QStringLiteral("vsftpd"); }
    bool listsWithMlsd() const override { return false; }

    // Seconds an idle session is kept before the server sends 421 and
    // closes it (600 unless set before start()).
    void setIdleTimeout(int seconds) { m_idleTimeout = seconds; }
    // Listens on this port from the next start() instead of a free one (0).
    void setListenPort(quint16 port) { m_listenPort = port; }
    // Passive data connections on these ports alone from the next start()
    // (0, 0: any the system gives).
    void setPassivePorts(quint16 from, quint16 to)
    {
        m_passiveFrom = from;
        m_passiveTo = to;
    }

protected:
    bool launch() override;
    void handOver(const QByteArray& localPath) const override;

private:
    int m_idleTimeout = 600;
    quint16 m_listenPort = 0;
    quint16 m_passiveFrom = 0;
    quint16 m_passiveTo = 0;
};

// pure-ftpd with one virtual user, "tester" with password "secret",
// chrooted to the root; "/upload" is writable.
class PureftpdServer : public TestFtpServer {
public:
    PureftpdServer();
    QString name() const override { return QStringLiteral("pure-ftpd"); }
    bool listsWithMlsd() const override { return true; }

protected:
    bool launch() override;
    void handOver(const QByteArray& localPath) const override;
};

// proftpd as root in the foreground from its own configuration: anonymous
// log-in (user "anonymous", any password) into the root; "/upload" writable.
class ProftpdServer : public TestFtpServer {
public:
    ProftpdServer();
    QString name() const override { return QStringLiteral("proftpd"); }
    bool listsWithMlsd() const override { return true; }
    // From the next start(): mod_digest loaded, so HASH and XSHA256 answer.
    void setDigest(bool on) { m_digest = on; }

protected:
    bool launch() override;
    void handOver(const QByteArray& localPath) const override;

private:
    bool m_digest = false;
};

// Sshd is OpenSSH's sshd serving SFTP (sshservers.h).
enum class FtpServerKind { Pyftpdlib, Vsftpd, Pureftpd, Proftpd, Sshd };
std::unique_ptr<TestFtpServer> makeTestFtpServer(FtpServerKind kind);
// "pyftpdlib", "vsftpd", "pureftpd", "proftpd", "sshd": usable in test names.
std::string serverKindName(FtpServerKind kind);

// The connection state a connect to `server` leaves (passive, plain, binary),
// without a connection: for the transfer service, whose connections are its own.
void useServer(const TestFtpServer& server, ConnectionState& state);
