#pragma once
// SSH servers for the SFTP tests, on 127.0.0.1 at a free port, stopped by
// their own process id when the object goes.
//
//   SshdServer: OpenSSH's sshd (/usr/sbin/sshd -f <config> -D -e) with a
//   host key made for it, key log-in as "root" (the tests run as root, as
//   CI does) and its SFTP chrooted into root(), so the served paths are
//   those of the FTP servers: "/upload" is writableLocal(). It is a
//   TestFtpServer, so the engine tests take it as one more row; its
//   service() is INTERNET_SERVICE_SFTP.
//
//   ScriptedSshServer: tests/support/sshscript.py on asyncssh, for the
//   log-ins and faults sshd cannot be made to show (see its modes); mode
//   "rclone" is `rclone serve sftp` over root() instead, a server that
//   handles reads and writes concurrently.
//
// Both keep their host key in sshTestHome()'s known_hosts once started, and
// sshd takes that home's key: useSshTestHome() makes the engine use it.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/ftpservers.h"

#include <vector>

class QProcess;

// A home folder for the whole test program: .ssh/id_ed25519 (no
// passphrase) and .ssh/known_hosts.
QString sshTestHome();
// Makes the engine read keys and known hosts from sshTestHome(), with a
// trusted-keys file of its own there.
void useSshTestHome();
// Makes a new key file with ssh-keygen ("ed25519", passphrase may be
// empty); false when it could not.
bool makeKeyFile(const QString& file, const QString& passphrase = QString());
// The public key line ("ssh-ed25519 AAAA... comment") of a key file's .pub.
QByteArray publicKeyLine(const QString& keyFile);

class SshdServer : public TestFtpServer {
public:
    SshdServer();
    QString name() const override { return QStringLiteral("sshd"); }
    bool listsWithMlsd() const override { return true; }
    std::uint32_t service() const override { return INTERNET_SERVICE_SFTP; }

    // From the next start(): the only ciphers sshd offers ("aes128-ctr").
    void setCiphers(const QString& ciphers) { m_ciphers = ciphers; }
    // From the next start(): the sessions (channels) one connection may open.
    void setMaxSessions(int n) { m_maxSessions = n; }
    // From the next start(): no chroot, so the user's shell runs commands
    // (sha256sum and the like) beside the SFTP subsystem, which starts in
    // root(). Served paths are then the machine's: a file is at root() + path.
    void setShell(bool on) { m_shell = on; }
    bool shell() const { return m_shell; }
    // Keys it takes besides the test home's (public key lines).
    void allowKey(const QByteArray& publicLine) { m_extraKeys += publicLine + '\n'; }
    QByteArray hostKeyBlob() const;      // the key itself
    QString hostKeyFile() const;         // private; .pub beside it
    QString log() const;                 // what sshd said (LogLevel DEBUG)
    // Ends every live session at once, as a server restart does, while sshd
    // goes on taking new ones: each connection's processes are killed.
    void dropSessions();

protected:
    bool launch() override;
    bool greetedBy(const QByteArray& first) const override { return first.startsWith("SSH-"); }

private:
    QString m_ciphers;
    int m_maxSessions = 100;
    QByteArray m_extraKeys;
    bool m_shell = false;
};

class ScriptedSshServer {
public:
    explicit ScriptedSshServer(QString mode);
    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    bool start();  // false, with error(), when it did not come up
    QString error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("secret"); }
    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    // Writes a file under the served root.
    bool putFile(const QString& remotePath, const QByteArray& bytes);
    QString log() const;  // what the script noted (log-ins, answers)
    QByteArray hostKeyBlob() const;  // its host key, made at start()
    // From the next start(): the password modes take the password that file holds.
    void setPasswordFile(const QString& file) { m_passwordFile = file; }

private:
    bool startRclone(const QString& hostKey);
    QString m_mode;
    QString m_passwordFile;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

// tests/support/switchproxy.py: a TCP proxy whose Nth connection goes to the
// Nth of `targets` (those past the end to the first), as a server that
// answers one connection as someone else would.
class SwitchProxy {
public:
    explicit SwitchProxy(std::vector<quint16> targets);
    ~SwitchProxy();
    SwitchProxy(const SwitchProxy&) = delete;
    SwitchProxy& operator=(const SwitchProxy&) = delete;

    bool start();  // false, with error(), when it did not come up
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString log() const;  // a line for each connection taken

private:
    std::vector<quint16> m_targets;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};
