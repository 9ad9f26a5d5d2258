/*
 * Runs real FTP servers as child processes for the tests, each with its own temporary folder that
 * holds the served files under root() and configuration, logs and certificates under workDir().
 * start() has the subclass's launch() take a port and start the process, then waitForGreeting()
 * connects until the server answers. The options are members read in launch(), so they have to be
 * set before start(). Files are placed and read back directly on disk, not through FTP, and
 * handOver() lets a subclass give them to the account its server works under. useServer() points a
 * connection state at the server.
 */
#include "support/ftpservers.h"
#include "support/sshservers.h"
#include "connection/state.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <limits>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Milliseconds for one step: the process starting, pyftpd.py printing its port, the greeting
// arriving. The steps count separately, so one attempt of start() can last longer than this.
constexpr int kStartMs = 10000;

// Where scripts/install-deps unpacks the servers that cannot be installed
// beside vsftpd.
QString unpackedServers()
{
    return QStringLiteral(ZEPHTRA_TEST_SERVERS);
}

// The ftp user every server here acts as for the tests' files.
void giveToFtpUser(const QByteArray& localPath)
{
    // lchown changes a symbolic link itself, not its target, which may not exist. Without an ftp
    // account nothing happens, and a refused change only gives a warning.
    if (const passwd* ftp = ::getpwnam("ftp"))
        if (::lchown(localPath.constData(), ftp->pw_uid, ftp->pw_gid) != 0)
            qWarning("cannot hand %s to the ftp user", localPath.constData());
}

quint16 freePort()
{
    // Listening on port 0 makes the system choose an unused port. The probe closes on return, so
    // the number is free but not reserved; 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

}  // namespace

// The folder is opened to 0755 because a temporary folder is normally made for its owner alone,
// and a server working under another account could not pass through it to root/. The work folder
// lies beside root/, so what is written there does not show up among the served files. Nothing is
// reported from here; start() checks that the folder is valid.
TestFtpServer::TestFtpServer(QString user, QString password, const QString& tempBase)
    : m_user(std::move(user)), m_password(std::move(password)),
      m_dir(tempBase.isEmpty() ? QDir::tempPath() + QStringLiteral("/zephtra-server-XXXXXX")
                               : tempBase + QStringLiteral("/zephtra-server-XXXXXX"))
{
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    QDir(m_dir.path()).mkpath(QStringLiteral("root/upload"));
    QDir(m_dir.path()).mkpath(QStringLiteral("work"));
}

TestFtpServer::~TestFtpServer()
{
    // The process has to end before the members are destroyed, while the folder it serves still
    // exists.
    stop();
}

QString TestFtpServer::root() const
{
    return m_dir.path() + QStringLiteral("/root");
}

QString TestFtpServer::workDir() const
{
    return m_dir.path() + QStringLiteral("/work");
}

bool TestFtpServer::makeFolder(const QString& remotePath)
{
    if (!QDir().mkpath(localPath(remotePath)))
        return false;
    // Hand over every folder from the root down to this one.
    const QStringList parts = remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "/a/b" this hands over root/a and then root/a/b. The root itself is left out, because
    // vsftpd refuses an anonymous root that its ftp user can write to.
    QString path = root();
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        handOver(QFile::encodeName(path));
    }
    return true;
}

bool TestFtpServer::putFile(const QString& remotePath, const QByteArray& bytes, const QDateTime& modified)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    // In "/a/b.bin" the last slash is at 2, so "/a" is made first. In "/b.bin" it is at 0 and
    // there is no folder to make.
    if (slash > 0 && !makeFolder(remotePath.left(slash)))
        return false;
    QFile f(localPath(remotePath));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    // Closing writes out what is still buffered; if that happened after utime(), it would set the
    // modification time to now. utime() takes whole seconds, so milliseconds in `modified` are
    // lost.
    f.close();
    if (modified.isValid()) {
        const utimbuf t{modified.toSecsSinceEpoch(), modified.toSecsSinceEpoch()};
        if (::utime(QFile::encodeName(f.fileName()).constData(), &t) != 0)
            return false;
    }
    handOver(QFile::encodeName(f.fileName()));
    return true;
}

bool TestFtpServer::makeLink(const QString& remotePath, const QString& target)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makeFolder(remotePath.left(slash)))
        return false;
    const QString path = localPath(remotePath);
    // symlink() fails when the name exists, so an earlier file or link is removed first. The
    // target is stored exactly as given, without being mapped below root(), and it need not exist.
    QFile::remove(path);
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    handOver(QFile::encodeName(path));
    return true;
}

QByteArray TestFtpServer::fileBytes(const QString& remotePath) const
{
    QFile f(localPath(remotePath));
    // An empty result can mean an empty file or one that could not be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestFtpServer::protocolLogFile() const
{
    return workDir() + QStringLiteral("/protocol.log");
}

QString TestFtpServer::protocolLog() const
{
    QFile f(protocolLogFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString TestFtpServer::certificateFile() const
{
    return workDir() + QStringLiteral("/cert.pem");
}

QString TestFtpServer::keyFile() const
{
    return workDir() + QStringLiteral("/key.pem");
}

bool TestFtpServer::useTls(Tls mode, const QString& altName)
{
    // launch() reads the mode and the two files, so a change takes effect at the next start.
    // Turning TLS off needs no certificate and leaves earlier files where they are.
    m_tls = mode;
    if (mode == Tls::Off)
        return true;
    return makeCertificate(certificateFile(), keyFile(), altName, &m_error);
}

bool makeCertificate(const QString& certificateFile, const QString& keyFile, const QString& altName,
                     QString* error)
{
    // A pair from an earlier call must not remain and be taken for the new one when openssl fails.
    QFile::remove(certificateFile);
    QFile::remove(keyFile);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + altName.section(QLatin1Char(':'), 1), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + altName, QStringLiteral("-keyout"), keyFile,
                   QStringLiteral("-out"), certificateFile});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

// Works on raw bytes with POSIX calls, so a test can create names that are not valid UTF-8 and
// would not survive a trip through QString. Missing parent folders are made on the way and handed
// over like the file.
bool TestFtpServer::putFileAt(const QByteArray& remotePath, const QByteArray& bytes)
{
    QByteArray path = QFile::encodeName(root());
    const QList<QByteArray> parts = remotePath.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        path += '/' + parts[i];
        // "/a/b" splits into "", "a" and "b". The empty part is skipped, "a" has a part after it
        // and becomes a folder, and "b", the last, is left for open(). A folder that is already
        // there (EEXIST) is fine.
        if (i + 1 < parts.size()) {
            if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
                return false;
            handOver(path);
        }
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    handOver(path);
    return written;
}

bool TestFtpServer::existsAt(const QByteArray& remotePath) const
{
    struct stat st;
    // lstat() does not follow links, so a link counts as existing even when its target is missing.
    // The path is joined to the root without a separator and therefore has to begin with a slash.
    return ::lstat((QFile::encodeName(root()) + remotePath).constData(), &st) == 0;
}

QByteArray TestFtpServer::fileBytesAt(const QByteArray& remotePath) const
{
    const int fd = ::open((QFile::encodeName(root()) + remotePath).constData(), O_RDONLY);
    if (fd < 0)
        return {};
    QByteArray out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fd);
    return out;
}

bool TestFtpServer::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // A port picked free may be taken before the server binds it: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Clears what the previous attempt left, and also ends a server that is already running,
        // so calling start() again restarts it. After three failures m_error holds the reason of
        // the last one.
        stop();
        if (launch() && waitForGreeting())
            return true;
    }
    stop();
    return false;
}

void TestFtpServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();  // SIGTERM to the server's own pid
        resume();                // which a paused server takes once it goes on
        // A server still alive after 3 s is killed, and the second wait collects it before the
        // QProcess is deleted. stop() can thus block for about 6 s.
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

// SIGSTOP cannot be caught: the process freezes while the kernel keeps its sockets open, so a
// client meets silence instead of a closed connection. The signal goes to the server's own pid, so
// processes it has forked for sessions keep running.
bool TestFtpServer::pause()
{
    return m_process && m_process->state() == QProcess::Running && ::kill(pid_t(m_process->processId()), SIGSTOP) == 0;
}

bool TestFtpServer::resume()
{
    return m_process && m_process->state() == QProcess::Running && ::kill(pid_t(m_process->processId()), SIGCONT) == 0;
}

// Expects launch() to have set m_process and m_port. It probes again and again while the port
// takes no connection, but once connected it decides on that one greeting: a wrong or missing one
// fails the attempt without another probe.
bool TestFtpServer::waitForGreeting()
{
    QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        // A server that could not bind its port or rejected its configuration exits early. Its
        // output becomes the error, and the rest of the deadline is not waited out.
        if (m_process->state() == QProcess::NotRunning) {
            m_error = name() + QStringLiteral(" ended: ")
                      + QString::fromLocal8Bit(m_process->readAllStandardError()
                                               + m_process->readAllStandardOutput());
            return false;
        }
        QSslSocket probe;
        // With implicit TLS the handshake comes before the greeting, so the probe must encrypt
        // first. Verification is off because the certificate is self-signed and only the greeting
        // matters here.
        if (m_tls == Tls::Implicit) {
            probe.setPeerVerifyMode(QSslSocket::VerifyNone);
            probe.connectToHostEncrypted(host(), m_port);
        } else {
            probe.connectToHost(QHostAddress::LocalHost, m_port);
        }
        if (probe.waitForConnected(500) && (m_tls != Tls::Implicit || probe.waitForEncrypted(2000))) {
            QByteArray greeting;
            // The greeting may arrive in pieces, so reading goes on until a line end, the
            // deadline, or half a second without data.
            while (!greeting.contains('\n') && !deadline.hasExpired()
                   && probe.waitForReadyRead(int(std::min<qint64>(500, deadline.remainingTime()))))
                greeting += probe.readAll();
            if (greetedBy(greeting)) {
                // QUIT lets an FTP server end the probe's session in order; it means nothing to a
                // server of another service.
                if (service() == INTERNET_SERVICE_FTP)
                    probe.write("QUIT\r\n");
                probe.waitForBytesWritten(500);
                return true;
            }
            m_error = name() + QStringLiteral(" greeted with: ") + QString::fromLatin1(greeting);
            return false;
        }
        // Serves as the pause between probes, cut short when the server exits. It also lets
        // QProcess notice that exit without an event loop, which the state check at the top of the
        // loop depends on.
        m_process->waitForFinished(50);
    }
    m_error = name() + QStringLiteral(" gave no greeting in time");
    return false;
}

// ---------------------------------------------------------------------------

PyftpdlibServer::PyftpdlibServer(QString startFolder)
    : TestFtpServer(QStringLiteral("tester"), QStringLiteral("secret")), m_start(std::move(startFolder))
{
    // The leading slash is dropped because mkpath() would take "/home/x" as an absolute path on
    // this machine; "home/x" is made below the root.
    if (m_start != QLatin1String("/"))
        QDir(root()).mkpath(m_start.mid(1));
}

bool PyftpdlibServer::launch()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Errors go to a file so that standard output carries the port line alone. The file is read
    // back below when no port line came.
    m_process->setStandardErrorFile(workDir() + QStringLiteral("/pyftpd.log"));
    QStringList args{QStringLiteral(ZEPHTRA_TEST_SCRIPTS "/pyftpd.py"), QStringLiteral("--root"), root(),
                     QStringLiteral("--user"), m_user, QStringLiteral("--password"), m_password,
                     QStringLiteral("--start"), m_start, QStringLiteral("--port"), QString::number(m_fixedPort),
                     QStringLiteral("--max-per-ip"), QString::number(m_perAddress)};
    if (!m_rest)
        args << QStringLiteral("--no-rest");
    if (!m_passwordFile.isEmpty())
        args << QStringLiteral("--password-file") << m_passwordFile;
    if (!m_mfmt)
        args << QStringLiteral("--no-mfmt");
    if (!m_renameOver)
        args << QStringLiteral("--no-rename-over");
    if (m_tls == Tls::Implicit) {
        m_error = QStringLiteral("pyftpdlib has no implicit TLS");
        return false;
    }
    if (m_tls == Tls::Explicit)
        args << QStringLiteral("--certfile") << certificateFile() << QStringLiteral("--keyfile") << keyFile();
    if (m_refuseProt)
        args << QStringLiteral("--refuse-prot");
    if (m_rate > 0)
        args << QStringLiteral("--rate") << QString::number(m_rate);
    if (m_logTransfers)
        args << QStringLiteral("--transfers") << workDir() + QStringLiteral("/transfers.log");
    if (m_delayMs > 0)
        args << QStringLiteral("--delay-ms") << QString::number(m_delayMs);
    if (m_logListings)
        args << QStringLiteral("--listings") << workDir() + QStringLiteral("/listings.log");
    m_process->start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("cannot run /usr/bin/python3");
        return false;
    }
    // The script binds port 0 and says which port it got.
    QDeadlineTimer deadline(kStartMs);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        // A wait that merely timed out goes round again, up to the deadline; the loop gives up
        // early only when the process has ended.
        if (!m_process->waitForReadyRead(int(std::min<qint64>(200, deadline.remainingTime())))
            && m_process->state() == QProcess::NotRunning)
            break;
        out += m_process->readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) {
        QFile log(workDir() + QStringLiteral("/pyftpd.log"));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("pyftpdlib did not start: ") + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    // "PORT 40123" followed by a line end becomes 40123: five characters are cut off, then the
    // white space. Text that is no number gives 0, which counts as a failure.
    m_port = quint16(out.mid(5).trimmed().toUInt());
    return m_port != 0;
}

bool PyftpdlibServer::restart()
{
    // With m_fixedPort set, launch() asks for the port used before, so clients can reconnect to
    // the same address. It goes back to 0 afterwards, and a later plain start() takes whatever
    // port is free.
    m_fixedPort = m_port;
    const bool ok = start();
    m_fixedPort = 0;
    return ok;
}

// ---------------------------------------------------------------------------

VsftpdServer::VsftpdServer() : TestFtpServer(QStringLiteral("anonymous"), QString())
{
    // The anonymous root must not be writable by the ftp user; its "upload"
    // sub-folder is.
    handOver(QFile::encodeName(writableLocal()));
    // Used as secure_chroot_dir, which vsftpd wants empty and not writable by the ftp user; hence
    // the mode 0555.
    const QString empty = workDir() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(empty).constData(), 0555);
}

void VsftpdServer::handOver(const QByteArray& localPath) const
{
    giveToFtpUser(localPath);
}

bool VsftpdServer::launch()
{
    // Without a fixed m_listenPort each attempt of start() picks a new port, so one lost to
    // another program is not tried again.
    m_port = m_listenPort ? m_listenPort : freePort();
    const QString conf = workDir() + QStringLiteral("/vsftpd.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + conf;
        return false;
    }
    // background=NO keeps the server a direct child, so that stop() and pause() reach it. Each
    // arg() call fills the lowest markers still open, so the calls must follow the numbering: the
    // port is %1, the three paths are %2 to %4, then come the limit per address as %5 and the idle
    // timeout as %6.
    QString text = QStringLiteral(
                             "listen=YES\n"
                             "listen_ipv6=NO\n"
                             "listen_address=127.0.0.1\n"
                             "listen_port=%1\n"
                             "background=NO\n"
                             "seccomp_sandbox=NO\n"
                             "secure_chroot_dir=%2\n"
                             "anonymous_enable=YES\n"
                             "no_anon_password=YES\n"
                             "anon_root=%3\n"
                             "local_enable=NO\n"
                             "write_enable=YES\n"
                             "anon_upload_enable=YES\n"
                             "anon_mkdir_write_enable=YES\n"
                             "anon_other_write_enable=YES\n"
                             "anon_umask=022\n"
                             "ascii_upload_enable=YES\n"
                             "ascii_download_enable=YES\n"
                             "connect_from_port_20=NO\n"
                             "pasv_enable=YES\n"
                             "port_enable=YES\n"
                             "dirmessage_enable=NO\n"
                             "xferlog_enable=YES\n"
                             "xferlog_std_format=NO\n"
                             "log_ftp_protocol=YES\n"
                             "vsftpd_log_file=%4\n"
                             "max_clients=0\n"
                             "max_per_ip=%5\n"
                             "idle_session_timeout=%6\n"
                             "data_connection_timeout=120\n")
                             .arg(m_port)
                             .arg(workDir() + QStringLiteral("/empty"), root(), protocolLogFile())
                             .arg(m_perAddress)
                             .arg(m_idleTimeout);
    if (m_rate > 0)
        text += QStringLiteral("anon_max_rate=%1\n").arg(m_rate);
    if (m_passiveFrom != 0)
        text += QStringLiteral("pasv_min_port=%1\npasv_max_port=%2\n").arg(m_passiveFrom).arg(m_passiveTo);
    // Plain log-ins and plain data connections are refused in both TLS modes, which differ only in
    // implicit_ssl. The server is strict as well: a data connection has to reuse the control
    // connection's TLS session, and an upload has to end with a proper TLS shutdown, not just a
    // closed socket.
    if (m_tls != Tls::Off)
        text += QStringLiteral(
                    "ssl_enable=YES\n"
                    "rsa_cert_file=%1\n"
                    "rsa_private_key_file=%2\n"
                    "ssl_ciphers=HIGH\n"
                    "allow_anon_ssl=YES\n"
                    "force_anon_logins_ssl=YES\n"
                    "force_anon_data_ssl=YES\n"
                    "force_local_logins_ssl=YES\n"
                    "force_local_data_ssl=YES\n"
                    "require_ssl_reuse=YES\n"
                    "strict_ssl_read_eof=YES\n"
                    "implicit_ssl=%3\n")
                    .arg(certificateFile(), keyFile(),
                         m_tls == Tls::Implicit ? QStringLiteral("YES") : QStringLiteral("NO"));
    f.write(text.toUtf8());
    // The text has to be on disk before the server starts and reads it.
    f.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("/usr/sbin/vsftpd"), {conf});
    if (!m_process->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("cannot run /usr/sbin/vsftpd");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

PureftpdServer::PureftpdServer() : TestFtpServer(QStringLiteral("tester"), QStringLiteral("secret"))
{
    // The base constructor made this folder under the test's own account, so without the change of
    // owner the server's ftp account could not upload into it.
    handOver(QFile::encodeName(writableLocal()));
}

void PureftpdServer::handOver(const QByteArray& localPath) const
{
    giveToFtpUser(localPath);
}

bool PureftpdServer::launch()
{
    const QString bin = unpackedServers() + QStringLiteral("/usr/sbin/pure-ftpd");
    const QString db = workDir() + QStringLiteral("/pureftpd.pdb");
    // The database is made once per object; further attempts and later starts reuse it.
    if (!QFile::exists(db)) {
        // The virtual user, with the SHA-512 crypt of "secret" (pure-pw would
        // pick argon2, which costs a second per log-in on a loaded machine),
        // made into the server's database by its own tool.
        const QString users = workDir() + QStringLiteral("/pureftpd.passwd");
        QFile f(users);
        const passwd* ftp = ::getpwnam("ftp");
        if (!ftp || !f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = QStringLiteral("no ftp user, or cannot write ") + users;
            return false;
        }
        // The stored crypt belongs to the password given in the constructor, so the two have to
        // change together. The virtual user gets the uid and gid of the ftp account, the same
        // owner that handOver() gives to the files.
        f.write(QStringLiteral("%1:$6$zephtratests$4tyFXhj3LP7wcMUmen9DnZCH2/UtxLpe0EPsfq1B8OtKcQwJYG.0CNMDsYnvre"
                               "fMFLdIIRbATnj/0BclBvzIm1:%2:%3::%4/./::::::::::::\n")
                    .arg(m_user)
                    .arg(ftp->pw_uid)
                    .arg(ftp->pw_gid)
                    .arg(root())
                    .toUtf8());
        f.close();
        QProcess pw;
        pw.setProcessChannelMode(QProcess::MergedChannels);
        pw.start(unpackedServers() + QStringLiteral("/usr/bin/pure-pw"),
                 {QStringLiteral("mkdb"), db, QStringLiteral("-f"), users});
        if (!pw.waitForFinished(kStartMs) || pw.exitCode() != 0 || !QFile::exists(db)) {
            m_error = QStringLiteral("pure-pw could not make the user database (is ") + bin
                      + QStringLiteral(" unpacked by scripts/install-deps?): ")
                      + QString::fromLocal8Bit(pw.readAll());
            return false;
        }
    }
    m_port = freePort();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Without -B the server stays in the foreground, where QProcess can watch and stop it. -u 1
    // lowers the smallest uid allowed to log in, as the ftp account is a system account with a low
    // one.
    QStringList args{QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(m_port),
                     QStringLiteral("-l"), QStringLiteral("puredb:") + db,
                     QStringLiteral("-E"),        // no anonymous log-in
                     QStringLiteral("-A"),        // everyone chrooted
                     QStringLiteral("-H"),        // no name look-ups
                     QStringLiteral("-u"), QStringLiteral("1"),
                     QStringLiteral("-g"), workDir() + QStringLiteral("/pure-ftpd.pid")};
    if (m_perAddress > 0)
        args << QStringLiteral("-C") << QString::number(m_perAddress);
    m_process->start(bin, args);
    if (!m_process->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("cannot run ") + bin;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

ProftpdServer::ProftpdServer() : TestFtpServer(QStringLiteral("anonymous"), QStringLiteral("tester@"))
{
    handOver(QFile::encodeName(writableLocal()));
}

void ProftpdServer::handOver(const QByteArray& localPath) const
{
    giveToFtpUser(localPath);
}

bool ProftpdServer::launch()
{
    const QString bin = unpackedServers() + QStringLiteral("/usr/sbin/proftpd");
    m_port = freePort();
    const QString conf = workDir() + QStringLiteral("/proftpd.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + conf;
        return false;
    }
    // Anonymous sessions run as ftp, the owner of the files handed over, and the alias maps the
    // constructor's user name to that account. %2 occurs twice and both places get the work
    // folder. %4 holds the optional lines for the client limit and mod_digest; it is empty when
    // neither is wanted, and its own %1 markers are filled before it is inserted.
    const QString text = QStringLiteral(
                             "ServerType standalone\n"
                             "DefaultServer on\n"
                             "Port %1\n"
                             "DefaultAddress 127.0.0.1\n"
                             "SocketBindTight on\n"
                             "UseIPv6 off\n"
                             "User nobody\n"
                             "Group nogroup\n"
                             "PidFile %2/proftpd.pid\n"
                             "ScoreboardFile %2/proftpd.scoreboard\n"
                             "DelayTable none\n"
                             "WtmpLog off\n"
                             "TransferLog none\n"
                             "UseReverseDNS off\n"
                             "RequireValidShell off\n"
                             "MaxInstances 50\n"
                             "%4"
                             "<Anonymous %3>\n"
                             "  User ftp\n"
                             "  Group ftp\n"
                             "  UserAlias anonymous ftp\n"
                             "  <Limit WRITE>\n"
                             "    AllowAll\n"
                             "  </Limit>\n"
                             "</Anonymous>\n")
                             .arg(m_port)
                             .arg(workDir(), root(),
                                  (m_perAddress > 0 ? QStringLiteral("MaxClientsPerHost %1\n").arg(m_perAddress)
                                                    : QString())
                                      + (m_digest ? QStringLiteral("ModulePath %1/usr/lib/proftpd\n"
                                                                   "LoadModule mod_digest.c\n"
                                                                   // Each HASH reads the file: a benchmark
                                                                   // measures the server's hashing.
                                                                   "DigestCache off\n")
                                                        .arg(unpackedServers())
                                                  : QString()));
    f.write(text.toUtf8());
    f.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -n keeps proftpd in the foreground. If it detached, the QProcess would end and
    // waitForGreeting() would report the server as gone.
    m_process->start(bin, {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), conf});
    if (!m_process->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("cannot run ") + bin + QStringLiteral(" (unpacked by scripts/install-deps)");
        return false;
    }
    return true;
}

// The server comes back configured but not running; the caller sets its options and calls start().
// The switch has no default, so a compiler can warn about a kind that is not handled, and nullptr
// is left for values outside the enumeration.
std::unique_ptr<TestFtpServer> makeTestFtpServer(FtpServerKind kind)
{
    switch (kind) {
    case FtpServerKind::Pyftpdlib:
        return std::make_unique<PyftpdlibServer>();
    case FtpServerKind::Vsftpd:
        return std::make_unique<VsftpdServer>();
    case FtpServerKind::Pureftpd:
        return std::make_unique<PureftpdServer>();
    case FtpServerKind::Proftpd:
        return std::make_unique<ProftpdServer>();
    case FtpServerKind::Sshd:
        return std::make_unique<SshdServer>();
    }
    return nullptr;
}

std::string serverKindName(FtpServerKind kind)
{
    switch (kind) {
    case FtpServerKind::Pyftpdlib:
        return "pyftpdlib";
    case FtpServerKind::Vsftpd:
        return "vsftpd";
    case FtpServerKind::Pureftpd:
        return "pureftpd";
    case FtpServerKind::Proftpd:
        return "proftpd";
    case FtpServerKind::Sshd:
        return "sshd";
    }
    return "unknown";
}

// Gives the first word of each log line and everything from the third word on, so a path with
// spaces stays whole: "5 x /my dir" becomes "5" and "/my dir". The log is written only when
// m_logListings was set before the start; with no file the result is empty.
std::vector<std::pair<QString, QString>> PyftpdlibServer::listings() const
{
    QFile f(workDir() + QStringLiteral("/listings.log"));
    std::vector<std::pair<QString, QString>> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Also skips the empty piece that split() leaves after the last line end.
        if (line.count(QLatin1Char(' ')) >= 2)
            out.emplace_back(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 2));
    }
    return out;
}

// Pairs the log's lines into transfers, in the order they started. "10.5 c1 START x /a b" opens an
// entry for connection c1 with the path "/a b"; the next line of c1 that is not a START, say at
// 12.0, sets its end, giving 10.5 to 12.0. A transfer that has not ended keeps an infinite end, so
// it compares as later than any logged time.
std::vector<PyftpdlibServer::Transfer> PyftpdlibServer::transfers() const
{
    QFile f(workDir() + QStringLiteral("/transfers.log"));
    std::vector<Transfer> done;
    if (!f.open(QIODevice::ReadOnly))
        return done;
    std::map<QString, std::size_t> open;  // connection -> its running transfer
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QStringList w = line.split(QLatin1Char(' '));
        if (w.size() < 5)
            continue;
        const QString path = line.section(QLatin1Char(' '), 4);
        if (w[2] == QLatin1String("START")) {
            // An index, not a pointer, because push_back() may move the entries already stored.
            open[w[1]] = done.size();
            done.push_back({w[0].toDouble(), std::numeric_limits<double>::infinity(), w[1], w[3], path});
        } else if (const auto it = open.find(w[1]); it != open.end()) {
            done[it->second].end = w[0].toDouble();
            open.erase(it);
        }
    }
    return done;
}

// Call it after start(), since launch() chooses the port. Encryption is set to plain whatever TLS
// mode the server has, so a TLS test must change it after this call. Fields not named here keep
// their values.
void useServer(const TestFtpServer& server, ConnectionState& s)
{
    s.ServerName = server.host();
    s.ServerPort = server.port();
    s.UserName = server.user();
    s.Password = server.password();
    s.Passive = true;
    s.Encryption = address::Encryption::PlainOnly;
    s.TransferType = FTP_TRANSFER_TYPE_BINARY;
    s.Service = server.service();
}
