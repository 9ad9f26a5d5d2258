// Checksums of remote files over SSH: the check-file-name extension where
// the server's VERSION offers it, else a hash command on an SSH channel of
// its own (sha256sum, sha1sum, md5sum). A shell may see other paths than
// SFTP does (a chroot, a start folder), so the shell form prints the file's
// size and time beside its hash, and those must be SFTP's before the hash
// counts. A server that runs the commands itself, with no shell (rclone),
// is asked the plain form. What worked and what failed is kept on the
// connection, so each file costs one request once the way is known.

#include "connection/sftp_internal.h"

namespace inet {

namespace {

// Bounds what one command may print into memory: runCommand gives up once the collected output
// passes 65536 bytes, far more than a hash line needs.
constexpr qsizetype kMaxOutput = 64 * 1024;

}  // namespace

// Sends nothing: the answer comes from what earlier remoteHash calls left on the connection, so it
// is a forecast and the algorithm may still turn out different.
hashing::Algo SftpEngine::expectedHash(HINTERNET hConnection, bool byCommand)
{
    auto* c = lookup<Connection>(hConnection);
    if (!c)
        return hashing::Algo::None;
    // checkFileAlgo is filled by the first good check-file answer. Until then SHA-256 is assumed,
    // and remoteHash may correct it.
    if (c->checkFile && !c->checkFileFailed)
        return c->checkFileAlgo != hashing::Algo::None ? c->checkFileAlgo : hashing::Algo::Sha256;
    if (!byCommand || c->commandWay == Connection::CommandWay::None)
        return hashing::Algo::None;
    hashing::Algos left;
    // With Sha256 already in commandFailed, for example, only Sha1 and Md5 are left to choose
    // from.
    for (hashing::Algo a : {hashing::Algo::Sha256, hashing::Algo::Sha1, hashing::Algo::Md5})
        if (!c->commandFailed.has(a))
            left.add(a);
    return left.best();
}

// True means that the output was read to its end, not that the command succeeded: the exit status
// is not looked at, so the caller must judge the text in out. After false, out may hold a partial
// answer and has to be discarded.
bool SftpEngine::runCommand(Connection& c, const QByteArray& command, QByteArray& out)
{
    out.clear();
    // One deadline covers opening the channel, starting the command and reading all of its output,
    // so the time the server spends hashing counts too. The lower bound of 1 matters because a
    // negative time could make a QDeadlineTimer that never expires.
    const QDeadlineTimer deadline(std::max(1, c.settings.timeouts.replyMs));
    ssh_channel ch = ssh_channel_new(c.ssh);
    if (!ch)
        return false;
    // Closes and frees the channel on each return below. It is set up after the null check, so it
    // always has a channel to free.
    struct Free {
        ssh_channel ch;
        ~Free()
        {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
    } freeLater{ch};
    // In non-blocking mode libssh answers SSH_AGAIN until a step is complete, and the same call
    // has to be repeated to carry it on. A wait that ends in anything but Ready is reported as
    // SSH_ERROR, like a refusal.
    auto again = [&](auto call) {
        for (;;) {
            const int rc = call();
            if (rc != SSH_AGAIN)
                return rc;
            if (pause(c.ssh, deadline) != Wait::Ready)
                return SSH_ERROR;
        }
    };
    showProtocol(c, true, QStringLiteral("exec ") + shown(command));
    // The session must be open before the exec request can go out on it. SSH lets a channel start
    // one program, which is why each command gets a new channel.
    if (again([&] { return ssh_channel_open_session(ch); }) != SSH_OK
        || again([&] { return ssh_channel_request_exec(ch, command.constData()); }) != SSH_OK) {
        // A server that merely refuses to run commands leaves the session usable for SFTP. The
        // connection is marked lost only when libssh says the transport is gone.
        if (!ssh_is_connected(c.ssh))
            markLost(c, Cause::Closed, sshFailureText(c));
        return false;
    }
    char buf[4096];
    for (;;) {
        bool moved = false;
        // 0 is standard output and 1 is standard error. Error text is dropped, but it must still
        // be read: left alone, it could fill the channel's window and stall the command.
        for (int err : {0, 1}) {
            const int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, err);
            if (n == SSH_ERROR) {
                if (!ssh_is_connected(c.ssh))
                    markLost(c, Cause::Closed, sshFailureText(c));
                return false;
            }
            if (n > 0) {
                moved = true;
                if (err == 0)
                    out.append(buf, n);
                if (out.size() > kMaxOutput)
                    return false;
            }
        }
        // The end is accepted only after a round in which neither stream brought bytes, so output
        // that arrived just before the end is still collected.
        if (!moved && ssh_channel_is_eof(ch))
            break;
        if (!moved && pause(c.ssh, deadline) != Wait::Ready)
            return false;
    }
    showProtocol(c, false, shown(out.trimmed()));
    return true;
}

// Tries check-file first, then the shell form, then the plain form of each hash command. An empty
// hex in the result means no checksum. What is learnt goes into checkFileFailed, commandFailed,
// commandWay and noShell, which steer later calls and expectedHash.
hashing::RemoteHash SftpEngine::remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t,
                                           bool byCommand)
{
    hashing::RemoteHash out;
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c) {
        out.why = QStringLiteral("no connection");
        return out;
    }
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        out.why = QStringLiteral("the path holds a line break");
        return out;
    }
    const QByteArray target = remotePath(*c, path);

    if (c->checkFile && !c->checkFileFailed) {
        SftpWriter w;
        w.string(QByteArray("check-file-name")).string(target).string(hashing::checkFileAlgorithms());
        w.u64(0).u64(0).u32(0);  // the whole file, one hash
        SftpPacket p;
        if (!request(*c, fx::Extended, w.bytes, p))
            return out;
        if (p.type == fx::ExtendedReply) {
            SftpReader r(p.body);
            // Two layouts are accepted: the word "check-file" followed by the algorithm's name, or
            // the name straight away. In the second case the string just read is already the name.
            QByteArray first, algo;
            if (r.string(first, 1024) && first == "check-file")
                r.string(algo, 1024);
            else
                algo = first;
            const hashing::Algo a = hashing::fromName(algo);
            // The hash comes as raw bytes with no length before it, so all that is left of the
            // body must be exactly one hash: 64 / 2 = 32 bytes for SHA-256.
            const qsizetype raw = hashing::hexLength(a) / 2;
            QByteArray bytes = p.body.right(r.left());
            if (a != hashing::Algo::None && bytes.size() == raw) {
                c->checkFileAlgo = a;
                out.algo = a;
                out.hex = hashing::toHex(bytes);
                out.via = QStringLiteral("check-file");
                return out;
            }
            out.why = QStringLiteral("the server's check-file answer is not a checksum");
            return out;
        }
        std::uint32_t code = 0;
        SftpReader r(p.body);
        r.u32(code);
        // Only "operation unsupported" speaks about the server as a whole, so it alone turns
        // check-file off and goes on to the commands. Another status, such as a missing file, ends
        // the call and leaves check-file on for the next file.
        if (p.type == fx::Status && code == fx::OpUnsupported) {
            c->checkFileFailed = true;
        } else {
            out.why = QStringLiteral("check-file: ") + sftpReplyText(p, {c->secret});
            return out;
        }
    }

    if (!byCommand || c->commandWay == Connection::CommandWay::None) {
        out.why = QStringLiteral("the server offers no checksum");
        return out;
    }
    // Fetched before a command runs, because the size and time in here are what the shell's answer
    // is compared with.
    SftpAttrs a;
    if (!stat(*c, fx::Stat, target, a, QStringLiteral("STAT"))) {
        out.why = QStringLiteral("the file could not be looked at");
        return out;
    }
    for (hashing::Algo algo : {hashing::Algo::Sha256, hashing::Algo::Sha1, hashing::Algo::Md5}) {
        if (c->commandFailed.has(algo))
            continue;
        const std::optional<QByteArray> shell = hashing::shellCommand(algo, target);
        const std::optional<QByteArray> plain = hashing::plainCommand(algo, target);
        if (!shell || !plain) {
            out.why = QStringLiteral("the name cannot be sent in a command");
            return out;
        }
        // Taken before commandWay changes below, so that the note is given once, when a way is
        // first found.
        const bool firstUse = c->commandWay == Connection::CommandWay::Unknown;
        QByteArray answer;
        if (c->commandWay != Connection::CommandWay::Plain && !c->noShell) {
            // A command that failed on a live connection counts as an empty answer, which lets the
            // plain form have its turn. Only a lost connection ends the search.
            if (!runCommand(*c, *shell, answer)) {
                if (c->lost)
                    return out;
                answer.clear();
            }
            const hashing::CommandAnswer got = hashing::parseShellAnswer(algo, answer, target);
            // Size and time without a hash show that a shell ran but the hash command gave
            // nothing: this algorithm is struck off and the next one tried.
            if (got.statSeen) {
                if (got.hex.isEmpty()) {
                    c->commandFailed.add(algo);
                    continue;
                }
                // The shell's file must be SFTP's: same size, same time.
                if ((a.has(fx::AttrSize) && got.size != a.size)
                    || (a.has(fx::AttrAcModTime) && got.mtime != std::int64_t(a.mtime))) {
                    out.why = QStringLiteral("the server's shell sees another file at that path");
                    return out;
                }
                c->commandWay = Connection::CommandWay::Shell;
                if (firstUse)
                    out.note = QStringLiteral("Checksums by a command on the server: %1.")
                                   .arg(QString::fromLatin1(hashing::commandName(algo)));
                out.algo = algo;
                out.hex = got.hex;
                out.via = QString::fromLatin1(hashing::commandName(algo));
                return out;
            }
            // Once the shell form has worked, an answer without size and time is blamed on this
            // one request and does not count as proof that there is no shell.
            if (c->commandWay == Connection::CommandWay::Shell) {
                out.why = QStringLiteral("the server's shell gave no checksum");
                return out;
            }
            // Spares the remaining algorithms and later files the shell attempt. commandWay stays
            // Unknown until a plain command has given a hash.
            c->noShell = true;
        }
        if (!runCommand(*c, *plain, answer)) {
            if (c->lost)
                return out;
            answer.clear();
        }
        const QByteArray hex = hashing::parsePlainAnswer(algo, answer, target);
        if (hex.isEmpty()) {
            // With the plain form already proven, an empty answer concerns this file alone and
            // strikes nothing off. While the way is still unknown, it strikes off the algorithm.
            if (c->commandWay == Connection::CommandWay::Plain) {
                out.why = QStringLiteral("the server's command gave no checksum");
                return out;
            }
            c->commandFailed.add(algo);
            continue;
        }
        // No shell to ask for the size: the server runs the command on the
        // files it serves over SFTP.
        c->commandWay = Connection::CommandWay::Plain;
        if (firstUse)
            out.note = QStringLiteral("Checksums by a command on the server: %1.")
                           .arg(QString::fromLatin1(hashing::commandName(algo)));
        out.algo = algo;
        out.hex = hex;
        out.via = QString::fromLatin1(hashing::commandName(algo));
        return out;
    }
    // Reached when none of the three algorithms is left. From now on expectedHash and this method
    // give up on commands without asking the server.
    c->commandWay = Connection::CommandWay::None;
    out.why = QStringLiteral("the server offers no checksum");
    return out;
}

}  // namespace inet
