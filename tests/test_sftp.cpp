// SFTP: the SSH side (host keys, log-ins, stopping) and the faults real
// servers do not show on demand, against OpenSSH's sshd and scripted
// asyncssh servers. The operations themselves have their SFTP rows in the
// engine's tests beside FTP's.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <unistd.h>
#include <gtest/gtest.h>

#include "connection/connectionsettings.h"
#include "connection/ftpengine.h"
#include "connection/reconnect.h"
#include "connection/state.h"
#include "connection/hostkeys.h"
#include "connection/sftp.h"
#include "connection/wiretext.h"
#include "connection/wininet.h"
#include "support/sshservers.h"
#include "transfer/walk.h"
#include "support/uihelpers.h"

namespace {

// Random content makes a lost, repeated or misplaced block show up in a comparison, which a
// constant fill would hide. The buffer may start uninitialized because the loop writes each byte;
// n = 0 gives an empty array.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->generate() & 0xff);
    return b;
}

// Reads a remote file from `offset` to its end. It returns what arrived even when the transfer
// fails, so the caller must look at *ok: that is true only if the open, the reads and the close
// all succeeded.
QByteArray download(HINTERNET hConn, const QString& path, bool* ok, std::uint64_t offset = 0)
{
    *ok = false;
    const HINTERNET f = inet::openFileAt(hConn, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, {offset, false});
    if (!f)
        return {};
    QByteArray out;
    char buf[1024];
    std::uint32_t n = 0;
    // Remembers whether the last read succeeded, because a loop that ends can mean either the end
    // of the file (true with n = 0) or a failure (false). The close is called first in the
    // expression after the loop, so the handle is closed in both cases.
    bool good = true;
    while ((good = InternetReadFile(f, buf, sizeof buf, &n)) && n > 0)
        out.append(buf, n);
    *ok = InternetCloseHandle(f) && good;
    return out;
}

// A file of the engine's settings put back after each test.
class SshTest : public ::testing::Test {
protected:
    // The time limits are set on the defaults before the handle is opened, and the SSH files are
    // pointed at the common test home, whatever the test before left behind.
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        useSshTestHome();
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        ASSERT_NE(hOpen, 0u);
    }
    // The home is put back here, while the fixture still exists. OwnHome points the engine at a
    // temporary folder that is deleted with the fixture object, and nothing may refer to that
    // folder afterwards.
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
        inet::defaultSettings().timeouts = {};
        useSshTestHome();
    }
    HINTERNET hOpen = 0;
};

// ---------------------------------------------------------------------------
// known_hosts

TEST(HostKeys, LookupFollowsOpenSshsRules)
{
    // A key blob in SSH's wire form: a four-byte length of 11, the type name, a four-byte length
    // of 32, then the key. The explicit 19 (4 + 11 + 4) is needed because the literal begins with
    // NUL bytes and would otherwise be taken as empty.
    const QByteArray key = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + QByteArray(32, 'k');
    const QByteArray other = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + QByteArray(32, 'o');
    const QByteArray rsa = QByteArray("\0\0\0\x07ssh-rsa\0\0\0\x01\x01", 16);
    const QByteArray k64 = key.toBase64(), o64 = other.toBase64(), r64 = rsa.toBase64();
    // Twenty bytes, the size of a SHA-1 digest, which is what OpenSSH uses for the salt of a
    // hashed host name.
    const QByteArray salt = "0123456789abcdefghij";
    // Builds the hashed form of a host field: the marker |1|, the salt, and the HMAC-SHA1 of the
    // name with the salt as its key, both in base64. For a port other than 22 the text to hash is
    // the bracketed form, "[example.org]:2222", not the bare name.
    const auto hashed = [&](const QByteArray& name) {
        return "|1|" + salt.toBase64() + "|"
               + QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
    };
    using inet::hostkeys::Match;
    // Every row looks up the same host, key type and key; only the file's text and the port
    // differ. "Changed" needs a key of the same type kept for the host, so a file with nothing but
    // an RSA key gives Unknown, and a matching key later in the file outweighs a different one
    // before it.
    const struct {
        const char* what;
        QByteArray file;
        quint16 port;
        Match want;
    } rows[] = {
        {"plain name at 22", "example.org ssh-ed25519 " + k64, 22, Match::Known},
        {"plain name, other port", "example.org ssh-ed25519 " + k64, 2222, Match::Unknown},
        {"bracketed port", "[example.org]:2222 ssh-ed25519 " + k64, 2222, Match::Known},
        {"bracketed port, other port", "[example.org]:2222 ssh-ed25519 " + k64, 2223, Match::Unknown},
        {"hashed at 22", hashed("example.org") + " ssh-ed25519 " + k64, 22, Match::Known},
        {"hashed with port", hashed("[example.org]:2222") + " ssh-ed25519 " + k64, 2222, Match::Known},
        {"hashed other host", hashed("example.com") + " ssh-ed25519 " + k64, 22, Match::Unknown},
        {"list and wildcard", "foo,*.org ssh-ed25519 " + k64, 22, Match::Known},
        {"negation wins", "*.org,!example.org ssh-ed25519 " + k64, 22, Match::Unknown},
        {"upper case host", "EXAMPLE.ORG ssh-ed25519 " + k64, 22, Match::Known},
        {"another key of the type", "example.org ssh-ed25519 " + o64, 22, Match::Changed},
        {"only another type kept", "example.org ssh-rsa " + r64, 22, Match::Unknown},
        {"changed, then the key", "example.org ssh-ed25519 " + o64 + "\nexample.org ssh-ed25519 " + k64, 22,
         Match::Known},
        // A revocation wins wherever it stands, over the key kept and over another one.
        {"revoked", "@revoked * ssh-ed25519 " + k64 + "\nexample.org ssh-ed25519 " + k64, 22, Match::Revoked},
        {"revoked after the key", "example.org ssh-ed25519 " + k64 + "\n@revoked example.org ssh-ed25519 " + k64, 22,
         Match::Revoked},
        {"revoked, another key kept", "example.org ssh-ed25519 " + o64 + "\n@revoked * ssh-ed25519 " + k64, 22,
         Match::Revoked},
        {"revoked for another host", "@revoked example.com ssh-ed25519 " + k64 + "\nexample.org ssh-ed25519 " + k64,
         22, Match::Known},
        {"another key revoked", "@revoked * ssh-ed25519 " + o64 + "\nexample.org ssh-ed25519 " + k64, 22, Match::Known},
        {"certificate authority skipped", "@cert-authority example.org ssh-ed25519 " + k64, 22, Match::Unknown},
        {"comment and blank lines", "# example.org ssh-ed25519 " + k64 + "\n\n", 22, Match::Unknown},
        {"a broken line", "example.org", 22, Match::Unknown},
    };
    for (const auto& r : rows) {
        const auto got = inet::hostkeys::lookup(r.file, "example.org", r.port, "ssh-ed25519", key);
        // Compared as int so that a failure prints the numbers of the two enum values beside the
        // row's name.
        EXPECT_EQ(int(got.match), int(r.want)) << r.what;
        // A changed key's question always has the key kept before to show.
        if (r.want == Match::Changed)
            EXPECT_EQ(got.keptFingerprint, inet::hostkeys::fingerprint(other)) << r.what;
    }
}

// Uses ssh-keygen as the reference, on a key made for this test, so the expected text does not
// come from the code under test.
TEST(HostKeys, FingerprintIsOpenSshsForm)
{
    // ssh-keygen -lf prints the same text for the key file.
    const QString dir = QDir::tempPath() + "/zephtra-fp-" + QString::number(QRandomGenerator::global()->generate());
    QDir().mkpath(dir);
    ASSERT_TRUE(makeKeyFile(dir + "/k"));
    QProcess p;
    p.start("ssh-keygen", {"-l", "-E", "sha256", "-f", dir + "/k.pub"});
    ASSERT_TRUE(p.waitForFinished(10000));
    // The output is "<bits> SHA256:<digest> <comment> (<type>)", so the second field is the
    // fingerprint with its prefix.
    const QString printed = QString::fromLatin1(p.readAllStandardOutput()).split(' ').value(1);
    // A public key line is "<type> <base64> <comment>"; its second field decodes to the blob that
    // a server sends as its host key.
    const QByteArray blob = QByteArray::fromBase64(publicKeyLine(dir + "/k").split(' ').value(1));
    EXPECT_EQ(inet::hostkeys::fingerprint(blob), printed);
    EXPECT_EQ(inet::hostkeys::typeOf(blob), "ssh-ed25519");
    QDir(dir).removeRecursively();
}

// ---------------------------------------------------------------------------
// Host keys against sshd

// A home of the test's own, with the test home's key and the known_hosts
// text given; the engine uses it until the test ends.
class OwnHome : public SshTest {
protected:
    // May be called several times in a test, and each call replaces known_hosts. The program's own
    // file, "trusted", is not touched, so keys put there stay until a test removes them.
    void useHome(const QByteArray& knownHosts)
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(".ssh");
        // QFile::copy refuses to overwrite, so without this the second call in a test would fail.
        QFile::remove(home.path() + "/.ssh/id_ed25519");
        ASSERT_TRUE(QFile::copy(sshTestHome() + "/.ssh/id_ed25519", home.path() + "/.ssh/id_ed25519"));
        QFile f(home.path() + "/.ssh/known_hosts");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(knownHosts);
        // Closing writes out the buffered text before the engine is told to use the folder.
        f.close();
        inet::setSshFiles({home.path(), home.path() + "/trusted"});
    }
    // Connects with the server's own user and password, so that in these tests the outcome turns
    // on the host key or on the `login` given. The outcome is filled through `o`, also when the
    // result is 0.
    HINTERNET connect(const TestFtpServer& s, inet::SshOutcome& o, const inet::SshLogin& login = {})
    {
        return inet::connectSftp(hOpen, s.host(), s.port(), s.user(), s.password(), login, &o);
    }
    QTemporaryDir home;
};

// Runs through the places a known key can stand: a bracketed and a hashed line in known_hosts,
// then the program's own file with known_hosts empty. None of the connects passes an accepted key,
// so each rests on the file alone.
TEST_F(OwnHome, KnownHostKeysConnectWithoutAQuestion)
{
    SshdServer& server = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
    const QByteArray blob = server.hostKeyBlob();
    // The test server does not listen on port 22, so the field carries the port, and the hashed
    // row below has to hash that whole field.
    const QByteArray field = inet::hostkeys::hostField("127.0.0.1", server.port());
    const QByteArray salt = randomBytes(20);
    const QByteArray hashed =
        "|1|" + salt.toBase64() + "|" + QMessageAuthenticationCode::hash(field, salt, QCryptographicHash::Sha1).toBase64();
    const struct {
        const char* what;
        QByteArray line;
    } rows[] = {
        {"[host]:port", field + " ssh-ed25519 " + blob.toBase64() + "\n"},
        {"hashed", hashed + " ssh-ed25519 " + blob.toBase64() + "\n"},
    };
    for (const auto& r : rows) {
        useHome(r.line);
        inet::SshOutcome o;
        const HINTERNET h = connect(server, o);
        EXPECT_NE(h, 0u) << r.what << ": " << inet::lastFailure(hOpen).text.toStdString();
        EXPECT_EQ(int(o.failure), int(inet::SshOutcome::Failure::None)) << r.what;
        EXPECT_EQ(o.fingerprint, inet::hostkeys::fingerprint(blob)) << r.what;
        // The outcome can be had again from the open handle, so code that has only the handle can
        // still show which key was accepted.
        EXPECT_EQ(inet::sshOutcomeOf(h).fingerprint, o.fingerprint) << r.what;
        InternetCloseHandle(h);
    }
    // Kept in the program's own file instead.
    useHome("");
    // Comes after useHome, since that sets which file the key is written to. Done earlier, it
    // would go to the file of the home used before.
    ASSERT_TRUE(inet::trustHostKey("127.0.0.1", server.port(), blob));
    inet::SshOutcome o;
    const HINTERNET h = connect(server, o);
    EXPECT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    InternetCloseHandle(h);
}

// First checks that a key which is not known, or differs from the kept one, ends the connect with
// everything needed to ask the user. Then it plays the answer: the same connect with the
// fingerprint accepted, and a stricter login that takes one named key and no other.
TEST_F(OwnHome, UnknownOrChangedKeyEndsTheConnectBeforeTheLogIn)
{
    SshdServer server;  // of its own, so its log holds these connects alone
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray blob = server.hostKeyBlob();
    const QString fp = inet::hostkeys::fingerprint(blob);
    const QByteArray other = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + QByteArray(32, 'o');
    const QByteArray field = inet::hostkeys::hostField("127.0.0.1", server.port());
    using F = inet::SshOutcome::Failure;
    // In the "changed" row a different key of the same type is kept for this host and port, so the
    // outcome must also carry that key's fingerprint to show beside the new one.
    const struct {
        const char* what;
        QByteArray known;
        F want;
        QString kept;
    } rows[] = {
        {"unknown", "", F::UnknownKey, {}},
        {"changed", field + " ssh-ed25519 " + other.toBase64() + "\n", F::ChangedKey, inet::hostkeys::fingerprint(other)},
    };
    for (const auto& r : rows) {
        useHome(r.known);
        inet::SshOutcome o;
        EXPECT_EQ(connect(server, o), 0u) << r.what;
        EXPECT_EQ(int(o.failure), int(r.want)) << r.what;
        EXPECT_EQ(o.keyType, "ssh-ed25519") << r.what;
        EXPECT_EQ(o.fingerprint, fp) << r.what;
        EXPECT_TRUE(o.fingerprint.startsWith("SHA256:")) << r.what;
        EXPECT_EQ(o.keptFingerprint, r.kept) << r.what;
        // The blob is handed back because that, not the fingerprint, is what trustHostKey takes to
        // keep the key.
        EXPECT_EQ(o.keyBlob, blob) << r.what;
        EXPECT_TRUE(inet::lastFailure(hOpen).text.contains(fp)) << inet::lastFailure(hOpen).text.toStdString();
    }
    QThread::msleep(200);  // sshd writes its log as the connection ends
    EXPECT_FALSE(server.log().contains("userauth-request")) << "something was authenticated";
    // Shows that the log was being written and read. Without this check an empty log would also
    // pass the one above, which looks for something absent.
    EXPECT_TRUE(server.log().contains("Connection from 127.0.0.1")) << server.log().toStdString();

    // The answer: accepted for this connect; a transfer connection takes
    // that key alone.
    inet::SshOutcome o;
    inet::SshLogin accepted;
    // known_hosts still holds the other key from the "changed" row, so this connect shows that an
    // accepted fingerprint outweighs a kept key that differs.
    accepted.acceptedKey = fp;
    HINTERNET h = connect(server, o, accepted);
    EXPECT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    InternetCloseHandle(h);
    // Now known_hosts does know the server's key. The refusal that follows can therefore come only
    // from onlyAcceptedKey, which makes the named fingerprint the sole one taken.
    useHome(field + " ssh-ed25519 " + blob.toBase64() + "\n");
    inet::SshLogin only;
    only.onlyAcceptedKey = true;
    only.acceptedKey = inet::hostkeys::fingerprint(other);
    EXPECT_EQ(connect(server, o, only), 0u);
    EXPECT_EQ(int(o.failure), int(F::KeyNotAccepted));
    only.acceptedKey = fp;
    h = connect(server, o, only);
    EXPECT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    InternetCloseHandle(h);
}

// A password of one letter, one the fingerprint holds: the program's own
// words and the fingerprint are shown whole.
TEST_F(OwnHome, AShortPasswordLeavesTheProgramsTextAndTheFingerprintWhole)
{
    // With no known key each connect fails before the log-in, so the message should hold no
    // password at all. Masking every occurrence of a short password would damage the text itself,
    // which is why it is compared whole.
    SshdServer& server = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
    const QString fp = inet::hostkeys::fingerprint(server.hostKeyBlob());
    useHome("");
    // "SHA256:" has seven characters, so mid(7, 1) is the first character of the digest. "e" and
    // "ss" occur in the fixed words, for example in "server" and in "ssh-ed25519".
    for (const QString& password : {fp.mid(7, 1), QStringLiteral("e"), QStringLiteral("ss")}) {
        inet::SshOutcome o;
        EXPECT_EQ(inet::connectSftp(hOpen, server.host(), server.port(), server.user(), password, {}, &o), 0u);
        EXPECT_EQ(int(o.failure), int(inet::SshOutcome::Failure::UnknownKey));
        EXPECT_EQ(inet::lastFailure(hOpen).text, "The server's host key is not known: ssh-ed25519 " + fp)
            << password.toStdString();
    }
}

// Sets a revocation in known_hosts against each form of trust the engine knows: its own file, an
// answer given earlier in the session, and the single key a transfer connection is told to take.
// The revocation has to win over all three.
TEST_F(OwnHome, RevokedKeyIsRefusedWhateverTrustsIt)
{
    SshdServer server;  // of its own, so its log holds these connects alone
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray blob = server.hostKeyBlob();
    const QString fp = inet::hostkeys::fingerprint(blob);
    const QByteArray field = inet::hostkeys::hostField("127.0.0.1", server.port());
    const QByteArray revoked = "@revoked " + field + " ssh-ed25519 " + blob.toBase64() + "\n";
    // 20 MiB of other hosts' keys before the revocation: read to the end.
    QByteArray large;
    // The 68 characters decode to 51 bytes, the length of a real ed25519 blob, so the line has the
    // size of a genuine one. At 102 bytes a line, about 205,600 of them make up the 20 MiB.
    const QByteArray filler = "[other.example]:2222 ssh-ed25519 " + QByteArray(68, 'A') + "\n";
    // The loop passes 20 MiB by less than one line, so the spare 4096 bytes keep it from
    // reallocating the large buffer.
    large.reserve(20 * 1024 * 1024 + 4096);
    while (large.size() < 20 * 1024 * 1024)
        large += filler;
    inet::SshLogin session;  // trusted for this session by an earlier answer
    session.acceptedKey = fp;
    inet::SshLogin transfer;  // a transfer connection's, told to take this key
    transfer.onlyAcceptedKey = true;
    transfer.acceptedKey = fp;
    const struct {
        const char* what;
        QByteArray known;
        bool ownFileTrusts;
        inet::SshLogin login;
    } rows[] = {
        {"revoked", revoked, false, {}},
        {"revoked, the program's own file trusts it", revoked, true, {}},
        {"revoked, trusted for the session", revoked, false, session},
        {"revoked, a transfer connection", revoked, false, transfer},
        {"revoked at the end of 20 MiB", large + revoked, false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        useHome(r.known);
        // useHome leaves this file alone, so the trust written for one row would otherwise carry
        // over into the rows after it. It must be removed before the key is trusted again below.
        QFile::remove(home.path() + "/trusted");
        if (r.ownFileTrusts)
            ASSERT_TRUE(inet::trustHostKey("127.0.0.1", server.port(), blob));
        inet::SshOutcome o;
        EXPECT_EQ(connect(server, o, r.login), 0u);
        EXPECT_EQ(int(o.failure), int(inet::SshOutcome::Failure::RevokedKey));
        // The whole text is compared because it names the file with the revocation, which is where
        // the user has to look.
        EXPECT_EQ(inet::lastFailure(hOpen).text,
                  "The server's host key is marked as revoked in " + home.path()
                      + "/.ssh/known_hosts; the connection was refused.");
    }
    QThread::msleep(200);  // sshd writes its log as the connection ends
    EXPECT_FALSE(server.log().contains("userauth-request")) << "something was authenticated";

    // A line too long to be a key's: nothing is decided from the file.
    useHome(QByteArray(inet::hostkeys::kMaxKnownHostsLine + 10, 'x') + "\n" + field + " ssh-ed25519 "
            + blob.toBase64() + "\n");
    inet::SshOutcome o;
    EXPECT_EQ(connect(server, o), 0u);
    // The second line would make the key known, yet the connect is refused: what the overlong line
    // says was not read, and it could have been a revocation. The message gives the line's number,
    // so the user can find it.
    EXPECT_EQ(int(o.failure), int(inet::SshOutcome::Failure::KeysUnreadable));
    EXPECT_TRUE(inet::lastFailure(hOpen).text.contains("line 1 of " + home.path() + "/.ssh/known_hosts is longer"))
        << inet::lastFailure(hOpen).text.toStdString();
}

// ---------------------------------------------------------------------------
// Log-ins

TEST_F(OwnHome, EncryptedKeyFileAsksForItsPassphrase)
{
    // Logs in with a key file locked by a passphrase, with and without the .pub file beside it.
    // Here `home` just holds the key; useHome is not called, and the engine uses the common test
    // home.
    ASSERT_TRUE(home.isValid());
    const QString key = home.path() + "/locked";
    ASSERT_TRUE(makeKeyFile(key, "open sesame"));
    SshdServer server;
    // The server is given the key before it starts, so a log-in that unlocks the file must
    // succeed, and a failed row points at the passphrase.
    server.allowKey(publicKeyLine(key));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // The rows pass no accepted host key, so the server's key has to be known from this home. If
    // it were not, each row would end as UnknownKey before a key file is tried.
    useSshTestHome();
    using F = inet::SshOutcome::Failure;
    const struct {
        const char* what;
        QString passphrase;
        bool withPublicHalf;
        F want;
    } rows[] = {
        {"none given", "", true, F::Passphrase},
        {"a wrong one", "wrong", true, F::Passphrase},
        {"none given, no .pub", "", false, F::Passphrase},
        {"the right one", "open sesame", true, F::None},
        {"the right one, no .pub", "open sesame", false, F::None},
    };
    for (const auto& r : rows) {
        // The public half is moved away, not deleted, because the rows share one key pair; the end
        // of the loop puts it back for the next row.
        if (!r.withPublicHalf)
            QFile::rename(key + ".pub", key + ".hidden");
        inet::SshLogin login;
        // With the agent off and a single key file named, no other key can log in and hide the
        // need for the passphrase.
        login.useAgent = false;
        login.keyFiles = {key};
        login.passphrase = r.passphrase;
        inet::SshOutcome o;
        const HINTERNET h = connect(server, o, login);
        EXPECT_EQ(h != 0, r.want == F::None) << r.what << ": " << inet::lastFailure(hOpen).text.toStdString();
        EXPECT_EQ(int(o.failure), int(r.want)) << r.what;
        // The outcome names the file, so that whoever asks for the passphrase can say which key it
        // belongs to. connect() also passes the server's password, and the failure must still be
        // Passphrase.
        if (r.want == F::Passphrase)
            EXPECT_EQ(o.keyFile, key) << r.what;
        InternetCloseHandle(h);
        if (!r.withPublicHalf)
            QFile::rename(key + ".hidden", key + ".pub");
    }
}

// Covers a plain password, keyboard-interactive with one password prompt, and keyboard-interactive
// with a one-time code as well. The code can't be guessed, so that connect ends with the prompts
// handed back, and the caller connects again with answers in the order of the prompts.
TEST_F(SshTest, PasswordAndKeyboardInteractiveLogIns)
{
    using F = inet::SshOutcome::Failure;
    const struct {
        const char* mode;
        QString password;
        QStringList answers;
        F want;
        int prompts;
    } rows[] = {
        {"password", "secret", {}, F::None, 0},
        {"password", "wrong", {}, F::LoginRefused, 0},
        {"kbdint", "secret", {}, F::None, 0},            // the one password prompt
        {"kbdint", "wrong", {}, F::LoginRefused, 0},
        {"kbdint-otp", "secret", {}, F::Prompts, 2},     // a one-time code: asked
        {"kbdint-otp", "secret", {"secret", "123456"}, F::None, 0},
        {"kbdint-otp", "secret", {"secret", "000000"}, F::LoginRefused, 0},
    };
    for (const auto& r : rows) {
        ScriptedSshServer server(r.mode);
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        inet::SshLogin login;
        // No agent and a key file that does not exist leave the password and the prompts as the
        // ways in, so each row tests what its mode says.
        login.useAgent = false;
        login.keyFiles = {"/nonexistent"};
        login.answers = r.answers;
        inet::SshOutcome o;
        const HINTERNET h = inet::connectSftp(hOpen, server.host(), server.port(), server.user(), r.password, login, &o);
        const std::string what = std::string(r.mode) + " / " + r.password.toStdString() + " / "
                                 + r.answers.join(',').toStdString();
        EXPECT_EQ(h != 0, r.want == F::None) << what << ": " << inet::lastFailure(hOpen).text.toStdString();
        EXPECT_EQ(int(o.failure), int(r.want)) << what;
        // Prompts come back only when they still have to be answered. Once answers were given,
        // right or wrong, the list is empty and the failure is either None or LoginRefused.
        EXPECT_EQ(o.prompts.size(), r.prompts) << what;
        if (r.prompts == 2) {
            EXPECT_EQ(o.prompts[0].text, "Password: ");
            // Echo tells the caller whether the typed answer may be shown: not for the password,
            // but for the code.
            EXPECT_FALSE(o.prompts[0].echo);
            EXPECT_EQ(o.prompts[1].text, "Verification code: ");
            EXPECT_TRUE(o.prompts[1].echo);
            EXPECT_EQ(o.instruction, "Answer the questions");
        }
        // Holds for the rows that succeed too, where the text of the last failure must not contain
        // the password either.
        EXPECT_FALSE(inet::lastFailure(hOpen).text.contains(r.password)) << what;
        if (h) {
            QString dir;
            EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir)) << what;
            EXPECT_EQ(dir, "/") << what;
        }
        InternetCloseHandle(h);
    }
}

// The server takes one connection and drops the next during its log-in. The client must report
// that as too many connections, a case that can be told apart from an ordinary close or from no
// server at all.
TEST_F(SshTest, ASecondConnectionClosedDuringTheLogInIsTooMany)
{
    ScriptedSshServer server("one");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Stays open until the second attempt is over, because it is what uses up the server's one
    // place.
    const HINTERNET first = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                             INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(first, 0u) << inet::lastFailure(hOpen).text.toStdString();
    EXPECT_FALSE(inet::lastFailure(hOpen).tooManyConnections);
    const HINTERNET second = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                              INTERNET_SERVICE_SFTP, 0, 0);
    EXPECT_EQ(second, 0u);
    const inet::LastFailure why = inet::lastFailure(hOpen);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Closed)) << why.text.toStdString();
    // The cause alone would say just "closed". The flag is the extra statement that the close came
    // while logging in.
    EXPECT_TRUE(why.tooManyConnections) << why.text.toStdString();
    InternetCloseHandle(first);
    // Nothing listening is no such refusal.
    EXPECT_EQ(InternetConnectA(hOpen, "127.0.0.1", 1, "u", "p", INTERNET_SERVICE_SFTP, 0, 0), 0u);
    // Nothing is expected to listen on port 1, so the system refuses at once. The flag has to be
    // false again, which also shows that it does not linger from the failure before.
    EXPECT_EQ(int(inet::lastFailure(hOpen).cause), int(inet::Cause::Refused));
    EXPECT_FALSE(inet::lastFailure(hOpen).tooManyConnections);
}

// The server accepts the connection and then says nothing, so the client can leave the key
// exchange in two ways: by stop() from the wait hook, or by its own time limit. Both are tried on
// the same server, one after the other.
TEST_F(SshTest, StopEndsAStalledKeyExchangeAndTheTimeLimitToo)
{
    ScriptedSshServer server("stall");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QElapsedTimer clock;
    qint64 stoppedAt = -1;
    qint64 longestGap = 0;
    qint64 lastCall = 0;
    clock.start();
    // The hook runs while the engine waits. It measures the longest time between two of its calls
    // and, once 300 ms have passed, asks for the stop. stoppedAt is set only when stop() accepts,
    // so a refused request is repeated at the next call, and an accepted one is not made twice.
    inet::changeWaitHook(hOpen, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastCall);
        lastCall = clock.elapsed();
        if (stoppedAt < 0 && clock.elapsed() > 300 && inet::busyMs() >= 0 && inet::stop())
            stoppedAt = clock.elapsed();
    });
    // Far above the one second allowed after the stop, so an end within that second can't be the
    // time limit's doing.
    inet::changeTimeouts(hOpen, {20000, 20000, 20000});
    EXPECT_EQ(InternetConnectA(hOpen, server.host(), server.port(), "tester", "secret", INTERNET_SERVICE_SFTP, 0, 0), 0u);
    const qint64 ended = clock.elapsed();
    // The hook refers to local variables of this test and counts gaps, so it is taken off before
    // the second connect.
    inet::changeWaitHook(hOpen, {});
    ASSERT_GE(stoppedAt, 0) << "the wait hook never ran";
    EXPECT_LT(ended - stoppedAt, 1000);
    // Bounds the time during which the hook was not called, counted from the start of the clock. A
    // program that keeps its window alive from this hook would freeze for that long.
    EXPECT_LE(longestGap, 60);
    EXPECT_EQ(int(inet::lastFailure(hOpen).cause), int(inet::Cause::Stopped)) << inet::lastFailure(hOpen).text.toStdString();

    // Now nobody stops the connect and the limit is 700 ms, so the wait has to end by itself. The
    // bound of 3000 ms leaves room for a slow machine.
    inet::changeTimeouts(hOpen, {700, 700, 700});
    clock.restart();
    EXPECT_EQ(InternetConnectA(hOpen, server.host(), server.port(), "tester", "secret", INTERNET_SERVICE_SFTP, 0, 0), 0u);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(int(inet::lastFailure(hOpen).cause), int(inet::Cause::TimedOut)) << inet::lastFailure(hOpen).text.toStdString();
}

// ---------------------------------------------------------------------------
// Faults of a scripted SFTP server

class ScriptedFaults : public SshTest {
protected:
    // Connects once per test, and the tests reach the connection through `h`. The base set-up runs
    // first because it opens hOpen, which the connect needs.
    void SetUp() override
    {
        SshTest::SetUp();
        server = std::make_unique<ScriptedSshServer>("faults");
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        h = InternetConnectA(hOpen, server->host(), server->port(), server->user(), server->password(),
                             INTERNET_SERVICE_SFTP, 0, 0);
        ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    }
    // Closes in the reverse order of opening: the connection first, then, in the base class, the
    // handle it was made from. The server goes last, with the fixture object.
    void TearDown() override
    {
        InternetCloseHandle(h);
        SshTest::TearDown();
    }
    // Made in SetUp, not as a plain member, so a server that fails to start is reported as a
    // failed assertion with its error text.
    std::unique_ptr<ScriptedSshServer> server;
    HINTERNET h = 0;
};

// A read may bring fewer bytes than asked for without being at the end, and the client must then
// ask for the missing part. The 17 odd bytes give the file a short last block, and the offset
// 1000001 starts off any block boundary.
TEST_F(ScriptedFaults, ShortReadsInTheMiddleStillGiveEveryByte)
{
    const QByteArray bytes = randomBytes(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(server->putFile("/short.bin", bytes));
    for (const std::uint64_t offset : {std::uint64_t(0), std::uint64_t(1000001)}) {
        bool ok = false;
        const QByteArray got = download(h, "/short.bin", &ok, offset);
        EXPECT_TRUE(ok) << offset << ": " << inet::lastFailure(h).text.toStdString();
        // Written as a true/false check so that a failure prints the size, not megabytes of random
        // bytes.
        EXPECT_TRUE(got == bytes.mid(qsizetype(offset))) << offset << ": " << got.size() << " bytes";
    }
}

// One read gets no answer, while the connection itself stays up. The limit has to end the
// download, and because a late answer could still arrive, the connection then counts as lost.
TEST_F(ScriptedFaults, AReadNeverAnsweredEndsAtTheTimeLimit)
{
    ASSERT_TRUE(server->putFile("/never.bin", randomBytes(100000)));
    inet::changeTimeouts(h, {1500, 1500, 1500});
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    download(h, "/never.bin", &ok);
    EXPECT_FALSE(ok);
    // Four times the 1500 ms limit: wide enough for a slow machine, yet it shows that the limit is
    // not waited for again and again.
    EXPECT_LT(clock.elapsed(), 6000);
    const inet::LastFailure why = inet::lastFailure(h);
    EXPECT_EQ(int(why.cause), int(inet::Cause::TimedOut)) << why.text.toStdString();
    EXPECT_TRUE(why.connectionLost);
    QString dir;
    // The next call on the same handle must fail without waiting for the server again.
    EXPECT_FALSE(FtpGetCurrentDirectoryA(h, dir)) << "a lost connection must fail at once";
}

// The server drops the connection in the middle of a 3 MiB file. The download must be reported as
// failed and the cause as a close, not as a file that simply ended.
TEST_F(ScriptedFaults, AConnectionDroppedMidFileIsClosed)
{
    ASSERT_TRUE(server->putFile("/drop.bin", randomBytes(3 * 1024 * 1024)));
    bool ok = true;
    const QByteArray got = download(h, "/drop.bin", &ok);
    EXPECT_FALSE(ok);
    EXPECT_LE(got.size(), 1024 * 1024 + 64 * 32 * 1024);
    const inet::LastFailure why = inet::lastFailure(h);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Closed)) << why.text.toStdString();
    EXPECT_TRUE(why.connectionLost);
}

// An end before the size FSTAT gave (or the listed one) fails the file at
// its close, with what arrived delivered; a file that grew since FSTAT is
// read to its end. With a listed size the reads and the CLOSE go at once,
// and a file that goes on past them is opened again.
TEST_F(ScriptedFaults, AnEndBeforeTheSizeFailsTheFileAndAGrownOneIsReadToItsEnd)
{
    // The arrays outlive the table, which refers to `bytes` by reference and so doesn't copy a
    // megabyte for each row.
    const QByteArray mib = randomBytes(1024 * 1024), small = randomBytes(1000), grown = randomBytes(200000);
    ASSERT_TRUE(server->putFile("/cut.bin", mib) && server->putFile("/cut.bin.cut", ""));
    ASSERT_TRUE(server->putFile("/huge.bin", small) && server->putFile("/grow.bin", grown));
    // `listed` is the size a folder listing gave, with -1 for none; `arrives` is how much of
    // `bytes` must be delivered. The same file with and without a listed size takes different
    // paths in the engine and must end the same way, down to the text.
    const struct {
        const char* path;
        std::int64_t listed;
        const QByteArray& bytes;
        qsizetype arrives;
        const char* failure;  // nullptr: whole
    } rows[] = {
        {"/cut.bin", -1, mib, 300000, "The file ended at 300000 of 1048576 bytes"},
        {"/cut.bin", 1024 * 1024, mib, 300000, "The file ended at 300000 of 1048576 bytes"},
        {"/huge.bin", -1, small, 1000, "The file ended at 1000 of 4611686018427387904 bytes"},
        {"/grow.bin", -1, grown, 200000, nullptr},
        {"/grow.bin", 100000, grown, 200000, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " listed " + std::to_string(r.listed));
        inet::FileStart start;
        start.listedSize = r.listed;
        const HINTERNET f = inet::openFileAt(h, r.path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, start);
        ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
        QByteArray got;
        char buf[1024];
        std::uint32_t n = 0;
        bool good = true;
        while ((good = InternetReadFile(f, buf, sizeof buf, &n)) && n > 0)
            got.append(buf, n);
        // The reads succeed even for the files that end early. The shortfall is reported by the
        // close, so a caller that ignores the close's result would take a cut file for a whole
        // one.
        EXPECT_TRUE(good) << inet::lastFailure(h).text.toStdString();
        EXPECT_EQ(InternetCloseHandle(f), r.failure == nullptr);
        EXPECT_TRUE(got == r.bytes.left(r.arrives)) << got.size() << " bytes";
        const inet::LastFailure why = inet::lastFailure(h);
        if (r.failure) {
            EXPECT_EQ(int(why.cause), int(inet::Cause::EndedEarly)) << why.text.toStdString();
            EXPECT_EQ(why.text, r.failure);
            // The connection survives an early end, and the later rows rely on that, since all of
            // them use the same handle.
            EXPECT_FALSE(why.connectionLost);
        } else {
            // The rows before this one failed on the same connection, so the check also shows that
            // a later success clears the old failure.
            EXPECT_EQ(int(why.cause), int(inet::Cause::None)) << why.text.toStdString();
        }
    }
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir)) << "the connection serves on";
}

// An upload's time goes as FSETSTAT right before its CLOSE: kept by a
// server that takes a handle's requests one by one (sshd: the Times tests)
// and by rclone's, which handles READs and WRITEs concurrently, also behind
// many WRITEs in flight; a download's CLOSE sent with its reads, too.
TEST_F(SshTest, AnUploadsTimeSentWithItsCloseIsKeptByRclone)
{
    // A server of this kind may handle a WRITE after a later request has been handled, and a late
    // WRITE would give the file a new time. The test therefore looks at the time on the server's
    // disk, not just at the client's answer.
    ScriptedSshServer server("rclone");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(981173106, Qt::UTC);  // 2001-02-03 04:05:06
    // Zero bytes sends the time with no WRITE before it, 100 KiB takes two calls below (65536 and
    // 36864 bytes), and 8 MiB takes 128, enough to have many requests under way when the time is
    // sent.
    for (const int size : {0, 100 * 1024, 8 << 20}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        const QString path = QString("/t%1.bin").arg(size);
        inet::FileStart up;
        up.modified = when;
        const HINTERNET f = inet::openFileAt(h, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, up);
        ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
        std::uint32_t n = 0;
        for (int at = 0; at < size; at += 65536)
            ASSERT_TRUE(InternetWriteFile(f, bytes.constData() + at, std::uint32_t(std::min(65536, size - at)), &n));
        // uploadTimeSet is asked after the close because the time goes out with it; before that
        // there is no answer to report.
        ASSERT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
        EXPECT_EQ(inet::uploadTimeSet(h), inet::TimeSet::Set);
        // Opened straight from the server's folder on the local disk, so the check of the bytes
        // and the time does not pass through the client.
        QFile written(server.root() + path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == bytes);
        EXPECT_EQ(QFileInfo(written).lastModified().toUTC(), when);

        // And back, its reads and CLOSE sent together where the listed size
        // says they cover it.
        inet::FileStart down;
        // Giving the listed size is what lets the client send its reads and the CLOSE together,
        // the case in which a CLOSE could overtake a READ.
        down.listedSize = size;
        const HINTERNET r = inet::openFileAt(h, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, down);
        ASSERT_NE(r, 0u) << inet::lastFailure(h).text.toStdString();
        QByteArray got;
        char buf[65536];
        while (InternetReadFile(r, buf, sizeof buf, &n) && n > 0)
            got.append(buf, n);
        EXPECT_TRUE(InternetCloseHandle(r)) << inet::lastFailure(h).text.toStdString();
        EXPECT_TRUE(got == bytes) << got.size() << " bytes";
    }
    InternetCloseHandle(h);
}

// A time the server will not set leaves the upload whole, and says why.
TEST_F(ScriptedFaults, ARefusedUploadTimeLeavesTheFileAndSaysWhy)
{
    // The content and the time succeed or fail apart: the close returns true because the data is
    // whole, and the refused time is told by uploadTimeSet with the server's own words.
    inet::FileStart up;
    up.modified = QDateTime::fromSecsSinceEpoch(981173106, Qt::UTC);
    const HINTERNET f = inet::openFileAt(h, "/notime.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, up);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    std::uint32_t n = 0;
    ASSERT_TRUE(InternetWriteFile(f, "whole", 5, &n));
    EXPECT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
    QString why;
    EXPECT_EQ(inet::uploadTimeSet(h, &why), inet::TimeSet::Refused);
    EXPECT_EQ(why, "FSETSTAT /notime.bin: times refused by the script");
    // Read from the server's disk to show that the refusal neither removed nor cut the file.
    QFile written(server->root() + "/notime.bin");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "whole");
}

// The requests of each file as the server saw them, 300 ms between a
// request and its answer: a burst is what the client sent before it had
// an answer to act on, so the bursts are the round trips the file took.
TEST_F(SshTest, AFileOfUpTo100KiBTakesTwoRoundTripsEachWay)
{
    // Each size is uploaded and then downloaded on one connection. Afterwards the server's log is
    // split into files and each file into bursts, and every file must show two bursts: the OPEN,
    // then everything else.
    ScriptedSshServer server("raw-timed");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const QList<int> sizes{0, 1024, 32 * 1024, 100 * 1024};
    for (const int size : sizes) {
        const QByteArray bytes = randomBytes(size);
        const QString path = QString("/f%1.bin").arg(size);
        inet::FileStart up;
        up.modified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        HINTERNET f = inet::openFileAt(h, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, up);
        ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
        std::uint32_t n = 0;
        // The data is handed over in pieces of 1 KiB, so 100 KiB takes 100 calls. They must still
        // reach the server in one burst, which fails if the client waits for an answer between
        // calls.
        for (int at = 0; at < size; at += 1024)
            ASSERT_TRUE(InternetWriteFile(f, bytes.constData() + at, std::uint32_t(std::min(1024, size - at)), &n));
        ASSERT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
        EXPECT_EQ(inet::uploadTimeSet(h), inet::TimeSet::Set);

        inet::FileStart down;
        // Without the size the client could not know beforehand how many reads cover the file, and
        // so could not send the CLOSE along with them.
        down.listedSize = size;
        f = inet::openFileAt(h, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, down);
        ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
        QByteArray got;
        char buf[1024];
        while (InternetReadFile(f, buf, sizeof buf, &n) && n > 0)
            got.append(buf, n);
        EXPECT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
        EXPECT_TRUE(got == bytes) << size << ": " << got.size() << " bytes";
    }
    // Closed before the log is read, so no further requests are made while it is examined.
    InternetCloseHandle(h);

    // "<ms> <type> <id>" per request; each file from its OPEN to its CLOSE.
    QList<QList<std::pair<int, int>>> files;  // per file: (ms, type)
    for (const QString& line : server.log().split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ');
        // Lines that do not have the three fields are passed over, so other output in the log does
        // no harm.
        if (f.size() != 3)
            continue;
        const int ms = f[0].toInt(), type = f[1].toInt();
        // Type 3 is SFTP's OPEN and begins a new file. Requests that come before the first OPEN,
        // such as those of the log-in, belong to no file and are dropped by the check below.
        if (type == 3)
            files.append(QList<std::pair<int, int>>());
        if (!files.isEmpty())
            files.last().append({ms, type});
    }
    // Two files for each size, upload first. This has to be fatal, because the loop finds the size
    // of file i as sizes[i / 2]: files 0 and 1 are the two of 0 bytes, 6 and 7 those of 100 KiB.
    ASSERT_EQ(files.size(), 2 * sizes.size()) << server.log().toStdString();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const bool upload = i % 2 == 0;
        SCOPED_TRACE(QString("%1 of %2 bytes").arg(upload ? "upload" : "download").arg(sizes[i / 2]).toStdString());
        QList<QList<int>> bursts;
        // Far enough below zero that the first request of a file exceeds the gap even at 0 ms. It
        // therefore starts a burst, and bursts.last() is never called on an empty list.
        int last = -1000;
        for (const auto& [ms, type] : files[i]) {
            // Half of the 300 ms by which the answers are delayed. A request that waited for an
            // answer comes at least that much later, while those sent together are a few
            // milliseconds apart. OPEN at 10 and the rest at 312 to 330 make two bursts.
            if (ms - last > 150)
                bursts.append(QList<int>());
            bursts.last().append(type);
            // The gap is measured from the request before, not from the start of the burst, so a
            // long row of WRITEs is not split merely because it takes a while.
            last = ms;
        }
        QString seen;
        for (const QList<int>& b : bursts) {
            QStringList types;
            for (int t : b)
                types << QString::number(t);
            seen += "[" + types.join(' ') + "] ";
        }
        // The OPEN has to stand alone, since the requests after it need the handle from its
        // answer. Two bursts is thus the least possible, and a third would mean one more wait.
        ASSERT_EQ(bursts.size(), 2) << seen.toStdString();
        EXPECT_EQ(bursts[0], QList<int>{3}) << seen.toStdString();
        const QList<int>& rest = bursts[1];
        if (upload) {
            // The WRITEs, then the time and the close behind them.
            ASSERT_GE(rest.size(), 2) << seen.toStdString();
            EXPECT_EQ(rest.mid(rest.size() - 2), QList<int>({10, 4})) << seen.toStdString();
            // Type 6 is WRITE: there must be at least one for a file with content and none for the
            // empty file.
            EXPECT_EQ(rest.count(6) > 0, sizes[i / 2] > 0) << seen.toStdString();
        } else {
            // A download's second burst begins with FSTAT (8) and ends with CLOSE (4), with at
            // least one request between them, for the empty file too. The number of READs is left
            // open.
            ASSERT_GE(rest.size(), 3) << seen.toStdString();
            EXPECT_EQ(rest.first(), 8) << seen.toStdString();
            EXPECT_EQ(rest.last(), 4) << seen.toStdString();
        }
    }
}

// Makes the server refuse one call of each kind. Each must fail with the server's own message and
// leave the connection usable; the last check then asks for a file that is not refused, on the
// same handle.
TEST_F(ScriptedFaults, EachRefusalFailsWithTheServersMessage)
{
    ASSERT_TRUE(server->putFile("/refuse.txt", "x"));
    ASSERT_TRUE(server->putFile("/refused/in.txt", "x"));
    ASSERT_TRUE(server->putFile("/plain.txt", "x"));
    // Each call is reduced to whether it succeeded, so handles, booleans and optional values can
    // go through one loop. The lambdas use the fixture's `h`, and all of them therefore run on one
    // connection.
    const struct {
        const char* what;
        std::function<bool()> call;
    } rows[] = {
        {"download", [&] { return inet::openFileAt(h, "/refuse.txt", GENERIC_READ, 2, {}) != 0; }},
        {"upload", [&] { return inet::openFileAt(h, "/refuse-new.txt", GENERIC_WRITE, 2, {}) != 0; }},
        {"delete", [&] { return FtpDeleteFileA(h, "/refuse.txt"); }},
        {"rename", [&] { return FtpRenameFileA(h, "/refuse.txt", "/other.txt"); }},
        {"make folder", [&] { return FtpCreateDirectoryA(h, "/refuse-dir"); }},
        {"remove folder", [&] { return FtpRemoveDirectoryA(h, "/refused"); }},
        {"set folder", [&] { return FtpSetCurrentDirectoryA(h, "/refused"); }},
        {"list", [&] {
             WIN32_FIND_DATA fd;
             const HINTERNET f = FtpFindFirstFileA(h, "/refused/*.*", fd, 0, 0);
             // Closed before returning, so that a listing which wrongly succeeded does not stay
             // open on the connection for the next rows. The value of the handle is still good for
             // the comparison.
             InternetCloseHandle(f);
             return f != 0;
         }},
        {"size", [&] { return inet::remoteSize(h, "/refuse.txt").has_value(); }},
        {"time", [&] { return inet::remoteTime(h, "/refuse.txt").isValid(); }},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(r.call()) << r.what;
        const inet::LastFailure why = inet::lastFailure(h);
        // Reply means that the server answered with a refusal. A timeout or a broken connection
        // would also make the call fail, so the false result alone is not enough.
        EXPECT_EQ(int(why.cause), int(inet::Cause::Reply)) << r.what << ": " << why.text.toStdString();
        EXPECT_TRUE(why.text.contains("refused by the script")) << r.what << ": " << why.text.toStdString();
        EXPECT_FALSE(why.connectionLost) << r.what;
    }
    EXPECT_EQ(inet::remoteSize(h, "/plain.txt"), std::optional<std::uint64_t>(1));
}

// A failure says what happened: libssh's own text for a session it ends,
// and a read's refusal still after the file's close.
TEST_F(ScriptedFaults, FailuresKeepWhatHappened)
{
    // Half a megabyte spans several requests, so reads beyond the refused one can be under way
    // when the refusal arrives.
    ASSERT_TRUE(server->putFile("/readfail.bin", randomBytes(512 * 1024)));
    bool ok = true;
    download(h, "/readfail.bin", &ok);
    EXPECT_FALSE(ok);
    inet::LastFailure why = inet::lastFailure(h);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Reply)) << why.text.toStdString();
    EXPECT_TRUE(why.text.contains("read refused by the script")) << why.text.toStdString();
    // The second half of the test needs this, since it uses the same connection for the next file.
    EXPECT_FALSE(why.connectionLost);

    ASSERT_TRUE(server->putFile("/kexbad.bin", "x"));
    download(h, "/kexbad.bin", &ok);
    EXPECT_FALSE(ok);
    why = inet::lastFailure(h);
    // This time the SSH session itself is ended. The message must carry libssh's reason after the
    // program's own words, and the connection must count as lost, unlike after the refused read.
    EXPECT_EQ(int(why.cause), int(inet::Cause::Closed)) << why.text.toStdString();
    EXPECT_TRUE(why.text.startsWith("The SSH connection failed: ")) << why.text.toStdString();
    EXPECT_TRUE(why.text.contains("rejected packet (type 94)")) << why.text.toStdString();
    EXPECT_TRUE(why.connectionLost);
}

// A link whose target's stat says "link" again (a loop the server does not
// resolve) is not followed: a walk skips it and takes the rest.
TEST_F(ScriptedFaults, ALinkToALinkLoopIsNotFollowed)
{
    ASSERT_TRUE(server->putFile("/loops/a.txt", "a"));
    // The links are made directly in the server's folder, so the path is needed as bytes for the
    // system call. The targets are relative: loop1 points to loop2 and loop2 back to loop1.
    const QByteArray dir = QFile::encodeName(server->root() + "/loops/");
    ASSERT_EQ(::symlink("loop2", dir + "loop1"), 0);
    ASSERT_EQ(::symlink("loop1", dir + "loop2"), 0);
    transfer::RemoteWalk walk(h, transfer::kWalkDepth, {});
    ASSERT_TRUE(walk.run("/loops")) << inet::lastFailure(h).text.toStdString();
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(walk.result().files.size(), 1u);
    EXPECT_EQ(walk.result().files[0].path, "a.txt");
    QStringList skipped;
    for (const transfer::WalkEntry& e : walk.result().skipped) {
        skipped << e.path;
        // The walk must not guess what a loop leads to: the entry remains a link of unknown
        // target, and its name is listed among the skipped ones rather than lost without a word.
        EXPECT_EQ(int(e.link), int(RemoteLink::Unknown)) << e.path.toStdString();
        EXPECT_EQ(int(e.kind), int(EntryKind::Link)) << e.path.toStdString();
    }
    // Sorted because the server may list the two links in either order.
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{"loop1", "loop2"}));
}

// Listings that bring nothing new end on a bound of their own, well within
// the reply limit; an entry that cannot be decoded is left out and counted,
// and the listing goes on.
TEST_F(SshTest, ListingsThatMakeNoProgressEndAndAnUndecodableEntryIsLeftOut)
{
    // Ten seconds for a reply, against which the first listing below is timed. A listing that ends
    // sooner was ended by the client's own bound, not by this limit.
    inet::changeTimeouts(hOpen, {10000, 10000, 10000});
    {
        // The braces end this server and its connection before the second one starts.
        ScriptedSshServer server("raw-barren");
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                             INTERNET_SERVICE_SFTP, 0, 0);
        ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
        QElapsedTimer clock;
        clock.start();
        WIN32_FIND_DATA fd;
        EXPECT_EQ(FtpFindFirstFileA(h, "/x/*.*", fd, 0, 0), 0u);
        EXPECT_LT(clock.elapsed(), 10000);
        const inet::LastFailure why = inet::lastFailure(h);
        // Protocol, because the server did answer, just with nothing of use. The connection is
        // kept: its replies were still well formed, in contrast to the replies outside the
        // protocol tested further down.
        EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol)) << why.text.toStdString();
        EXPECT_TRUE(why.text.contains("the listing makes no progress")) << why.text.toStdString();
        EXPECT_FALSE(why.connectionLost);
        InternetCloseHandle(h);
    }
    ScriptedSshServer server("raw-badentry");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    // Goes through listFolder rather than the find calls, because its result also carries the
    // counts of what was left out.
    const std::optional<transfer::FolderListing> listed = transfer::listFolder(h, "/x");
    ASSERT_TRUE(listed) << inet::lastFailure(h).text.toStdString();
    QStringList names;
    for (const WIN32_FIND_DATA& e : listed->entries)
        names << e.cFileName;
    EXPECT_EQ(names, (QStringList{"a.txt", "c.txt"}));
    EXPECT_EQ(listed->skips.undecodable, 1);
    // The total equals the one undecodable entry, so nothing else was dropped and the entry was
    // not counted under a second reason.
    EXPECT_EQ(listed->skips.total(), 1);
    InternetCloseHandle(h);
}

// Names an SFTP listing leaves out are counted by reason, as FTP's are.
TEST_F(SshTest, LeftOutNamesAreCounted)
{
    TestFtpServer& server = sharedServer(FtpServerKind::Sshd);
    const QByteArray base = "/upload/sftp-leftout/";
    // A line break and a backslash are both allowed in a file name on Unix, so the server really
    // holds three files, of which the client can take one.
    for (const QByteArray& name : {QByteArray("fine.txt"), QByteArray("line\nbreak"), QByteArray("back\\slash")})
        ASSERT_TRUE(server.putFileAt(base + name, "x")) << name.toStdString();
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         server.service(), 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const std::optional<transfer::FolderListing> listed = transfer::listFolder(h, inet::fromWire(base));
    ASSERT_TRUE(listed) << inet::lastFailure(h).text.toStdString();
    EXPECT_EQ(listed->entries.size(), 1u);
    EXPECT_EQ(listed->skips.lineBreakOrNul, 1);
    EXPECT_EQ(listed->skips.separator, 1);
    // One for each reason and two in all: no name is counted twice, and none is left out
    // uncounted.
    EXPECT_EQ(listed->skips.total(), 2);
    InternetCloseHandle(h);
}

// "Show server replies": each request in words with its answer, from the
// log-in on; the file data's own requests are left out, and the password
// never shows, not even where the server quotes it back.
TEST_F(SshTest, TheProtocolLogShowsEachRequestAndItsAnswer)
{
    // Runs one operation of each common kind with the hook on, then searches the collected text.
    // "> " marks what the client sent and "< " what came back.
    ScriptedSshServer server("faults");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.putFile("/log/plain.txt", randomBytes(200 * 1024)));
    QStringList lines;
    // Set on the opening handle before connecting; set later, it would miss the host key, the
    // log-in and the first requests. It writes to a local list and is therefore taken off again
    // before the test ends.
    inet::changeProtocolHook(hOpen, [&](bool sent, const QString& line) { lines << (sent ? "> " : "< ") + line; });
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    bool ok = false;
    EXPECT_EQ(download(h, "/log/plain.txt", &ok).size(), 200 * 1024);
    EXPECT_TRUE(ok);
    // The file name contains the password on purpose. The log must show it as "missing ****.txt",
    // which is one of the texts looked for below.
    EXPECT_FALSE(FtpDeleteFileA(h, "/log/missing secret.txt"));
    EXPECT_FALSE(FtpCreateDirectoryA(h, "/log/refuse"));
    EXPECT_TRUE(FtpRenameFileA(h, "/log/plain.txt", "/log/moved.txt"));
    WIN32_FIND_DATA fd;
    InternetCloseHandle(FtpFindFirstFileA(h, "/log/*.*", fd, 0, 0));
    InternetCloseHandle(h);
    inet::changeProtocolHook(hOpen, {});

    // Joined with line breaks so that a single search text can hold a request and the line after
    // it, proving that the answer stands directly below its request.
    const QString all = lines.join('\n');
    for (const char* want : {"< Host key ssh-", "< Logged in as tester", "> INIT, version 3", "< VERSION 3",
                             "> REALPATH .", "< NAME /",
                             "> OPEN /log/plain.txt (read)\n< HANDLE",
                             "> REMOVE /log/missing ****.txt\n< STATUS no such file",
                             "> MKDIR /log/refuse\n< STATUS permission denied: refused by the script",
                             "> OPENDIR /log\n< HANDLE", "< STATUS OK"})
        EXPECT_TRUE(all.contains(want)) << want << " in:\n" << all.toStdString();
    // The client may use the plain rename or OpenSSH's extension, depending on what the server
    // offers, and either is accepted.
    EXPECT_TRUE(all.contains(QRegularExpression("> (RENAME|posix-rename@openssh.com) /log/plain.txt -> /log/moved.txt\n< STATUS OK")))
        << all.toStdString();
    // 200 KiB in requests of 32 KiB: none of them, nor their data, is shown.
    EXPECT_FALSE(all.contains("READ")) << all.toStdString();
    // The search is case-sensitive, so "(read)" in the OPEN line does not count for the check
    // above. READDIR would, which means that the listing's own requests for entries may not appear
    // either.
    EXPECT_FALSE(all.contains("DATA")) << all.toStdString();
    EXPECT_FALSE(all.contains("secret")) << all.toStdString();
}

// Both servers let the log-in pass and misbehave when a request is made: one answers a request
// that was never made, the other announces an oversized packet. After either, the client can't
// tell where the next valid reply begins, so it must give the connection up.
TEST_F(SshTest, RepliesOutsideTheProtocolEndTheConnection)
{
    const struct {
        const char* mode;
        const char* says;
    } rows[] = {
        {"raw-unasked", "never made"},
        {"raw-huge", "more than SFTP allows"},
    };
    for (const auto& r : rows) {
        ScriptedSshServer server(r.mode);
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                             INTERNET_SERVICE_SFTP, 0, 0);
        ASSERT_NE(h, 0u) << r.mode << ": " << inet::lastFailure(hOpen).text.toStdString();
        // Any request would do here; making a folder is one with a single short answer.
        EXPECT_FALSE(FtpCreateDirectoryA(h, "/x")) << r.mode;
        const inet::LastFailure why = inet::lastFailure(h);
        EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol)) << r.mode << ": " << why.text.toStdString();
        EXPECT_TRUE(why.text.contains(r.says)) << r.mode << ": " << why.text.toStdString();
        EXPECT_TRUE(why.connectionLost) << r.mode;
        InternetCloseHandle(h);
    }
}

// ---------------------------------------------------------------------------
// Names as the server's bytes

TEST_F(SshTest, NamesThatAreNotUtf8GoBackAsTheyCame)
{
    // Lists, downloads, renames and deletes one file whose name has the lone byte E9. The name
    // from the listing goes into each later path unchanged, which works because it is in held
    // form, not the readable one.
    TestFtpServer& server = sharedServer(FtpServerKind::Sshd);
    const QByteArray base = "/upload/sftp-names/";
    const QByteArray latin1 = "caf\xe9.txt";
    ASSERT_TRUE(server.putFileAt(base + latin1, "latin-1 name"));
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         server.service(), 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    WIN32_FIND_DATA fd;
    const HINTERNET f = FtpFindFirstFileA(h, inet::fromWire(base) + "*.*", fd, 0, 0);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    // The entry in `fd` stays valid after the close, and since the folder holds one file, the
    // first entry is the one wanted.
    InternetCloseHandle(f);
    EXPECT_EQ(inet::toWire(fd.cFileName), latin1);
    EXPECT_EQ(inet::readable(fd.cFileName), QString::fromLatin1("caf\xe9.txt"));
    bool ok = false;
    EXPECT_EQ(download(h, inet::fromWire(base) + fd.cFileName, &ok), "latin-1 name");
    EXPECT_TRUE(ok);
    // The new name is not UTF-8 either, so the rename tests both of its paths. The server is then
    // asked for that name in bytes, independently of the client's codec.
    EXPECT_TRUE(FtpRenameFileA(h, inet::fromWire(base) + fd.cFileName, inet::fromWire(base + "d\xe9j\xe0")));
    EXPECT_TRUE(server.existsAt(base + "d\xe9j\xe0"));
    EXPECT_TRUE(FtpDeleteFileA(h, inet::fromWire(base + "d\xe9j\xe0")));
    EXPECT_FALSE(server.existsAt(base + "d\xe9j\xe0"));
    // A name with a line break is refused before anything is sent.
    EXPECT_FALSE(FtpDeleteFileA(h, inet::fromWire(base) + "a\nb"));
    // Invalid, not Reply: the client refused the name itself. A cause that came from the server
    // would mean that the request had gone out.
    EXPECT_EQ(int(inet::lastFailure(h).cause), int(inet::Cause::Invalid));
    InternetCloseHandle(h);
}

// A connection made again (a transfer's, or one mended) takes the host key
// the first connect accepted, and that alone.
TEST_F(SshTest, ConnectingAgainTakesTheAcceptedHostKeyAlone)
{
    // Builds the saved state by hand, as if an earlier connect had accepted the host key, and lets
    // Reconnector open the connection from it.
    SshdServer& server = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
    ConnectionState s;
    s.ServerName = server.host();
    s.ServerPort = server.port();
    s.UserName = server.user();
    s.Service = INTERNET_SERVICE_SFTP;
    s.RemoteDir = "/upload/";
    s.AcceptedHostKey = inet::hostkeys::fingerprint(server.hostKeyBlob());
    {
        Reconnector again(s);
        // On success the new handles are put into the state, from where the test uses them and
        // finally closes them.
        ASSERT_TRUE(again.reconnect()) << again.failure().text.toStdString();
        EXPECT_TRUE(inet::isSftpHandle(s.hConnection));
        QString dir;
        EXPECT_TRUE(FtpGetCurrentDirectoryA(s.hConnection, dir));
        // The folder of the state is entered again on the new connection, so relative work goes on
        // where it was; the server names it without the closing slash.
        EXPECT_EQ(dir, "/upload");
    }
    // Another key, although known_hosts keeps the server's, is refused.
    s.AcceptedHostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // The text has the form of a fingerprint but is not this server's. The first reconnect has
    // shown that the server can be reached and the log-in works, so the refusal is down to the
    // key.
    Reconnector other(s);
    EXPECT_FALSE(other.reconnect());
    EXPECT_TRUE(other.failure().text.contains("not the one accepted")) << other.failure().text.toStdString();
    InternetCloseHandle(s.hConnection);
    InternetCloseHandle(s.hOpen);
}

}  // namespace
