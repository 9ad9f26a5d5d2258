// Checksums of remote files: reading what servers announce and answer, the
// hash command's quoting (run by a real shell), the digest thread, and the
// servers themselves: proftpd with mod_digest, sshd with and without a
// shell, rclone and a scripted server offering check-file.

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QTreeWidget>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "connection/hashing.h"
#include "connection/state.h"
#include "support/scripted.h"
#include "support/usersettings.h"
#include "transfer/contentcheck.h"
#include "transfer/partfile.h"
#include "transfer/syncplan.h"
#include "transfer/ui/frmsync.h"
#include "transfer/runend.h"
#include "transfer/transferservice.h"
#include "connection/wiretext.h"
#include "connection/connectionsettings.h"
#include "connection/wininet.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"
#include "transfer/digest.h"

using hashing::Algo;

namespace {

// The contents differ from run to run, so a test has to work out the expected checksum from the
// same bytes and cannot compare with a fixed digest.
QByteArray randomBytes(int n)
{
    // Qt::Uninitialized leaves out the zero fill; the loop below writes each index from 0 to n - 1
    // before the array is read.
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->generate() & 0xff);
    return b;
}

// The hostile names hashed over the command channel: each would run a
// command of its own, or read as an option, if it were not quoted.
const QList<QByteArray> kHostileNames = {
    "a'b", "$(touch x)", "`touch x`", "a;touch x", " lead and trail ", "-n", "a b\\c", "caf\xe9",
};

// By the name's bytes: a Latin-1 name is no valid file name to QFile here.
bool writeRaw(const QByteArray& path, const QByteArray& bytes)
{
    std::FILE* f = std::fopen(path.constData(), "wb");
    if (!f)
        return false;
    // A short write, as on a full disk, makes this false, but the handle still has to be closed
    // before returning.
    const bool ok = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f) == std::size_t(bytes.size());
    // fclose stands first in the && so that it runs even after a short write. It also flushes, so
    // an error that shows up only at the close counts as a failure too.
    return std::fclose(f) == 0 && ok;
}

// The Latin-1 name, which the temporary folders cannot remove themselves.
void removeRaw(const QByteArray& folder)
{
    // Results are ignored: a test may have left some names out, as the rclone one does with the
    // backslash name, and removing a file that is not there does no harm.
    for (const QByteArray& name : kHostileNames)
        std::remove((folder + '/' + name).constData());
}

// Counterpart of writeRaw. A file that cannot be opened and an empty one both give an empty array,
// so callers must know that the file exists and holds something.
QByteArray readRaw(const QByteArray& path)
{
    QByteArray out;
    std::FILE* f = std::fopen(path.constData(), "rb");
    if (!f)
        return out;
    char buf[4096];
    std::size_t n;
    // fread returns fewer than 4096 bytes for the last block and 0 after it, which ends the loop;
    // only the n bytes just read are appended, as the rest of buf is left from the round before.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, qsizetype(n));
    std::fclose(f);
    return out;
}

// The reference value comes from Qt, not from transfer::Digest or a server, so it can check both.
// It is 64 lower-case digits, and the comparisons rely on that case.
QByteArray sha256(const QByteArray& b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
}


}  // namespace

// ---------------------------------------------------------------------------
// What servers announce and answer

TEST(ChecksumOffers, FeatLinesGiveTheAlgorithmsAndThePreferredOne)
{
    // The lines go in one after the other, as a server would list them. `next` is the algorithm to
    // ask for, `current` the one the server marks with a star as already chosen.
    struct Row {
        QList<QByteArray> lines;
        Algo next;
        Algo current;
    };
    // The star does not decide what is asked for: in the second row MD5 is current, yet SHA-1 is
    // next. The row with "HASH MD5" and "XSHA256" shows that both kinds of command feed one
    // choice, where SHA-256 wins over MD5.
    const Row rows[] = {
        {{" HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;"}, Algo::Sha256, Algo::Sha1},  // proftpd
        {{"HASH SHA-1;MD5*"}, Algo::Sha1, Algo::Md5},
        {{"HASH crc32"}, Algo::Crc32, Algo::None},
        {{"XMD5", "XCRC"}, Algo::Md5, Algo::None},
        {{"XSHA", "XSHA512"}, Algo::None, Algo::None},  // neither is one we can check
        {{"HASH MD5", "XSHA256"}, Algo::Sha256, Algo::None},
        {{"HASH", "MDTM", "SIZE"}, Algo::None, Algo::None},
    };
    for (const Row& r : rows) {
        // A new object for each row, because takeFeature gathers what it learns from line to line.
        hashing::FtpHashes h;
        for (const QByteArray& l : r.lines)
            h.takeFeature(l);
        EXPECT_EQ(h.next(), r.next) << r.lines.join('|').constData();
        EXPECT_EQ(h.current, r.current) << r.lines.join('|').constData();
    }
}

TEST(ChecksumOffers, HashRepliesAreReadWholeOrNotAtAll)
{
    // Upper case on purpose: the reader has to hand back lower case, as the comparison with
    // hex.toLower() below demands.
    const QByteArray hex = QByteArray(64, 'A');
    struct Row {
        QByteArray text;
        bool ok;
        Algo algo;
        std::uint64_t to;
    };
    // 64 digits fit SHA-256 alone among the algorithms read here, so the same digits under the
    // name SHA-1 are refused. The row with 63 digits and a "g" has the right length but one
    // character that is no hex digit. `to` is the end of the range: "0-100000" gives 100000.
    const Row rows[] = {
        {"SHA-256 0-100000 " + hex + " f.bin", true, Algo::Sha256, 100000},
        {"SHA-256 0-7 " + hex + " a name with spaces", true, Algo::Sha256, 7},
        {"SHA-256 0-7 " + hex, true, Algo::Sha256, 7},
        {"SHA-1 0-7 " + hex + " f", false, Algo::None, 0},     // a SHA-1 is 40 digits
        {"SHA-256 7 " + hex + " f", false, Algo::None, 0},     // no range
        {"SHA-512 0-7 " + hex + " f", false, Algo::None, 0},   // not one we take
        {"SHA-256 0-7 " + hex.left(63) + "g f", false, Algo::None, 0},
        {"Computing SHA-256 digest", false, Algo::None, 0},
    };
    for (const Row& r : rows) {
        const auto got = hashing::parseHashReply(r.text);
        ASSERT_EQ(got.has_value(), r.ok) << r.text.constData();
        // Refused rows have passed the check above with nothing to look into, so their algo and to
        // are placeholders that are not compared.
        if (got) {
            EXPECT_EQ(got->algo, r.algo);
            EXPECT_EQ(got->to, r.to);
            EXPECT_EQ(got->hex, hex.toLower());
        }
    }
    // A reply to an X command does not name its algorithm, so the caller says which one it asked
    // for. Eight digits are a whole CRC32 but not the 32 digits of an MD5, so the same text is
    // taken once and refused once.
    EXPECT_EQ(hashing::parseXReply(Algo::Crc32, "B816A362"), QByteArray("b816a362"));
    EXPECT_EQ(hashing::parseXReply(Algo::Md5, "B816A362"), QByteArray());
}

TEST(ChecksumOffers, CommandAnswersMustNameThePathAndNothingElse)
{
    // The shell form prints a stat line of two numbers and then the checksum line. The two are
    // judged apart, so a caller can tell a missing sha256sum from a shell that could not run stat.
    const QByteArray hex(64, 'c');
    const QByteArray path = "/srv/a b";
    struct Row {
        QByteArray out;
        bool stat;
        bool hash;
    };
    // A checksum counts only after a stat line and only if its line names exactly the path asked
    // for. "/srv/a" is a mere beginning of "/srv/a b" and is refused, and a second checksum line
    // spoils an answer whose first line was right.
    const Row rows[] = {
        {"12 1700000000\n" + hex + "  /srv/a b\n", true, true},
        {"12 1700000000\n" + hex + " */srv/a b\n", true, true},          // binary mode's mark
        {"12 1700000000\n" + hex + "  /srv/a\n", true, false},           // another path
        {"12 1700000000\n" + hex + "  /srv/a b\n" + hex + "  /x\n", true, false},
        {"12 1700000000\n", true, false},                                // no sha256sum
        {hex + "  /srv/a b\n", false, false},                            // no stat line
        {"sh: 1: stat: not found\n", false, false},
        {"12 1700000000\n" + hex.left(63) + "  /srv/a b\n", true, false},
    };
    for (const Row& r : rows) {
        const hashing::CommandAnswer a = hashing::parseShellAnswer(Algo::Sha256, r.out, path);
        EXPECT_EQ(a.statSeen, r.stat) << r.out.constData();
        EXPECT_EQ(!a.hex.isEmpty(), r.hash) << r.out.constData();
    }
    // GNU's form for a name with a backslash.
    EXPECT_EQ(hashing::parsePlainAnswer(Algo::Sha256, "\\" + hex + "  /a\\\\b\n", "/a\\b"), hex);
    // The plain form has no stat line. The closing line break is required: the next check gives
    // the same text without it and gets nothing, since such an answer may have been cut short.
    EXPECT_EQ(hashing::parsePlainAnswer(Algo::Sha256, hex + "  /a b\n", "/a b"), hex);
    EXPECT_EQ(hashing::parsePlainAnswer(Algo::Sha256, hex + "  /a b", "/a b"), QByteArray());
}

TEST(ChecksumOffers, NamesWithLineEndsOrNulAreNeverSent)
{
    // The length 4 is needed for the name with the NUL: without it the array would end at "/a",
    // which is a good path. "rel" is there for another rule, that a path has to start with a
    // slash.
    for (const QByteArray& bad : {QByteArray("/a\nb"), QByteArray("/a\rb"), QByteArray("/a\0b", 4), QByteArray("rel")}) {
        EXPECT_FALSE(hashing::shellCommand(Algo::Sha256, bad).has_value()) << bad.constData();
        EXPECT_FALSE(hashing::plainCommand(Algo::Sha1, bad).has_value()) << bad.constData();
    }
    // The path is a good one here, so it is the algorithm alone that makes shellCommand return
    // nothing.
    EXPECT_FALSE(hashing::shellCommand(Algo::Crc32, "/a").has_value());  // no command for it
}

// Both forms, run by a real shell in a scratch folder: each hostile name is
// hashed as the file it names and no command of its own runs.
TEST(ChecksumOffers, ShellRunsTheQuotedCommandsAsOneFileEach)
{
    // Holds the files, the script and whatever a badly quoted name would create, so one look into
    // this folder at the end is enough.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    for (const QByteArray& name : kHostileNames) {
        const QByteArray path = base + '/' + name;
        const QByteArray bytes = randomBytes(1000) + name;
        ASSERT_TRUE(writeRaw(path, bytes));
        // The commands are dereferenced without a check: these paths are absolute and hold no line
        // end or NUL, the cases in which the test above expects nothing.
        for (const bool shellForm : {true, false}) {
            const QByteArray cmd = shellForm ? *hashing::shellCommand(Algo::Sha256, path)
                                             : *hashing::plainCommand(Algo::Sha256, path);
            // From a file, so the name's bytes reach the shell as they are.
            const QString script = dir.path() + QStringLiteral("/cmd.sh");
            QFile s(script);
            ASSERT_TRUE(s.open(QIODevice::WriteOnly));
            s.write(cmd + '\n');
            // QFile buffers what is written; closing it brings the whole command to disk before
            // the shell opens the script.
            s.close();
            QProcess sh;
            // A `touch x` that got out of its quotes would create x relative to this folder, which
            // is where the check after the loop looks.
            sh.setWorkingDirectory(dir.path());
            sh.start(QStringLiteral("/bin/sh"), {script});
            ASSERT_TRUE(sh.waitForFinished(10000));
            const QByteArray out = sh.readAllStandardOutput();
            // Both readers are given the path again, so a checksum printed for some other file
            // gives an empty result and fails the comparison.
            const QByteArray hex = shellForm ? hashing::parseShellAnswer(Algo::Sha256, out, path).hex
                                             : hashing::parsePlainAnswer(Algo::Sha256, out, path);
            EXPECT_EQ(hex, sha256(bytes)) << cmd.constData() << " gave " << out.constData();
        }
    }
    // Three of the names hold "touch x". The look comes once, after all names in both forms, so a
    // failure does not say which one ran.
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/x")));
    // Has to come before `dir` goes out of scope, or the Latin-1 name would keep the folder from
    // being removed.
    removeRaw(base);
}

TEST(ChecksumOffers, TheEndBoxCountsWhatWasVerifiedOnItsSecondLine)
{
    // `algos` are handed out in turn to the verified files, and `why` is the reason given for each
    // of the others.
    struct Row {
        int verified, notVerified;
        std::vector<Algo> algos;
        QString why;
        QString want;
    };
    // The mixed row adds MD5 first and SHA-256 second, yet the text says "SHA-256 and MD5": the
    // order is fixed and not that of the files. No files at all give an empty text, so the box
    // gets no second line.
    const Row rows[] = {
        {300, 0, {Algo::Sha256}, {}, "300 files, 300 verified by SHA-256."},
        {1, 0, {Algo::Sha1}, {}, "1 file, 1 verified by SHA-1."},
        {0, 300, {}, "the server offers no checksum", "0 of 300 verified: the server offers no checksum."},
        {2, 1, {Algo::Md5, Algo::Sha256}, "the local file could not be read",
         "2 of 3 verified by SHA-256 and MD5; 1 could not be: the local file could not be read."},
        {0, 0, {}, {}, {}},
    };
    for (const Row& r : rows) {
        transfer::VerifyCounts v;
        // With two verified files and {Md5, Sha256}, file 0 takes MD5 and file 1 takes SHA-256. An
        // empty list does not lead to a modulo by zero, because those rows have no verified files
        // and the loop does not run.
        for (int i = 0; i < r.verified; ++i)
            v.add(r.algos[std::size_t(i) % r.algos.size()], {});
        // Algo::None is what marks a file as not verified; the reason goes with it.
        for (int i = 0; i < r.notVerified; ++i)
            v.add(Algo::None, r.why);
        EXPECT_EQ(transfer::verifiedText(v), r.want);
    }
    // The first two arguments are the failed files and the total. The verified text goes between
    // the completion line and the line about failures.
    EXPECT_EQ(transfer::runEndBox(2, 3, {}, "1 file, 1 verified by SHA-256.").text,
              "Data transfer completed.\n1 file, 1 verified by SHA-256.\n2 of 3 files failed; see the log.");
}

// ---------------------------------------------------------------------------
// The digest thread

TEST(Digest, BytesAddedInAnyPiecesGiveTheKnownChecksums)
{
    // The fixed values tie each algorithm to its published result; the comparison with the large
    // block then only has to show that cutting the data into pieces changes nothing.
    struct Row {
        Algo algo;
        QByteArray abc;  // of "abc"
    };
    const Row rows[] = {
        {Algo::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algo::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Algo::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {Algo::Crc32, "352441c2"},
    };
    // 3 MiB and 17 bytes, 3145745 in all, so the data does not end on a 1 MiB boundary and a
    // partly filled last block has to be counted as well.
    const QByteArray big = randomBytes(3 * 1024 * 1024 + 17);
    for (const Row& r : rows) {
        EXPECT_EQ(transfer::Digest::of(r.algo, "abc"), r.abc);
        transfer::Digest d(r.algo);
        // Pieces of every size around the hand-over's, one byte among them.
        qsizetype at = 0;
        // The running ends are 1, 1024, 1048576, 2097157 and 2097164: the third piece ends exactly
        // at 1 MiB and the fourth alone is larger than that. The comma expression advances `at`
        // only after add has used it.
        for (qsizetype n : {1, 1023, 1024 * 1024 - 1024, 1024 * 1024 + 5, 7})
            d.add(big.constData() + at, std::size_t(n)), at += n;
        // The rest, 3145745 - 2097164 = 1048581 bytes, again more than 1 MiB in a single call.
        d.add(big.constData() + at, std::size_t(big.size() - at));
        EXPECT_EQ(d.finish(), transfer::Digest::of(r.algo, big)) << hashing::name(r.algo).toStdString();
        EXPECT_EQ(d.bytes(), std::uint64_t(big.size()));
    }
    // The loop compares Digest only with itself for the large data; this sets it against Qt's own
    // SHA-256.
    EXPECT_EQ(transfer::Digest::of(Algo::Sha256, big), sha256(big));
    // Without an algorithm, bytes are accepted and finish gives an empty result, so a caller can
    // feed the digest without asking first whether there is one.
    transfer::Digest none(Algo::None);
    none.add("x", 1);
    EXPECT_TRUE(none.finish().isEmpty());
}

TEST(Digest, AFilesFirstBytesAreHashedAsAsked)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/f");
    const QByteArray bytes = randomBytes(5000);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closed before hashing, since ofFile opens the file by its name and would miss bytes still in
    // this object's buffer.
    f.close();
    EXPECT_EQ(transfer::Digest::ofFile(Algo::Sha256, file), sha256(bytes));
    // With a count only that many bytes from the start are hashed, here 1234 of 5000; without one,
    // as above, the whole file.
    EXPECT_EQ(transfer::Digest::ofFile(Algo::Sha256, file, 1234), sha256(bytes.left(1234)));
    EXPECT_TRUE(transfer::Digest::ofFile(Algo::Sha256, file, 6000).isEmpty());  // shorter than asked
    EXPECT_TRUE(transfer::Digest::ofFile(Algo::Sha256, file + QStringLiteral("x")).isEmpty());
}

// ---------------------------------------------------------------------------
// Servers

namespace {

// Holds the session handle that the connections of a test are opened under. Each test closes its
// own connection handle, and TearDown then closes the session. When a connect gives 0 there is no
// connection to ask, so the tests read the failure from hOpen.
class ServerHashes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These defaults are shared by the whole process, so they are set before anything connects
        // and put back in TearDown; otherwise they would reach the tests that follow.
        inet::defaultSettings().timeouts = {10000, 10000, 10000};
        useSshTestHome();
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use hOpen
        // unchecked.
        ASSERT_NE(hOpen, 0u);
    }
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
        inet::defaultSettings().timeouts = {};
    }
    // The server object names its own service, so this one overload covers both FTP servers and
    // sshd. The result is 0 when the connection fails.
    HINTERNET connect(const TestFtpServer& s)
    {
        return InternetConnectA(hOpen, s.host(), s.port(), s.user(), s.password(), s.service(), 0, 0);
    }
    // The scripted servers are of another type and speak SFTP only, so the service is fixed here.
    HINTERNET connect(const ScriptedSshServer& s)
    {
        return InternetConnectA(hOpen, s.host(), s.port(), s.user(), s.password(), INTERNET_SERVICE_SFTP, 0, 0);
    }
    static bool write(const QString& file, const QByteArray& bytes)
    {
        // Opening with WriteOnly empties an existing file. The file is closed when f goes out of
        // scope, so the bytes are on disk by the time the caller goes on.
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    HINTERNET hOpen = 0;
};

}  // namespace

TEST_F(ServerHashes, ProftpdWithModDigestHashesByHashInSha256)
{
    ProftpdServer server;
    // The digest setting is made before start, in time for the server that start brings up.
    server.setDigest(true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray bytes = randomBytes(100000);
    ASSERT_TRUE(server.putFile("/f.bin", bytes));
    // One byte longer than the first file, hence the size 100001 below; the space in the name
    // shows that the whole rest of the line is taken as the path.
    ASSERT_TRUE(server.putFile("/a name.bin", bytes + "2"));
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    EXPECT_EQ(inet::expectedHash(h, true), Algo::Sha256);
    hashing::RemoteHash got = inet::remoteHash(h, "/f.bin", 100000, true);
    EXPECT_EQ(got.algo, Algo::Sha256) << got.why.toStdString();
    EXPECT_EQ(got.hex, sha256(bytes));
    // The command is allowed by the last argument, but the server's own HASH is what gave the
    // answer.
    EXPECT_EQ(got.via, QStringLiteral("HASH"));
    got = inet::remoteHash(h, "/a name.bin", 100001, true);
    EXPECT_EQ(got.hex, sha256(bytes + "2")) << got.why.toStdString();

    // No such file: not verified, and the way stays for the next file.
    got = inet::remoteHash(h, "/gone.bin", 1, true);
    EXPECT_TRUE(got.hex.isEmpty());
    // 550 is FTP's reply for a file that is not available; the server's text becomes the reason.
    EXPECT_TRUE(got.why.startsWith(QStringLiteral("550"))) << got.why.toStdString();
    // The first file again: had the 550 been taken as "this server cannot hash", this would come
    // back empty.
    EXPECT_EQ(inet::remoteHash(h, "/f.bin", 100000, true).hex, sha256(bytes));
    InternetCloseHandle(h);
}

TEST_F(ServerHashes, FtpServersWithoutChecksumsAnswerNotVerifiedAndStayUsable)
{
    // Proftpd is started without setDigest here, unlike in the test above, so neither server has a
    // checksum to offer.
    for (const FtpServerKind kind : {FtpServerKind::Pyftpdlib, FtpServerKind::Proftpd}) {
        auto server = makeTestFtpServer(kind);
        SCOPED_TRACE(server->name().toStdString());
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->putFile("/f.bin", "abc"));
        const HINTERNET h = connect(*server);
        ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
        // Twice, so that the answer is also checked once the connection has already found out that
        // there is nothing to ask.
        for (int i = 0; i < 2; ++i) {
            const hashing::RemoteHash got = inet::remoteHash(h, "/f.bin", 3, true);
            EXPECT_TRUE(got.hex.isEmpty());
            EXPECT_EQ(got.why, QStringLiteral("the server offers no checksum"));
        }
        EXPECT_EQ(inet::expectedHash(h, true), Algo::None);
        // An ordinary request after the refusals: the right size shows that commands and replies
        // on the control connection are still in step.
        EXPECT_EQ(inet::remoteSize(h, "/f.bin"), std::optional<std::uint64_t>(3));
        InternetCloseHandle(h);
    }
}

TEST_F(ServerHashes, SshdWithAShellHashesHostileNamesByCommandWithNoneOfTheirOwn)
{
    SshdServer server;
    // Without this the server keeps to SFTP alone, the case of the next test.
    server.setShell(true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    EXPECT_EQ(inet::expectedHash(h, true), Algo::Sha256);
    // The same connection with commands not allowed: no algorithm is expected, so the shell is the
    // only way to a checksum here.
    EXPECT_EQ(inet::expectedHash(h, false), Algo::None);
    bool first = true;
    for (const QByteArray& name : kHostileNames) {
        const QByteArray bytes = randomBytes(3000) + name;
        ASSERT_TRUE(writeRaw(QFile::encodeName(server.root()) + '/' + name, bytes));
        // The remote path is the file's real path on this machine, as this server is addressed by
        // whole paths. fromWire has to carry the \xe9 byte through QString unchanged, or the last
        // name would not be found.
        const QString remote = inet::fromWire(QFile::encodeName(server.root()) + '/' + name);
        const hashing::RemoteHash got = inet::remoteHash(h, remote, std::uint64_t(bytes.size()), true);
        EXPECT_EQ(got.hex, sha256(bytes)) << name.constData() << ": " << got.why.toStdString();
        EXPECT_EQ(got.via, QStringLiteral("sha256sum"));
        // The first use on the connection is said once.
        EXPECT_EQ(got.note.isEmpty(), !first) << got.note.toStdString();
        // From the second name on the note has to be empty, which the check above turns around
        // with !first.
        first = false;
    }
    // The test does not set the folder in which the server runs the command, so it looks in the
    // three places where a stray x could land: the served folder, the home folder and the file
    // system's root.
    EXPECT_FALSE(QFile::exists(server.root() + QStringLiteral("/x")));
    EXPECT_FALSE(QFile::exists(QDir::homePath() + QStringLiteral("/x")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/x")));

    // The shell's file is not the one SFTP sees (its time changed between
    // the two looks, as another file's would differ): not trusted.
    const QString moving = server.root() + QStringLiteral("/-n");
    // Shared by both threads: the main one clears it and the toucher reads it before each round,
    // so it has to be atomic.
    std::atomic<bool> touching{true};
    std::thread toucher([&] {
        // Steps of 7 whole seconds, so that the change also shows in a time given without
        // fractions. The file's bytes and size stay as they are; the time alone tells the looks
        // apart.
        for (qint64 t = 1000000000; touching; t += 7) {
            // Access time and modification time, in the order utimensat expects them.
            const struct timespec times[2] = {{t, 0}, {t, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(moving).constData(), times, 0);
        }
    });
    hashing::RemoteHash other;
    // Whether a touch falls between the two looks is a matter of chance, hence up to 20 tries,
    // ending at the first that is caught. 3002 is the true size, 3000 random bytes and the two of
    // "-n", so the size gives no reason to refuse.
    for (int i = 0; i < 20 && !other.why.contains(QStringLiteral("another file")); ++i)
        other = inet::remoteHash(h, moving, 3002, true);
    // Cleared before the join, which would otherwise wait for ever. No ASSERT may stand between
    // the thread's start and the join: its early return would destroy a running std::thread, which
    // ends the whole program.
    touching = false;
    toucher.join();
    EXPECT_TRUE(other.hex.isEmpty());
    EXPECT_TRUE(other.why.contains(QStringLiteral("another file"))) << other.why.toStdString();
    // Not asked at all when the user turned the command off.
    EXPECT_EQ(inet::remoteHash(h, server.root() + QStringLiteral("/-n"), 3002, false).why,
              QStringLiteral("the server offers no checksum"));
    InternetCloseHandle(h);
    removeRaw(QFile::encodeName(server.root()));
}

TEST_F(ServerHashes, SshdWithInternalSftpOnlyLeavesFilesNotVerified)
{
    SshdServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.putFile("/f.bin", "abc"));
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    // Only the missing checksum is checked for the first request; the wording of the reason is
    // checked on the second, when the connection already knows.
    hashing::RemoteHash got = inet::remoteHash(h, "/f.bin", 3, true);
    EXPECT_TRUE(got.hex.isEmpty());
    EXPECT_EQ(inet::expectedHash(h, true), Algo::None);
    got = inet::remoteHash(h, "/f.bin", 3, true);  // not asked again
    EXPECT_EQ(got.why, QStringLiteral("the server offers no checksum"));
    // The SFTP session itself is untouched.
    EXPECT_EQ(inet::remoteSize(h, "/f.bin"), std::optional<std::uint64_t>(3));
    InternetCloseHandle(h);
}

TEST_F(ServerHashes, RcloneRunsSha1sumWithoutAShell)
{
    ScriptedSshServer server("rclone");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // rclone's own unescaping takes a backslash in a name as an escape too,
    // and it lists a folder once: the files are there before it is asked.
    QList<QByteArray> names = kHostileNames;
    // Works on a copy, so kHostileNames stays whole for the other tests and for removeRaw at the
    // end.
    names.removeIf([](const QByteArray& n) { return n.contains('\\'); });
    for (const QByteArray& name : names)
        ASSERT_TRUE(writeRaw(QFile::encodeName(server.root()) + '/' + name, randomBytes(2000) + name));
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    for (const QByteArray& name : names) {
        // Read back from disk because the random bytes were not kept when the files were written.
        const QByteArray bytes = readRaw(QFile::encodeName(server.root()) + '/' + name);
        // Paths start at the served folder here, "/" and the name, where the sshd test needs the
        // full path on this machine.
        const hashing::RemoteHash got = inet::remoteHash(h, inet::fromWire("/" + name), std::uint64_t(bytes.size()), true);
        EXPECT_EQ(got.algo, Algo::Sha1) << name.constData() << ": " << got.why.toStdString();
        EXPECT_EQ(got.hex, QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()) << name.constData();
    }
    EXPECT_EQ(inet::expectedHash(h, true), Algo::Sha1);
    InternetCloseHandle(h);
    removeRaw(QFile::encodeName(server.root()));
}

TEST_F(ServerHashes, CheckFileIsAskedWhereTheServerOffersIt)
{
    ScriptedSshServer server("checkfile");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray bytes = randomBytes(70000);
    ASSERT_TRUE(server.putFile("/f.bin", bytes));
    // The same bytes as /f.bin, so a different answer can only come from the server and not from
    // the file.
    ASSERT_TRUE(server.putFile("/lie.bin", bytes));
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    // Asked with commands not allowed, and so are the requests below: check-file belongs to the
    // SFTP session and does not depend on that choice.
    EXPECT_EQ(inet::expectedHash(h, false), Algo::Sha256);  // no command needed
    hashing::RemoteHash got = inet::remoteHash(h, "/f.bin", 70000, false);
    EXPECT_EQ(got.hex, sha256(bytes)) << got.why.toStdString();
    EXPECT_EQ(got.via, QStringLiteral("check-file"));
    got = inet::remoteHash(h, "/lie.bin", 70000, false);
    EXPECT_EQ(got.algo, Algo::Sha256);
    // remoteHash passes on what the server said and does not judge it. Comparing with the local
    // bytes is left to the caller, as the queue does in the runs further down.
    EXPECT_NE(got.hex, sha256(bytes));
    // One request carries the whole list, with SHA-256 first as the preferred algorithm.
    EXPECT_TRUE(server.log().contains(QStringLiteral("check-file-name /f.bin sha256,sha1,md5,crc32")))
        << server.log().toStdString();
    InternetCloseHandle(h);
}

// ---------------------------------------------------------------------------
// Runs of the queue against servers that hash

namespace {

// Drives a real queue from the test's own thread. A test fills `state` for its server, then run()
// adds files and turns the event loop until runEnded has set `ended`; the slots meanwhile gather
// the log, and `dialogs` keeps what the boxes said. Each run clears these first, so counts and
// texts belong to the last run alone.
class VerifiedRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.isValid());
        inet::defaultSettings().timeouts = {10000, 10000, 10000};
        useSshTestHome();
        // Only the text of each line is kept, so the tests can compare and count whole lines.
        QObject::connect(&service, &TransferService::logged, &service, [this](const TransferService::LogLines& lines) {
            for (const auto& l : lines)
                logLines << l.first;
        });
        QObject::connect(&service, &TransferService::runEnded, &service, [this](bool, bool) { ended = true; });
    }
    void TearDown() override
    {
        // logLines and ended are declared after service and so are destroyed before it. Shutting
        // down here stops the work while the slots still have them to write to.
        service.shutdown(5000);
        inet::defaultSettings().timeouts = {};
    }
    // For the scripted servers; the tests with proftpd and sshd fill the same state through
    // useServer.
    void use(const ScriptedSshServer& s)
    {
        ConnectionState& c = state;
        c.ServerName = s.host();
        c.ServerPort = s.port();
        c.UserName = s.user();
        c.Password = s.password();
        // Binary, because a text transfer may change line ends, and the checksums of the two sides
        // would then differ.
        c.TransferType = FTP_TRANSFER_TYPE_BINARY;
        c.Service = INTERNET_SERVICE_SFTP;
    }
    bool run(std::vector<QueuedFile> files)
    {
        // Reset before add, which is what starts the run: reset any later, it could wipe out the
        // end of a short run and leave the loop waiting for its deadline.
        ended = false;
        dialogs.clear();
        logLines.clear();
        service.add(std::move(files));
        const QDeadlineTimer deadline(60000);
        // The service's signals are delivered by this thread's event loop, so it has to turn here;
        // merely sleeping would leave `ended` false. After 60 seconds the loop gives up and run
        // returns false.
        while (!ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return ended;
    }
    QueuedFile file(bool upload, const QString& name, const QString& remote, qint64 size)
    {
        QueuedFile f;
        f.upload = upload;
        f.name = name;
        // The local file has the same name in the scratch folder, so a test can find the result by
        // name.
        f.local = local.filePath(name);
        f.remote = remote;
        f.size = size;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        return f;
    }
    // One file down and one up; what the end box said.
    QString downAndUp(const QString& remoteFolder, const QString& serverFolder)
    {
        // 614403 and 307207 bytes, neither a whole number of KiB, so the last block of each
        // transfer is a partial one.
        const QByteArray down = randomBytes(600 * 1024 + 3), up = randomBytes(300 * 1024 + 7);
        // The two folder arguments are one place seen from two sides: serverFolder on this
        // machine's disk, where the file is laid down, and remoteFolder as the client has to name
        // it.
        EXPECT_TRUE(write(serverFolder + QStringLiteral("/down.bin"), down));
        EXPECT_TRUE(write(local.filePath(QStringLiteral("up.bin")), up));
        EXPECT_TRUE(run({file(false, "down.bin", remoteFolder + "/down.bin", down.size()),
                         file(true, "up.bin", remoteFolder + "/up.bin", up.size())}));
        // The download is compared byte by byte here; for the upload, the verified count in the
        // box is what the callers check.
        QFile got(local.filePath(QStringLiteral("down.bin")));
        EXPECT_TRUE(got.open(QIODevice::ReadOnly) && got.readAll() == down);
        // All boxes are joined, so an unexpected second box makes the callers' comparison fail
        // instead of going unseen.
        return dialogs.texts().join(QStringLiteral(" | "));
    }
    static bool write(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QTemporaryDir local;
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
    // Of the session the queue belongs to; each file verified.
    ConnectionState state;
    // One transfer at a time keeps a run to one file after the other. The service refers to
    // `state`, which therefore has to be declared before it.
    TransferService service{state, {.transfersAtOnce = 1, .verify = true}};
    // The verification choices from the next run.
    void verifyWith(bool on, bool byCommand)
    {
        // Starts from the present settings, so that transfersAtOnce stays 1 and only the two
        // choices change.
        TransferService::Settings s = service.settings();
        s.verify = on;
        s.verifyByCommand = byCommand;
        service.setSettings(s);
    }
    QStringList logLines;
    bool ended = false;
};

}  // namespace

TEST_F(VerifiedRuns, ProftpdChecksEachFileBySha256)
{
    ProftpdServer server;
    server.setDigest(true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server, state);
    // The same folder under two names: "/upload" for the client and writableLocal() on disk.
    EXPECT_EQ(downAndUp(QStringLiteral("/upload"), server.writableLocal()),
              QStringLiteral("Data transfer completed.\n2 files, 2 verified by SHA-256."));
    // One line for each file, the download and the upload; the box alone would not show that both
    // were logged.
    EXPECT_EQ(logLines.count(QStringLiteral(" > Verified: SHA-256.")), 2) << logLines.join('\n').toStdString();
}

// A download continued from its .part: the bytes already there are hashed
// first, so the whole file is what is checked.
TEST_F(VerifiedRuns, AResumedDownloadIsCheckedWhole)
{
    ProftpdServer server;
    server.setDigest(true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server, state);
    const QByteArray bytes = randomBytes(400 * 1024);
    // The .part is opened with the same size and time as the server's file, so it counts as a
    // piece of that file and can be continued.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    ASSERT_TRUE(server.putFile("/upload/big.bin", bytes, when));
    // The second pass differs only in the bytes already in the .part. Its length is right and the
    // finished file has the right size, so the checksum is what finds it out.
    for (const bool sameStart : {true, false}) {
        SCOPED_TRACE(sameStart ? "the .part holds the file's start" : "the .part holds other bytes");
        transfer::PartFile part(local.filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(part.open(0, std::uint64_t(bytes.size()), when));
        const QByteArray start = sameStart ? bytes.left(150 * 1024) : randomBytes(150 * 1024);
        ASSERT_EQ(part.device().write(start), start.size());
        // Leaves the .part on disk, as an interrupted download would, for the run to find.
        part.keep();
        // Set before the run, since the question comes up while run() is turning the event loop.
        overwrite.answer(OverwriteQuestion::Answer::Resume);
        ASSERT_TRUE(run({file(false, "big.bin", "/upload/big.bin", bytes.size())}));
        // 150 * 1024 = 153600 bytes are there already, of 400 * 1024 = 409600.
        EXPECT_TRUE(logLines.contains(QStringLiteral(" > Resuming at byte 153600 of 409600.")))
            << logLines.join('\n').toStdString();
        if (sameStart) {
            EXPECT_EQ(dialogs.texts().last(), QStringLiteral("Data transfer completed.\n1 file, 1 verified by SHA-256."));
            QFile got(local.filePath(QStringLiteral("big.bin")));
            EXPECT_TRUE(got.open(QIODevice::ReadOnly) && got.readAll() == bytes);
            // The finished file has to go, or the second pass would start with a target already in
            // place and the check that no big.bin appears could not hold.
            QFile::remove(local.filePath(QStringLiteral("big.bin")));
        } else {
            EXPECT_EQ(service.failures().size(), 1u);
            // The joined file is wrong, so it must not appear under its final name.
            EXPECT_FALSE(QFile::exists(local.filePath(QStringLiteral("big.bin"))));
        }
    }
}

TEST_F(VerifiedRuns, SshdWithAShellChecksByCommandAndSaysSoOnce)
{
    SshdServer server;
    server.setShell(true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server, state);
    // The same folder for both arguments, because this sshd is addressed by real paths.
    EXPECT_EQ(downAndUp(server.root(), server.root()),
              QStringLiteral("Data transfer completed.\n2 files, 2 verified by SHA-256."));
    // Two files were checked in this run, but the notice belongs to the connection and so comes
    // once.
    EXPECT_EQ(logLines.count(QStringLiteral(" > Checksums by a command on the server: sha256sum.")), 1)
        << logLines.join('\n').toStdString();

    // Turned off, the command is not run and nothing is verified.
    verifyWith(true, false);
    EXPECT_EQ(downAndUp(server.root(), server.root()),
              QStringLiteral("Data transfer completed.\n0 of 2 verified: the server offers no checksum."));
    // With verifying off the box has no second line at all, unlike "0 of 2 verified" above, where
    // it was asked for and could not be done.
    verifyWith(false, true);
    EXPECT_EQ(downAndUp(server.root(), server.root()), QStringLiteral("Data transfer completed."));
}

TEST_F(VerifiedRuns, SshdWithInternalSftpOnlyMovesFilesUnverified)
{
    SshdServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server, state);
    // A missing checksum is not a failure: both files are moved and the run completes, and the box
    // gives the reason.
    EXPECT_EQ(downAndUp(QStringLiteral("/upload"), server.writableLocal()),
              QStringLiteral("Data transfer completed.\n0 of 2 verified: the server offers no checksum."));
}

TEST_F(VerifiedRuns, RcloneChecksBySha1)
{
    ScriptedSshServer server("rclone");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    use(server);
    // An empty remote folder gives "/down.bin" and "/up.bin", the top of what rclone serves.
    EXPECT_EQ(downAndUp(QString(), server.root()),
              QStringLiteral("Data transfer completed.\n2 files, 2 verified by SHA-1."));
}

// check-file answering with another file's checksum: the download is not
// committed and the reason names both checksums.
TEST_F(VerifiedRuns, CheckFileFindsADownloadThatIsNotTheServersFile)
{
    ScriptedSshServer server("checkfile");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    use(server);
    const QByteArray bytes = randomBytes(100 * 1024);
    ASSERT_TRUE(server.putFile("/lie.bin", bytes));
    // The same bytes as lie.bin, so the one download fails and the other passes only because of
    // what the server answers for each path.
    ASSERT_TRUE(server.putFile("/true.bin", bytes));
    ASSERT_TRUE(run({file(false, "lie.bin", "/lie.bin", bytes.size()), file(false, "true.bin", "/true.bin", bytes.size())}));
    // For lie.bin the scripted server gives the checksum of the bytes with an "x" added. %1 is the
    // server's value and %2 that of the bytes received; in the other order the message would
    // accuse the wrong side.
    const QString mismatch = QStringLiteral("The file's SHA-256 on the server (%1) is not what arrived (%2).")
                                 .arg(QString::fromLatin1(sha256(bytes + "x")), QString::fromLatin1(sha256(bytes)));
    EXPECT_TRUE(dialogs.texts().contains(mismatch)) << dialogs.texts().join(" | ").toStdString();
    // The refused file is missing from the verified count and appears only among the failures: one
    // verified, one of two failed.
    EXPECT_EQ(dialogs.texts().last(),
              QStringLiteral("Data transfer completed.\n1 file, 1 verified by SHA-256.\n1 of 2 files failed; see the log."));
    ASSERT_EQ(service.failures().size(), 1u);
    EXPECT_EQ(service.failures().front().reason, mismatch);
    EXPECT_FALSE(QFile::exists(local.filePath(QStringLiteral("lie.bin"))));
    // A new PartFile for the same target, not the one the run used: the reason has to have been
    // kept on disk beside the unfinished file.
    EXPECT_EQ(transfer::PartFile(local.filePath(QStringLiteral("lie.bin"))).failedReason(),
              transfer::PartFile::kChecksumFailed);
    EXPECT_TRUE(QFile::exists(local.filePath(QStringLiteral("true.bin"))));
}

// Tools > "Verify transfers": on by default, turned off (and the command
// with it) by the user, and kept for the next window.
TEST(VerifyMenu, BothChoicesStartOnAndAreKept)
{
    usersettings::clear();  // the program's own defaults
    {
        // The inner block ends this window before the next one is built, so the second can know
        // the choices only from what was kept.
        frmmain window;
        QAction* verify = window.findChild<QAction*>(QStringLiteral("zVerify"));
        QAction* byCommand = window.findChild<QAction*>(QStringLiteral("zVerifyByCommand"));
        ASSERT_NE(verify, nullptr);
        ASSERT_NE(byCommand, nullptr);
        EXPECT_TRUE(verify->isChecked());
        EXPECT_TRUE(byCommand->isChecked());
        EXPECT_TRUE(window.transfers().settings().verify);
        EXPECT_EQ(byCommand->text(), QStringLiteral("also by a command on SSH servers"));
        // trigger acts like a click and switches the tick. Only the command goes off; verifying
        // itself stays on.
        byCommand->trigger();
        EXPECT_TRUE(window.transfers().settings().verify);
        EXPECT_FALSE(window.transfers().settings().verifyByCommand);
        verify->trigger();
        EXPECT_FALSE(window.transfers().settings().verify);
        // The second choice means nothing without the first, so it cannot be clicked while
        // verifying is off.
        EXPECT_FALSE(byCommand->isEnabled());
    }
    frmmain again;
    EXPECT_FALSE(again.findChild<QAction*>(QStringLiteral("zVerify"))->isChecked());
    EXPECT_FALSE(again.transfers().settings().verify);
    // Still off although its entry was greyed out: disabling the entry does not change the choice
    // that was made.
    EXPECT_FALSE(again.transfers().settings().verifyByCommand);
}

// ---------------------------------------------------------------------------
// Compare by checksum

TEST(CompareByChecksum, FilesOfTheSameSizeAreDecidedByContentWhenAsked)
{
    // Built by hand, so no server is needed: three files of 10 bytes on both sides and one whose
    // sizes differ, 10 here and 12 there.
    compare::SyncListings l;
    for (const char* name : {"differs", "alike", "unknown", "longer"})
        l.local[""].push_back({QString::fromLatin1(name), false, 10, QDateTime::currentDateTimeUtc(), false});
    for (const char* name : {"differs", "alike", "unknown"})
        l.remote[""].push_back({QString::fromLatin1(name), QString::fromLatin1(name), false, 10, {}, false});
    l.remote[""].push_back({QStringLiteral("longer"), QStringLiteral("longer"), false, 12, {}, false});
    QStringList asked;
    // Stands in for the server and notes each path it is asked about. An empty optional means that
    // the content could not be compared, which is neither alike nor different.
    l.sameContent = [&asked](const QString& path) -> std::optional<bool> {
        asked << path;
        if (path == QLatin1String("differs"))
            return false;
        if (path == QLatin1String("alike"))
            return true;
        return std::nullopt;
    };
    compare::SyncOptions o;  // both ways of differing count; upload
    // Writes each action as its path, with " by content" added where the checksum and not the size
    // decided, so one list comparison checks both.
    const auto replaced = [](const compare::SyncPlan& p) {
        QStringList out;
        for (const compare::SyncAction& a : p.actions)
            out << a.path + (a.byContent ? QStringLiteral(" by content") : QString());
        return out;
    };
    compare::SyncPlan plan = compare::planSync(l, o);
    EXPECT_TRUE(asked.isEmpty());  // off by default: the server is not asked
    EXPECT_EQ(replaced(plan), QStringList{QStringLiteral("longer")});

    o.byChecksum = true;
    plan = compare::planSync(l, o);
    // Asked in the order of the listing, once for each file of equal size.
    EXPECT_EQ(asked, QStringList({"differs", "alike", "unknown"}));  // not the file of another size
    // "unknown" is neither replaced nor counted as alike below: without an answer the plan stays
    // as it was without checksums.
    EXPECT_EQ(replaced(plan), QStringList({"differs by content", "longer"}));
    EXPECT_EQ(plan.alikeByContent, 1);
}

TEST_F(ServerHashes, ContentIsComparedOverFtpAndSftp)
{
    ProftpdServer ftp;
    ftp.setDigest(true);
    SshdServer sftp;
    sftp.setShell(true);
    QTemporaryDir local;
    const QByteArray bytes = randomBytes(50000);
    QByteArray other = bytes;
    // One flipped bit in the middle: same size, and below also the same time on the server, so
    // only the content tells the two files apart.
    other[25000] = char(other[25000] ^ 1);
    for (TestFtpServer* server : std::initializer_list<TestFtpServer*>{&ftp, &sftp}) {
        SCOPED_TRACE(server->name().toStdString());
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        ASSERT_TRUE(server->putFile("/upload/alike.bin", bytes, when));
        ASSERT_TRUE(server->putFile("/upload/differs.bin", other, when));
        ASSERT_TRUE(write(local.filePath("alike.bin"), bytes));
        // The local copy holds the original bytes while the server has the altered ones.
        ASSERT_TRUE(write(local.filePath("differs.bin"), bytes));
        const HINTERNET h = connect(*server);
        ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
        // The sftp server needs the real path of its folder on this machine; over FTP the path
        // starts at the server's own top.
        const QString remoteTop = server == &sftp ? sftp.root() + QStringLiteral("/upload") : QStringLiteral("/upload");
        // The checker works through h, so it may be called only until the handle is closed below.
        const auto same = compare::contentChecker(h, local.path(), remoteTop, true);
        EXPECT_EQ(same(QStringLiteral("alike.bin")), std::optional<bool>(true));
        EXPECT_EQ(same(QStringLiteral("differs.bin")), std::optional<bool>(false));
        // On neither side, so there is nothing to compare: the answer has to be "not known" and
        // not "different", which would have the file replaced.
        EXPECT_EQ(same(QStringLiteral("gone.bin")), std::nullopt);
        InternetCloseHandle(h);
    }
}

TEST(CompareByChecksum, TheOptionStartsOffAndThePreviewSaysWhatContentDecided)
{
    frmSyncOptions options(compare::SyncOptions{}, QStringLiteral("/l"), QStringLiteral("/r"));
    ASSERT_NE(options.chkChecksum, nullptr);
    EXPECT_EQ(options.chkChecksum->text(), QStringLiteral("Compare by checksum"));
    EXPECT_FALSE(options.chkChecksum->isChecked());
    options.chkChecksum->setChecked(true);
    // options() reads the box as it stands now, not the value the window was opened with.
    EXPECT_TRUE(options.options().byChecksum);

    // A plan made by hand: the preview only shows what the plan holds, so neither listings nor a
    // server are needed.
    compare::SyncPlan plan;
    compare::SyncAction a;
    a.kind = compare::SyncAction::Kind::Replace;
    a.path = QStringLiteral("differs.bin");
    a.byContent = true;
    plan.actions.push_back(a);
    plan.alikeByContent = 2;
    frmSyncPreview preview(plan, options.options());
    // Checked fatally, because topLevelItem(0) is null in an empty tree and is dereferenced next.
    ASSERT_EQ(preview.Preview1->topLevelItemCount(), 1);
    EXPECT_TRUE(preview.Preview1->topLevelItem(0)->text(0).endsWith(QStringLiteral(" (by content)")))
        << preview.Preview1->topLevelItem(0)->text(0).toStdString();
    ASSERT_NE(preview.lblLeftOut, nullptr);
    // The two alike files have no action of their own; the count in the plan is all that the
    // preview has to tell of them.
    EXPECT_TRUE(preview.lblLeftOut->text().contains(
        QStringLiteral("Alike by content: 2 files of the same size on both sides, left alone.")));
}
