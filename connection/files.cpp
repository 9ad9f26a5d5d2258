// File transfers: RETR, STOR and APPE through the engine's own buffers,
// restarted at an offset with REST.

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "connection/engine_internal.h"

namespace inet {

namespace {

// The size a reply to RETR names, as vsftpd, proftpd and pure-ftpd write
// it: "Opening BINARY mode data connection for a.bin (1234 bytes)".
std::optional<std::uint64_t> sizeInReply(const QByteArray& line)
{
    const qsizetype end = line.lastIndexOf(" bytes)");
    const qsizetype open = end > 0 ? line.lastIndexOf('(', end) : -1;
    if (open < 0)
        return std::nullopt;
    bool ok = false;
    const qulonglong v = line.mid(open + 1, end - open - 1).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

}  // namespace

HINTERNET FtpEngine::openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access,
                                std::uint32_t flags, const FileStart& start)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return 0;
    c->dataRefusal.clear();
    if (path.isEmpty() || !safeArg(path) || (access != GENERIC_READ && access != GENERIC_WRITE)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return 0;
    }
    const bool ascii = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
    const bool reading = access == GENERIC_READ;
    const bool restart = start.offset > 0 && !(start.append && !reading);
    if (ascii && (restart || start.append)) {
        // Line ends change the byte counts: no offset means the same on both sides.
        fail(*c, Cause::Invalid, QStringLiteral("An ASCII transfer cannot be resumed"));
        return 0;
    }
    if (reading && start.append) {
        fail(*c, Cause::Invalid, QStringLiteral("A download cannot append"));
        return 0;
    }
    if (!setType(*c, ascii ? 'A' : 'I'))
        return 0;
    // The size a binary download of a listed file must reach, asked before
    // it starts: a 226 after fewer bytes (a file cut on the server
    // meanwhile) is no whole file. In ASCII mode line ends change the count.
    // A server whose replies to RETR have named the size SIZE gave, as
    // "(N bytes)", is not asked again for a file from its start: its reply
    // says it, with no round trip of its own.
    const bool checks = reading && !ascii && c->sizeCmd && start.listedSize >= 0;
    const bool told = checks && c->sizeInReply && start.offset == 0;
    std::optional<std::uint64_t> size;
    if (checks && !told) {
        Reply r;
        if (!command(*c, "SIZE " + wire(path), r))
            return 0;
        bool ok = false;
        const qulonglong v = r.first.trimmed().toULongLong(&ok);
        if (r.code == 213 && ok)
            size = v;
    }
    DataChannel d;
    if (!prepareData(*c, d))
        return 0;
    if (restart) {
        // REST goes right before the transfer command, as RFC 3659 asks.
        Reply r;
        if (!command(*c, "REST " + QByteArray::number(qulonglong(start.offset)), r))
            return 0;
        if (r.code != 350) {
            if (r.kind() == 2 || r.kind() == 1)  // not the answer REST has: no transfer may follow it
                fail(*c, Cause::Protocol, QStringLiteral("The server did not accept the restart: ") + c->reply);
            return 0;
        }
    }
    const QByteArray verb = reading ? "RETR " : (start.append ? "APPE " : "STOR ");
    Reply first;
    if (!startTransfer(*c, d, verb + wire(path), first))
        return 0;
    if (!secureData(*c, d.socket))
        return 0;
    if (checks && start.offset == 0) {
        const std::optional<std::uint64_t> said = sizeInReply(first.first);
        if (told && !said)
            c->sizeInReply = false;  // the next file asks again
        if (told)
            size = said;
        else
            c->sizeInReply = said && said == size;
    }

    if (!d.socket && !reading) {
        // "Done" before a byte was sent: no upload can go there.
        fail(*c, Cause::Protocol, QStringLiteral("The server ended the upload before it began: ") + c->reply);
        return 0;
    }
    auto f = std::make_unique<FileTransfer>();
    f->connection = hConnection;
    f->reading = reading;
    f->ascii = ascii;
    f->reached = start.offset;
    f->sized = size.has_value();
    f->size = size.value_or(0);
    f->data = std::move(d.socket);
    if (f->data)
        boundReadAhead(*f->data);
    else
        f->eof = true;
    f->buffer.resize(kIoBuffer + 1);
    if (reading && ascii)
        f->raw.resize(kIoBuffer);
    if (first.kind() == 2) {
        f->finalSeen = true;
        f->finalOk = true;
    }
    const HINTERNET h = add(std::move(f));
    c->file = h;
    return h;
}

bool FtpEngine::fillRead(FileTransfer& f)
{
    Connection* c = lookup<Connection>(f.connection);
    f.pos = f.len = 0;
    const Wait w = waitReadable(*f.data, running().timeouts.dataMs);
    if (w == Wait::Closed) {
        f.eof = true;
        if (f.ascii)
            f.len = f.down.finish(f.buffer.data());
        return true;
    }
    if (w != Wait::Ready) {
        f.failed = true;
        if (w == Wait::Timeout && c)
            markLost(*c, w);
        return false;
    }
    if (!f.ascii) {
        const qint64 n = f.data->read(f.buffer.data(), qint64(kIoBuffer));
        if (n < 0) {
            f.failed = true;
            return false;
        }
        f.len = std::size_t(n);
        f.reached += std::uint64_t(n);
    } else {
        const qint64 n = f.data->read(f.raw.data(), qint64(kIoBuffer));
        if (n < 0) {
            f.failed = true;
            return false;
        }
        f.len = f.down.convert(f.raw.data(), std::size_t(n), f.buffer.data());
    }
    return true;
}

bool FtpEngine::read(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    if (read)
        *read = 0;
    Op op(*this, {hFile});
    FileTransfer* f = op.ok() ? lookup<FileTransfer>(hFile) : nullptr;
    if (!f || !f->reading || f->failed || !read || (!buffer && toRead))
        return false;
    if (auto* c = lookup<Connection>(f->connection))
        op.uses(c->session), op.uses(f->connection);
    char* out = static_cast<char*>(buffer);
    std::uint32_t got = 0;
    while (got < toRead) {
        if (f->pos < f->len) {
            const std::size_t n = std::min<std::size_t>(toRead - got, f->len - f->pos);
            std::memcpy(out + got, f->buffer.data() + f->pos, n);
            f->pos += n;
            got += std::uint32_t(n);
            continue;
        }
        if (f->eof)
            break;
        if (!fillRead(*f))
            return false;
    }
    *read = got;
    return true;
}

bool FtpEngine::flushWrite(FileTransfer& f)
{
    if (f.len == 0)
        return true;
    // While the socket's own buffer is empty, hand the data to the kernel
    // directly, one copy less; what the kernel does not take at once goes
    // through the socket's buffer as before. Never on a TLS socket, where
    // the descriptor carries the encrypted stream.
    std::size_t sent = 0;
    const qintptr fd = f.data->socketDescriptor();
    if (fd >= 0 && f.data->bytesToWrite() == 0 && !qobject_cast<QSslSocket*>(f.data.get())) {
        while (sent < f.len) {
            const ssize_t n =
                ::send(int(fd), f.buffer.data() + sent, f.len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
    }
    const qint64 rest = qint64(f.len - sent);
    if (rest > 0 && f.data->write(f.buffer.data() + sent, rest) != rest) {
        f.failed = true;
        return false;
    }
    f.len = 0;
    Wait w = waitWritten(*f.data, running().timeouts.dataMs);
    if (auto* ssl = qobject_cast<QSslSocket*>(f.data.get()); ssl && w == Wait::Ready) {
        // The encrypted bytes wait in a buffer of their own: bound it too, or
        // a slow peer lets it grow with the file.
        const auto drained = [&] { return ssl->encryptedBytesToWrite() <= kSocketBuffer; };
        w = waitLoop(
            running().timeouts.dataMs, drained,
            [&](int ms) {
                // A peer that drains in well under a millisecond (a server
                // on this machine or the next) is kept up with by polling
                // briefly rather than sleeping: waking again costs more
                // there than the wait. A poll that finds nothing stops
                // polling for the next waits, so a slow link costs no
                // processor time.
                if (f.spinSkip > 0) {
                    --f.spinSkip;
                } else {
                    QElapsedTimer spin;
                    spin.start();
                    while (spin.nsecsElapsed() < kTlsSpinNs) {
                        ssl->waitForBytesWritten(0);
                        if (drained())
                            return;
                    }
                    f.spinSkip = kTlsSpinSkip;
                }
                ssl->waitForBytesWritten(ms);
            },
            [&] { return ssl->state() != QAbstractSocket::ConnectedState; });
    }
    if (w == Wait::Ready)
        return true;
    f.failed = true;
    if (w == Wait::Timeout)
        if (Connection* c = lookup<Connection>(f.connection))
            markLost(*c, w);
    return false;
}

bool FtpEngine::write(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written)
{
    if (written)
        *written = 0;
    Op op(*this, {hFile});
    FileTransfer* f = op.ok() ? lookup<FileTransfer>(hFile) : nullptr;
    if (!f || f->reading || f->failed || !written || (!buffer && toWrite))
        return false;
    if (auto* c = lookup<Connection>(f->connection))
        op.uses(c->session), op.uses(f->connection);
    const char* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < toWrite) {
        if (!f->ascii) {
            const std::size_t n = std::min<std::size_t>(toWrite - done, kIoBuffer - f->len);
            std::memcpy(f->buffer.data() + f->len, in + done, n);
            f->len += n;
            done += n;
        } else {
            // Each input byte can take two in the buffer.
            const std::size_t n = std::min<std::size_t>(toWrite - done, (kIoBuffer - f->len) / 2);
            f->len += f->up.convert(in + done, n, f->buffer.data() + f->len);
            done += n;
        }
        if (kIoBuffer - f->len < 2 && !flushWrite(*f))
            return false;
    }
    *written = toWrite;
    return true;
}

// The end of an upload's data connection kept by a duplicate descriptor:
// a FIN, then everything the server still sends is read and dropped until it
// closes its side (bounded), so closing sends no reset.
void FtpEngine::endHeld(int fd)
{
    ::shutdown(fd, SHUT_WR);
    bool ended = false;
    char scratch[4096];
    waitLoop(
        std::min(kQuitMs, running().timeouts.dataMs), [&] { return ended; },
        [&](int ms) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return;
            for (;;) {
                const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (n > 0)
                    continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    ended = true;
                break;
            }
        },
        [] { return false; });
}

// Ends a transfer: the data connection is closed (at once when a download
// stops early, after the last byte for an upload) and the final reply read.
bool FtpEngine::finishFile(FileTransfer& f)
{
    Connection* c = lookup<Connection>(f.connection);
    bool ok = !f.failed;
    if (f.data && f.reading) {
        if (!f.eof) {
            ok = false;
            f.data->abort();  // the server sees the data connection go and ends with 426
        } else if (qobject_cast<QSslSocket*>(f.data.get())) {
            endData(f.data);
        } else {
            f.data->close();
        }
    } else if (f.data) {
        if (ok && !flushWrite(f))
            ok = false;
        if (ok) {
            // A TLS 1.3 server sends session tickets on the data connection
            // too. Left unread when the socket closes, they turn the close
            // into a reset, and the server drops the end of the file it had
            // not read yet. So the connection is held open past the socket's
            // own close (after its close_notify), ended with a FIN and read to
            // the server's end.
            const int held = qobject_cast<QSslSocket*>(f.data.get()) ? ::dup(int(f.data->socketDescriptor())) : -1;
            f.data->disconnectFromHost();  // sends what is left, then the end of file
            if (const Wait w = waitDisconnected(*f.data, running().timeouts.dataMs); w != Wait::Ready) {
                ok = false;
                f.data->abort();
                if (c)
                    markLost(*c, w);
            } else if (held >= 0) {
                endHeld(held);
            }
            if (held >= 0)
                ::close(held);
        } else {
            f.data->abort();
        }
    }
    f.data.reset();
    if (!c || c->lost)
        return false;
    if (!f.finalSeen) {
        Reply r;
        c->reply.clear();
        c->failure = {};
        f.finalOk = readReply(*c, r) && r.kind() == 2;
        if (r.code == 421)
            markLost(*c, Cause::Closed, c->reply);
        if (r.code && !f.finalOk)
            c->dataRefusal = QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.first.trimmed()), c->secrets);
    }
    if (ok && f.finalOk && f.reading && f.sized && f.reached < f.size) {
        fail(*c, Cause::EndedEarly, QStringLiteral("The file ended at %1 of %2 bytes").arg(f.reached).arg(f.size));
        return false;
    }
    return ok && f.finalOk;
}

}  // namespace inet
