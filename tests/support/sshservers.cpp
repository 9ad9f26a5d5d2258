/*
 * Runs the SSH servers and the proxy that the SFTP tests talk to, each as a child process with
 * files in a folder of its own. A start makes a host key, settles on a loopback port, launches the
 * program and then adds the key to the known_hosts of one test home shared by the whole program.
 * That entry is written last, so a client that checks known_hosts should connect only after the
 * start has succeeded. The Python helpers report their port through a file, rclone is polled with
 * connections, and sshd is given a port found beforehand. Failures come back as false or port 0.
 */
#include "support/sshservers.h"

#include <csignal>
#include <sys/types.h>
#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <mutex>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>
#include <unistd.h>

#include "connection/sftp.h"

namespace {

// Milliseconds allowed for sshd's process to start, for a script to write its port and for rclone
// to accept a connection.
constexpr int kStartMs = 10000;

// Port 0 asks the system to choose. The probe closes on return, which lets the server bind the
// number itself; 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A file that cannot be opened reads as empty, so callers can poll for one that does not exist
// yet.
QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Append mode creates a missing file, so even empty `bytes` leave a file behind; sshTestHome()
// makes known_hosts that way.
bool appendTo(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

// sshd's chroot must lie below folders only root may change: not /tmp.
QString chrootBase()
{
    const QString base = QStringLiteral("/run/zephtra-sshd-tests");
    // mkpath() leaves the mode to the umask. The chmod below sets it outright, because sshd
    // refuses a chroot with a group- or world-writable folder on its path.
    QDir().mkpath(base);
    ::chmod(QFile::encodeName(base).constData(), 0755);
    return base;
}

// Adds a host key to the test home's known_hosts for 127.0.0.1 at `port`.
void knowHostKey(quint16 port, const QByteArray& pubLine)
{
    // Servers may be started from several threads; the lock keeps their lines from mixing.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // "ssh-ed25519 AAAA... comment" splits into type, key and comment, of which the first two are
    // used. An empty line, as from a missing .pub file, has a single field and adds nothing.
    const QList<QByteArray> fields = pubLine.trimmed().split(' ');
    if (fields.size() < 2)
        return;
    appendTo(sshTestHome() + QStringLiteral("/.ssh/known_hosts"),
             "[127.0.0.1]:" + QByteArray::number(port) + ' ' + fields[0] + ' ' + fields[1] + '\n');
}

// Starts one of the test scripts under /usr/bin/python3 (its stderr kept in
// `dir`) and waits for the port it writes to `dir`/port once it listens: 0,
// with `error`, when it ended or took too long.
quint16 startScript(QProcess& process, const QString& script, const QStringList& args, const QString& dir,
                    QString& error)
{
    // Callers must pass this same path to the script as --port-file, or the wait below runs out.
    const QString portFile = dir + QStringLiteral("/port");
    process.setStandardErrorFile(dir + QStringLiteral("/stderr.log"));
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(ZEPHTRA_TEST_SCRIPTS "/") + script} + args);
    QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        // A program that could not be started is also NotRunning, so a missing python3 ends the
        // wait here and not at the deadline.
        if (process.state() == QProcess::NotRunning) {
            error = script + QStringLiteral(" ended: ") + QString::fromUtf8(readAll(dir + QStringLiteral("/stderr.log")));
            return 0;
        }
        // A missing file and one created but not yet written both read as empty, which means "not
        // listening yet".
        const QByteArray port = readAll(portFile).trimmed();
        if (!port.isEmpty())
            return quint16(port.toUInt());
        // Paces the loop and lets QProcess notice an exit: no event loop runs here, so state()
        // would otherwise stay at Running.
        process.waitForFinished(20);
    }
    // The process is left running; the object that owns it kills it in its destructor.
    error = script + QStringLiteral(" did not listen in time");
    return 0;
}

}  // namespace

bool makeKeyFile(const QString& file, const QString& passphrase)
{
    // ssh-keygen asks before it overwrites a key, and nobody would answer, so the old pair goes
    // first.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                           QStringLiteral("-N"), passphrase, QStringLiteral("-C"),
                                           QStringLiteral("zephtra-test"), QStringLiteral("-f"), file});
    return p.waitForFinished(10000) && p.exitCode() == 0 && QFile::exists(file);
}

QByteArray publicKeyLine(const QString& keyFile)
{
    return readAll(keyFile + QStringLiteral(".pub")).trimmed();
}

QString sshTestHome()
{
    // Lives until the program ends, so the servers of all tests share one home and one growing
    // known_hosts.
    static QTemporaryDir home;
    static std::once_flag made;
    // knowHostKey() must not be called in here: it calls sshTestHome() itself and would wait on
    // this very call. The empty known_hosts is therefore made with appendTo(). The .ssh folder
    // comes first, since ssh-keygen does not create it.
    std::call_once(made, [] {
        QDir(home.path()).mkpath(QStringLiteral(".ssh"));
        makeKeyFile(home.path() + QStringLiteral("/.ssh/id_ed25519"));
        appendTo(home.path() + QStringLiteral("/.ssh/known_hosts"), QByteArray());
    });
    return home.path();
}

void useSshTestHome()
{
    inet::setSshFiles({sshTestHome(), sshTestHome() + QStringLiteral("/trusted_known_hosts")});
}

// ---------------------------------------------------------------------------

SshdServer::SshdServer() : TestFtpServer(QStringLiteral("root"), QString(), chrootBase())
{
    // The host key is made at construction and not in launch(), so hostKeyBlob() works before the
    // start and a relaunch keeps the same key.
    useSshTestHome();
    makeKeyFile(hostKeyFile());
}

QString SshdServer::hostKeyFile() const
{
    return workDir() + QStringLiteral("/host_key");
}

QByteArray SshdServer::hostKeyBlob() const
{
    // The second field is the key in base64. value(1) gives an empty array when the field is
    // missing, so an unreadable .pub yields an empty blob.
    return QByteArray::fromBase64(publicKeyLine(hostKeyFile()).split(' ').value(1));
}

QString SshdServer::log() const
{
    return QString::fromUtf8(readAll(workDir() + QStringLiteral("/sshd.log")));
}

// Writes authorized_keys and the configuration afresh from the current settings, then starts sshd.
// That is why the setters count only from the next start. True means that the process runs, not
// that it listens yet.
bool SshdServer::launch()
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("sshd's tests run as root (as CI does): it chroots the SFTP session");
        return false;
    }
    if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) {
        m_error = QStringLiteral("no /usr/sbin/sshd (openssh-server, installed by scripts/install-deps)");
        return false;
    }
    // Its privilege separation folder, which a fresh machine may lack.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    ::chmod("/run/sshd", 0755);
    // Chosen anew for each launch, so known_hosts gets a line for each port used.
    m_port = freePort();
    const QString keys = workDir() + QStringLiteral("/authorized_keys");
    QFile k(keys);
    if (!k.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || k.write(publicKeyLine(sshTestHome() + QStringLiteral("/.ssh/id_ed25519")) + '\n' + m_extraKeys) < 0)
        return false;
    k.close();
    const QString conf = workDir() + QStringLiteral("/sshd_config");
    QFile c(conf);
    if (!c.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // arg() fills markers by number, not by position: the port takes %1, the four strings %2 to
    // %5, and the session limit %6, although %6 stands before %5 in the text. StrictModes is off
    // because sshd would otherwise judge the owner and mode of the key file's folders.
    // internal-sftp runs inside sshd, so the chroot needs no programs or libraries of its own.
    QString text = QStringLiteral(
                       "Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                       "StrictModes no\nPermitRootLogin prohibit-password\nUsePAM no\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nAllowUsers root\nLogLevel DEBUG\nMaxStartups 100\nMaxSessions %6\n"
                       "%5")
                       .arg(m_port)
                       .arg(hostKeyFile(), workDir() + QStringLiteral("/sshd.pid"), keys,
                            m_shell ? QStringLiteral("Subsystem sftp internal-sftp -d ") + root() + QLatin1Char('\n')
                                    : QStringLiteral("ChrootDirectory ") + root()
                                          + QStringLiteral("\nSubsystem sftp internal-sftp -d /\n"))
                       .arg(m_maxSessions);
    // Without this line sshd offers its default ciphers.
    if (!m_ciphers.isEmpty())
        text += QStringLiteral("Ciphers ") + m_ciphers + QLatin1Char('\n');
    c.write(text.toUtf8());
    // Flushes the text to disk before sshd reads it.
    c.close();
    m_process = std::make_unique<QProcess>();
    // Appending keeps the output of earlier launches, so log() covers them all.
    m_process->setStandardErrorFile(workDir() + QStringLiteral("/sshd.log"), QIODevice::Append);
    // -D keeps sshd in the foreground, so the process id held here is the listener's, from which
    // dropSessions() starts its walk. -e sends the log to stderr, and so to sshd.log.
    m_process->start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-f"), conf, QStringLiteral("-D"),
                                                        QStringLiteral("-e")});
    if (!m_process->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("sshd did not start");
        return false;
    }
    knowHostKey(m_port, publicKeyLine(hostKeyFile()));
    return true;
}

void SshdServer::dropSessions()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // sshd forks a process per connection (and that one its session's):
    // every descendant of the listener, found through /proc.
    std::vector<qint64> parents{m_process->processId()};
    // Collects descendants level by level. With listener 100, its child 101 and grandchild 102,
    // the first pass finds 101 and the second 102; both are doomed, while 100 is never added and
    // goes on listening.
    std::vector<qint64> doomed;
    while (!parents.empty()) {
        const qint64 parent = parents.back();
        parents.pop_back();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            // /proc also holds folders that are not processes, such as "sys".
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            // The process may have ended since the folder was listed.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid ...": the name may hold blanks.
            const QByteArray line = stat.readAll();
            // For "101 (sshd) S 100 ..." the text after the last ')' and a blank is "S 100 ...",
            // so rest[1] is the parent's id, 100. Searching from the end copes with a ')' inside
            // the name.
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[1].toLongLong() == parent) {
                doomed.push_back(pid);
                parents.push_back(pid);
            }
        }
    }
    // Killing waits until the walk is done: children of a killed process get a new parent and
    // would no longer be found.
    for (qint64 pid : doomed)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// ---------------------------------------------------------------------------

ScriptedSshServer::ScriptedSshServer(QString mode) : m_mode(std::move(mode))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("root"));
}

ScriptedSshServer::~ScriptedSshServer()
{
    // m_process is null when start() was never called or failed before the launch. Waiting lets
    // the process end before m_dir removes the files it uses.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

bool ScriptedSshServer::start()
{
    const QString key = m_dir.path() + QStringLiteral("/host_key");
    // Made before the mode is looked at, since the scripted server and rclone both take this key.
    if (!makeKeyFile(key)) {
        m_error = QStringLiteral("ssh-keygen failed");
        return false;
    }
    if (m_mode == QStringLiteral("rclone"))
        return startRclone(key);
    const QString portFile = m_dir.path() + QStringLiteral("/port");
    QStringList args{QStringLiteral("--mode"), m_mode,
                     QStringLiteral("--root"), root(), QStringLiteral("--host-key"), key,
                     QStringLiteral("--port-file"), portFile, QStringLiteral("--log"),
                     m_dir.path() + QStringLiteral("/script.log")};
    if (!m_passwordFile.isEmpty())
        args << QStringLiteral("--password-file") << m_passwordFile;
    m_process = std::make_unique<QProcess>();
    m_port = startScript(*m_process, QStringLiteral("sshscript.py"), args, m_dir.path(), m_error);
    if (!m_port)
        return false;
    knowHostKey(m_port, publicKeyLine(key));
    return true;
}

bool ScriptedSshServer::startRclone(const QString& key)
{
    {
        // rclone is told its port instead of reporting one. The inner block closes the probe
        // before rclone has to bind the same number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        m_port = probe.serverPort();
    }
    QDir().mkpath(root());
    m_process = std::make_unique<QProcess>();
    m_process->setStandardErrorFile(m_dir.path() + QStringLiteral("/stderr.log"));
    // The configuration path lies in the server's own folder, which keeps the user's rclone
    // settings out of the tests.
    m_process->start(QStringLiteral("rclone"),
                     {QStringLiteral("serve"), QStringLiteral("sftp"), root(), QStringLiteral("--addr"),
                      QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--user"), user(),
                      QStringLiteral("--pass"), password(), QStringLiteral("--key"), key,
                      QStringLiteral("--config"), m_dir.path() + QStringLiteral("/rclone.conf")});
    QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("rclone ended: ") + QString::fromUtf8(readAll(m_dir.path() + QStringLiteral("/stderr.log")));
            return false;
        }
        // An accepted connection is the sign that rclone is ready. This socket closes without a
        // word, so rclone sees one extra connection before the test's own.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        if (s.waitForConnected(100)) {
            knowHostKey(m_port, publicKeyLine(key));
            return true;
        }
        m_process->waitForFinished(20);
    }
    m_error = QStringLiteral("rclone did not listen in time");
    return false;
}

bool ScriptedSshServer::putFile(const QString& remotePath, const QByteArray& bytes)
{
    // `remotePath` must start with "/": "/a/b.txt" lands in root() + "/a/b.txt", with missing
    // folders made and an older file replaced.
    const QString path = root() + remotePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString ScriptedSshServer::log() const
{
    // Empty in "rclone" mode, which writes no script.log; its output goes to stderr.log.
    return QString::fromUtf8(readAll(m_dir.path() + QStringLiteral("/script.log")));
}

QByteArray ScriptedSshServer::hostKeyBlob() const
{
    // Empty until start() has made the key.
    return QByteArray::fromBase64(publicKeyLine(m_dir.path() + QStringLiteral("/host_key")).split(' ').value(1));
}

// ---------------------------------------------------------------------------

SwitchProxy::SwitchProxy(std::vector<quint16> targets) : m_targets(std::move(targets)) {}

SwitchProxy::~SwitchProxy()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

bool SwitchProxy::start()
{
    QStringList ports;
    // Order matters, as it decides which connection goes where: 5001 and 5002 are passed as
    // "5001,5002".
    for (quint16 p : m_targets)
        ports << QString::number(p);
    m_process = std::make_unique<QProcess>();
    m_port = startScript(*m_process, QStringLiteral("switchproxy.py"),
                         {QStringLiteral("--targets"), ports.join(QLatin1Char(',')), QStringLiteral("--port-file"),
                          m_dir.path() + QStringLiteral("/port"), QStringLiteral("--log"),
                          m_dir.path() + QStringLiteral("/proxy.log")},
                         m_dir.path(), m_error);
    return m_port != 0;
}

QString SwitchProxy::log() const
{
    return QString::fromUtf8(readAll(m_dir.path() + QStringLiteral("/proxy.log")));
}
