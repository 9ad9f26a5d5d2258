// Secrets are held briefly: the running program cannot be dumped or read by
// another process of the user, and after a connect and a disconnect its
// memory holds the password at most once.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"

namespace {

// As root the programs run as "nobody", and so does the reader: another
// program of the same user, without root's capabilities.
uid_t runAs()
{
    return getuid() == 0 ? 65534 : getuid();
}

void becomeTheUser()
{
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(2);
}

// Whether another program of the user may read `pid`'s environment, which
// needs what reading its memory or attaching a debugger needs.
bool readableByTheUsersOtherPrograms(qint64 pid)
{
    const pid_t child = fork();
    if (child == 0) {
        becomeTheUser();
        const QByteArray path = "/proc/" + QByteArray::number(pid) + "/environ";
        const int fd = ::open(path.constData(), O_RDONLY);
        char c;
        _exit(fd >= 0 && ::read(fd, &c, 1) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become the user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Secrets, TheRunningProgramCannotBeDumpedOrRead)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_EQ(chown(QFile::encodeName(home.path()).constData(), runAs(), runAs()), 0);
    const auto run = [&](QProcess& p, const QString& program, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] { becomeTheUser(); });
        p.start(program, args);
        return p.waitForStarted(10000);
    };
    // The check itself: another program of the user reads a plain process.
    QProcess plain;
    ASSERT_TRUE(run(plain, "sleep", {"30"}));
    EXPECT_TRUE(readableByTheUsersOtherPrograms(plain.processId()));
    plain.kill();
    plain.waitForFinished(3000);

    // A copy in the user's home: the build folder may lie where that user
    // cannot reach it (a clone in a private temporary folder).
    const QString copy = home.path() + "/zephtra";
    ASSERT_TRUE(QFile::copy(ZEPHTRA_PROGRAM, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther));
    QProcess program;
    ASSERT_TRUE(run(program, copy, {})) << program.errorString().toStdString();
    bool closed = false;
    for (QDeadlineTimer until(10000); !until.hasExpired() && !closed;) {
        closed = !readableByTheUsersOtherPrograms(program.processId());
        if (!closed)
            QTest::qWait(20);
    }
    EXPECT_TRUE(closed) << "the program's memory stays readable";
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    program.kill();
    program.waitForFinished(3000);
}

// The needle is kept XOR-ed, so the copy the test searches with is never
// found itself.
constexpr char kMask = 0x5a;

QByteArray masked(const QByteArray& plain)
{
    QByteArray out = plain;
    for (char& c : out)
        c = char(c ^ kMask);
    return out;
}

// The places in this process's readable memory that hold the masked needle.
int countInMemory(const QByteArray& needle)
{
    constexpr std::size_t kChunk = 4 << 20;
    // A mapping of its own, left out of the scan: it holds what was read.
    char* buffer = static_cast<char*>(mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (buffer == MAP_FAILED)
        return -1;
    const auto ours = reinterpret_cast<quintptr>(buffer);
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> regions = maps.readAll().split('\n');
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    const std::size_t n = std::size_t(needle.size());
    const char first = char(needle[0] ^ kMask);
    int found = 0;
    for (const QByteArray& region : regions) {
        const QList<QByteArray> f = region.simplified().split(' ');
        if (f.size() < 2 || !f[1].startsWith('r') || region.contains("[vvar]") || region.contains("[vsyscall]"))
            continue;
        const QList<QByteArray> range = f[0].split('-');
        const quintptr start = range.value(0).toULongLong(nullptr, 16), end = range.value(1).toULongLong(nullptr, 16);
        if (start == ours)
            continue;
        for (quintptr at = start; at < end;) {
            const std::size_t want = std::min<std::size_t>(kChunk, end - at);
            const ssize_t got = pread(mem, buffer, want, off_t(at));
            if (got <= 0)
                break;
            for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, first, std::size_t(buffer + got - p))));
                 ++p) {
                if (std::size_t(buffer + got - p) < n)
                    break;
                std::size_t i = 1;
                while (i < n && char(p[i] ^ kMask) == needle[qsizetype(i)])
                    ++i;
                found += i == n;
            }
            // A needle across two chunks is found in the next one.
            at += std::size_t(got) > n ? std::size_t(got) - n + 1 : std::size_t(got);
        }
    }
    ::close(mem);
    std::memset(buffer, 0, kChunk);
    munmap(buffer, kChunk);
    return found;
}

class SecretsWindow : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        useSshTestHome();
    }
    ScriptedDialogs dialogs;
};

TEST_F(SecretsWindow, PasswordIsHeldOnceAfterAConnectAndADisconnect)
{
    for (const char* way : {"password", "kbdint", "ftp"}) {
        SCOPED_TRACE(way);
        const bool sftp = QByteArray(way) != "ftp";
        char plain[24];
        static const char kLetters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        for (char& c : plain)
            c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        const QByteArray utf8 = masked(QByteArray(plain, sizeof plain));
        QByteArray utf16;
        for (char c : QByteArray(plain, sizeof plain))
            utf16 += QByteArray(1, c) + QByteArray(1, '\0');
        utf16 = masked(utf16);
        // The search finds what is there: the password on this stack.
        EXPECT_GE(countInMemory(utf8), 1);

        QTemporaryDir dir;
        const QByteArray file = QFile::encodeName(dir.path() + "/password");
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, plain, sizeof plain), ssize_t(sizeof plain));
        ::close(fd);
        ScriptedSshServer ssh(sftp ? way : "password");
        PyftpdlibServer ftp;
        QString address;
        if (sftp) {
            ssh.setPasswordFile(dir.path() + "/password");
            ASSERT_TRUE(ssh.start()) << ssh.error().toStdString();
            address = "sftp://127.0.0.1:" + QString::number(ssh.port());
        } else {
            ftp.setPasswordFile(dir.path() + "/password");
            ASSERT_TRUE(ftp.start()) << ftp.error().toStdString();
            address = "ftp://127.0.0.1:" + QString::number(ftp.port());
        }
        window->txtserver->setText(address);
        window->txtuser->setText("tester");
        window->txtpass->setText(QString::fromLatin1(plain, sizeof plain));
        explicit_bzero(plain, sizeof plain);
        QTest::mouseClick(window->Command4, Qt::LeftButton);
        ASSERT_TRUE(currentState().connected()) << window->log().text().toStdString();
        // A file moved too: the transfer connection logs in with it as well.
        ASSERT_TRUE(sftp ? ssh.putFile("/f.bin", QByteArray(100000, 'x')) : ftp.putFile("/f.bin", QByteArray(100000, 'x')));
        window->zRemRef();
        panes::select(window->ListView2, {"f.bin"});
        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_EQ(readLocal(currentState().LocalDir + "f.bin").size(), 100000);
        QFile::remove(currentState().LocalDir + "f.bin");
        window->zDisconnect();
        QCoreApplication::processEvents();

        const int asText = countInMemory(utf16), asBytes = countInMemory(utf8);
        ASSERT_GE(asText, 0) << "memory not read";
        ASSERT_GE(asBytes, 0) << "memory not read";
        // The one copy, found: the password box still holds it for the next connect.
        EXPECT_EQ(asText + asBytes, 1) << asText << " copies as text, " << asBytes << " as bytes";
        EXPECT_EQ(asText, 1);
        window->txtpass->clear();
    }
}

}  // namespace
