// File transfers over SFTP: reads and writes of `chunk` bytes each, up to
// `inFlight` of them under way, so the link is never idle waiting for one
// reply. Reads are delivered in the order of their offsets whatever order
// their replies come in; a reply shorter than asked in the middle of a file
// is followed by a read of the rest. Memory is bounded by the requests in
// flight.

#include <cstring>

#include <QElapsedTimer>

#include "connection/sftp_internal.h"

namespace inet {

namespace {

// A download across distance keeps this much in flight per second of round
// trip, bounded: 8 MB at 40 ms.
constexpr std::uint64_t kFarBytesPerSecond = 200'000'000;
constexpr std::uint64_t kFarInFlightBytes = 16u << 20;

QString what(const char* request, const QByteArray& path)
{
    return QLatin1String(request) + QLatin1Char(' ') + shown(path);
}

}  // namespace

HINTERNET SftpEngine::openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access,
                                 std::uint32_t /*flags*/, const FileStart& start)
{
    // The transfer type changes nothing: SFTP moves a file's bytes as they
    // are, so every transfer can begin at an offset.
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return 0;
    if (path.isEmpty() || !safeArg(path) || (access != GENERIC_READ && access != GENERIC_WRITE)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return 0;
    }
    const bool reading = access == GENERIC_READ;
    if (reading && start.append) {
        fail(*c, Cause::Invalid, QStringLiteral("A download cannot append"));
        return 0;
    }
    const QByteArray target = remotePath(*c, path);
    std::uint32_t pflags = fx::OpenRead;
    if (!reading)
        pflags = fx::OpenWrite | fx::OpenCreate | (start.offset == 0 && !start.append ? std::uint32_t(fx::OpenTruncate) : 0u);
    SftpWriter w;
    w.string(target).u32(pflags).u32(0);
    SftpPacket p;
    QByteArray handle;
    QElapsedTimer asked;
    asked.start();
    if (!request(*c, fx::Open, w.bytes, p) || !handleOf(*c, p, handle, what("OPEN", target)))
        return 0;
    // The shortest round trip seen: what the reads in flight must cover.
    const qint64 took = asked.nsecsElapsed();
    c->roundTripNs = c->roundTripNs == 0 ? took : std::min(c->roundTripNs, took);

    auto f = std::make_unique<File>();
    f->connection = hConnection;
    f->reading = reading;
    f->handle = handle;
    f->offset = start.offset;
    const SftpTuning tuning = boundedTuning(c->settings.sftp);
    const std::uint32_t told = reading ? c->maxRead : c->maxWrite;
    const bool largeWrites = !reading && tuning.writeBytes > 0;
    // Larger requests only where the server said it takes them.
    f->chunk = std::min(largeWrites ? tuning.writeBytes : tuning.requestBytes, told ? told : std::uint32_t(32 * 1024));
    f->inFlight = tuning.inFlight;
    if (reading) {
        // Across distance the reads in flight carry what the link moves in a
        // round trip (up to kFarBytesPerSecond), at most kFarInFlightBytes.
        const std::uint64_t far = std::min<std::uint64_t>(
            std::uint64_t(double(c->roundTripNs) * 1e-9 * double(kFarBytesPerSecond)), kFarInFlightBytes);
        f->inFlight = std::max<int>(f->inFlight, int(far / f->chunk));
    }
    if (!reading) {
        // A WRITE sized to end where an SSH packet does: a 32 KiB WRITE is a
        // few bytes longer than what libssh puts in one packet to sshd, and
        // its tail would go as a tiny packet of its own, with a MAC to set up
        // and a send() of its own (without them an upload's thread works a
        // sixth less).
        const std::uint32_t head = std::uint32_t(writeHeaderBytes(handle));
        const std::uint32_t whole = (f->chunk + head) / kSshPacketData * kSshPacketData;
        if (whole > head)
            f->chunk = whole - head;
        if (largeWrites)
            f->inFlight = int(std::clamp<std::uint64_t>(
                std::uint64_t(tuning.requestBytes) * std::uint64_t(std::max(1, tuning.inFlight)) / f->chunk, 1,
                std::uint64_t(std::max(1, tuning.inFlight))));
    }
    f->path = target;
    if (reading && !startReading(*c, *f, start)) {
        closeRemote(*c, handle);
        return 0;
    }
    if (!reading) {
        f->modified = start.modified;
        c->uploadTime = TimeSet::NotOffered;
        c->uploadTimeWhy.clear();
    }
    if (!reading && start.append) {
        // Appending is writing at the end the server has now.
        SftpWriter fs;
        fs.string(handle);
        SftpAttrs a;
        SftpPacket reply;
        SftpReader r(reply.body);
        if (!request(*c, fx::Fstat, fs.bytes, reply) || reply.type != fx::Attrs || !readAttrs(r, a)
            || !a.has(fx::AttrSize)) {
            if (!c->lost && reply.type == fx::Status)
                statusOk(*c, reply, what("FSTAT", target));
            if (c->failure.cause == Cause::None && !c->lost)
                fail(*c, Cause::Protocol, what("FSTAT", target) + QStringLiteral(": no size"));
            closeRemote(*c, handle);
            return 0;
        }
        f->offset = a.size;
    }
    const HINTERNET h = add(std::move(f));
    c->file = h;
    return h;
}

// FSTAT goes with the first READs, so the size the file must reach costs
// no round trip of its own and comes from the open file, not from a listing
// that may be stale. Where the listing says the file is covered by the
// reads in flight, they are asked at once and the CLOSE goes right behind
// them: a small file takes OPEN, then READ + CLOSE.
bool SftpEngine::startReading(Connection& c, File& f, const FileStart& start)
{
    // Twice what the reads in flight can bring, so a grant at half never
    // holds them back.
    c.windowWanted = std::max<std::uint32_t>(
        c.windowWanted, std::uint32_t(std::min<std::uint64_t>(
                            2 * std::uint64_t(std::max(1, f.inFlight)) * (f.chunk + 64), 256u << 20)));
    f.listed = start.listedSize;
    SftpWriter fs;
    fs.string(f.handle);
    f.statId = send(c, fx::Fstat, fs.bytes);
    if (!f.statId)
        return false;
    if (f.listed >= 0) {
        const std::uint64_t rest = std::uint64_t(f.listed) > f.offset ? std::uint64_t(f.listed) - f.offset : 0;
        const std::uint64_t reads = std::max<std::uint64_t>(1, (rest + f.chunk - 1) / f.chunk);
        f.window = int(std::min<std::uint64_t>(reads, std::uint64_t(std::max(1, f.inFlight))));
        if (reads <= std::uint64_t(f.window)) {
            if (!topUpReads(c, f))
                return false;
            SftpWriter cw;
            cw.string(f.handle);
            f.closeId = send(c, fx::Close, cw.bytes);
            if (!f.closeId)
                return false;
        }
    }
    if (!topUpReads(c, f))
        return false;
    return sendOut(c, false) >= 0;
}

void SftpEngine::takeSize(Connection& c, File& f)
{
    const auto it = c.replies.find(f.statId);
    if (it == c.replies.end())
        return;
    const SftpPacket p = std::move(it->second);
    c.replies.erase(it);
    f.statId = 0;
    // A server that gives no size leaves the listed one to check against.
    SftpReader r(p.body);
    SftpAttrs a;
    if (p.type == fx::Attrs && readAttrs(r, a) && a.has(fx::AttrSize)) {
        f.sized = true;
        f.size = a.size;
    }
}

bool SftpEngine::reopen(Connection& c, File& f)
{
    // The file goes on past the reads asked with its CLOSE: it is opened
    // again where it was, its CLOSE's answer no longer wanted.
    abandon(c, f.closeId);
    f.closeId = 0;
    SftpWriter w;
    w.string(f.path).u32(fx::OpenRead).u32(0);
    SftpPacket p;
    QByteArray handle;
    if (!request(c, fx::Open, w.bytes, p) || !handleOf(c, p, handle, what("OPEN", f.path)))
        return false;
    f.handle = handle;
    return true;
}

bool SftpEngine::topUpReads(Connection& c, File& f)
{
    if (f.endSeen)
        return true;
    // With a CLOSE sent ahead, nothing more is asked before the size is
    // known; every byte up to the size asked is enough unless the file grows.
    if (f.closeId && f.statId)
        return true;
    if (f.sized && !f.grows && f.offset >= f.size)
        return true;
    // Asked in batches: several READs go in one channel packet, one send
    // and one wake-up of the server, instead of one for each reply taken.
    const int want = std::min(f.window, f.inFlight);
    if (!f.requests.empty() && want - int(f.requests.size()) < std::max(1, want / 8))
        return true;
    if (f.closeId && !reopen(c, f))
        return false;
    while (!f.endSeen && int(f.requests.size()) < want) {
        SftpWriter w;
        w.string(f.handle).u64(f.offset).u32(f.chunk);
        const std::uint32_t id = send(c, fx::Read, w.bytes);
        if (!id)
            return false;
        f.requests.emplace_back(id, f.offset, f.chunk);
        f.offset += f.chunk;
    }
    return true;
}

// Takes the replies that came for the file's requests.
bool SftpEngine::takeReply(Connection& c, File& f, SftpPacket&)
{
    if (c.replies.empty())
        return true;  // nothing came: the requests need no look
    if (f.statId)
        takeSize(c, f);
    for (std::size_t i = 0; i < f.requests.size(); ++i) {
        File::Request& req = f.requests[i];
        if (req.done)
            continue;
        const auto it = c.replies.find(req.id);
        if (it == c.replies.end())
            continue;
        SftpPacket p = std::move(it->second);
        c.replies.erase(it);
        req.done = true;
        if (!f.reading) {
            if (!statusOk(c, p, QStringLiteral("WRITE")))
                return false;
            continue;
        }
        if (p.type == fx::Status) {
            SftpReader r(p.body);
            std::uint32_t code = 0;
            if (r.u32(code) && code == fx::Eof) {
                req.eof = true;
                continue;
            }
            if (statusOk(c, p, QStringLiteral("READ")))
                fail(c, Cause::Protocol, QStringLiteral("READ: an OK status carries no data"));
            return false;
        }
        SftpReader r(p.body);
        std::uint32_t got = 0;
        // The data stays in the packet, behind its length: no copy of its own.
        if (p.type != fx::Data || !r.u32(got) || got > req.length || qsizetype(got) > r.left()) {
            fail(c, Cause::Protocol, QStringLiteral("READ: the answer is not the data asked for"));
            return false;
        }
        if (got == 0) {
            req.eof = true;
            continue;
        }
        req.data = std::move(p.body);
        req.data.truncate(4 + qsizetype(got));
        req.taken = 4;
        const std::uint64_t reach = req.offset + got;
        if (f.sized && !f.grows && reach >= f.size) {
            // At the size FSTAT gave the file ends, with no READ more to
            // learn it; past it the file grows, and is read to its end.
            if (reach == f.size)
                req.last = true;
            else
                f.grows = true;
        }
        if (req.last) {
        } else if (got < req.length) {
            // Fewer bytes than asked: the rest is asked for again, right
            // after this piece, so the order of offsets holds.
            if (f.closeId && !reopen(c, f))
                return false;
            SftpWriter w;
            w.string(f.handle).u64(req.offset + got).u32(req.length - got);
            const std::uint32_t id = send(c, fx::Read, w.bytes);
            if (!id)
                return false;
            File::Request rest(id, req.offset + got, req.length - got);
            f.requests.insert(f.requests.begin() + qsizetype(i) + 1, rest);
        } else if (f.window < f.inFlight) {
            f.window = std::min(f.inFlight, f.window * 2);
        }
    }
    return true;
}

// The end is met: the reads asked past it are not wanted.
void SftpEngine::endReading(Connection& c, File& f)
{
    f.endSeen = true;
    for (const File::Request& r : f.requests)
        if (!r.done)
            abandon(c, r.id);
    f.requests.clear();
}

bool SftpEngine::read(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    if (read)
        *read = 0;
    // Most calls find their bytes here already, inside a piece that goes on
    // past them: taken without an operation's bookkeeping, as nothing waits,
    // sends or can be stopped. The call that ends a piece goes the long way,
    // which asks for the next pieces.
    if (m_depth == 0 && read && buffer) {
        File* f = lookup<File>(hFile);
        if (f && f->reading && !f->failed && !f->requests.empty()) {
            File::Request& front = f->requests.front();
            Connection* c = front.done && !front.eof && front.data.size() - front.taken > qsizetype(toRead)
                                ? lookup<Connection>(f->connection)
                                : nullptr;
            if (c && !c->lost) {
                if (c->failure.cause != Cause::None)
                    c->failure = {};
                std::memcpy(buffer, front.data.constData() + front.taken, toRead);
                front.taken += toRead;
                *read = toRead;
                return true;
            }
        }
    }
    Op op(*this, {hFile});
    File* f = op.ok() ? lookup<File>(hFile) : nullptr;
    Connection* c = f ? lookup<Connection>(f->connection) : nullptr;
    if (!c || !f->reading || f->failed || !read) {
        return false;
    }
    op.uses(f->connection);
    c->failure = {};
    if (c->lost) {
        f->failed = true;
        return false;
    }
    // The buffer is filled whole unless the file ends: callers take a
    // short read for the end, as with FTP.
    char* out = static_cast<char*>(buffer);
    std::uint32_t delivered = 0;
    SftpPacket unused;
    // The time limit runs from the last byte taken; set only when a wait
    // comes, as most calls find their bytes already here.
    QDeadlineTimer deadline;
    bool timing = false;
    while (delivered < toRead) {
        if (f->requests.empty() && f->endSeen)
            break;
        // An end is checked against FSTAT's size: awaited if it is still to come.
        if (!f->requests.empty() && f->requests.front().done && !(f->requests.front().eof && f->statId)) {
            File::Request& front = f->requests.front();
            if (front.eof) {
                const std::uint64_t want = f->sized ? f->size : std::uint64_t(std::max<std::int64_t>(0, f->listed));
                if ((f->sized || f->listed >= 0) && front.offset < want) {
                    f->endedEarly = true;
                    f->endedAt = front.offset;
                    f->size = want;
                }
                endReading(*c, *f);
                break;
            }
            const qsizetype n = std::min<qsizetype>(qsizetype(toRead - delivered), front.data.size() - front.taken);
            std::memcpy(out + delivered, front.data.constData() + front.taken, std::size_t(n));
            front.taken += n;
            delivered += std::uint32_t(n);
            if (front.taken == front.data.size()) {
                const bool last = front.last;
                f->requests.pop_front();
                if (last) {
                    endReading(*c, *f);
                    break;
                }
            }
            timing = false;
            continue;
        }
        if (!timing) {
            deadline = QDeadlineTimer(std::max(1, running().timeouts.dataMs));
            timing = true;
        }
        if (!topUpReads(*c, *f) || !pump(*c, deadline, Pump::Wait) || !takeReply(*c, *f, unused)) {
            f->failed = true;
            *read = delivered;
            return false;
        }
    }
    topUpReads(*c, *f);
    *read = delivered;
    return true;
}

bool SftpEngine::sendWrite(Connection& c, File& f, const char* data, std::uint32_t n)
{
    if (c.lanes || spreadNow(c, f))
        return sendRange(c, f, data, n);
    const QDeadlineTimer deadline(std::max(1, running().timeouts.dataMs));
    SftpPacket unused;
    while (int(f.requests.size()) >= f.inFlight) {
        if (!pump(c, deadline, Pump::QueueFull) || !takeReply(c, f, unused))
            return false;
        while (!f.requests.empty() && f.requests.front().done)
            f.requests.pop_front();
    }
    // Small writes were collected in a packet of their own, which goes as
    // it is; larger ones are copied once, into the packet.
    const std::uint32_t id = data ? sendWriteRequest(c, f.handle, f.offset, data, n)
                                  : sendWritePacket(c, f.handle, f.offset, f.staging);
    if (!id)
        return false;
    f.requests.emplace_back(id, f.offset, n);
    f.offset += n;
    // Sends what the window takes now, without waiting.
    return pump(c, deadline, Pump::Queue) && takeReply(c, f, unused);
}

bool SftpEngine::write(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written)
{
    if (written)
        *written = 0;
    Op op(*this, {hFile});
    File* f = op.ok() ? lookup<File>(hFile) : nullptr;
    Connection* c = f ? lookup<Connection>(f->connection) : nullptr;
    if (!c || f->reading || f->failed || !written)
        return false;
    op.uses(f->connection);
    c->failure = {};
    if (c->lost) {
        f->failed = true;
        return false;
    }
    const char* p = static_cast<const char*>(buffer);
    std::uint32_t left = toWrite;
    // Pieces smaller than a request are collected behind room for the
    // WRITE's header, so the packet needs no copy of its own to be sent.
    const qsizetype head = writeHeaderBytes(f->handle);
    while (left > 0) {
        const std::uint32_t staged = f->staging.isEmpty() ? 0 : std::uint32_t(f->staging.size() - head);
        if (staged == 0 && left >= f->chunk) {
            if (!sendWrite(*c, *f, p, f->chunk)) {
                f->failed = true;
                return false;
            }
            p += f->chunk;
            left -= f->chunk;
            continue;
        }
        if (f->staging.isEmpty()) {
            f->staging.reserve(head + qsizetype(f->chunk));
            f->staging.resize(head);
        }
        const std::uint32_t take = std::min<std::uint32_t>(left, f->chunk - staged);
        f->staging.append(p, qsizetype(take));
        p += take;
        left -= take;
        if (staged + take == f->chunk) {
            if (!sendWrite(*c, *f, nullptr, f->chunk)) {
                f->failed = true;
                return false;
            }
        }
    }
    *written = toWrite;
    return true;
}

bool SftpEngine::finishFile(File& f)
{
    Connection* c = lookup<Connection>(f.connection);
    if (!c)
        return false;
    // A read or write that failed has said why: the close keeps it.
    const Failure earlier = f.failed ? c->failure : Failure{};
    c->failure = {};
    bool ok = !f.failed && !c->lost;
    const int replyMs = running().timeouts.replyMs;
    std::uint32_t setId = 0;
    if (ok && !f.reading) {
        // The last piece, then the time and the CLOSE right behind it, all
        // before any status is awaited: the server takes a handle's requests
        // in order, so an upload ends in one round trip.
        const qsizetype staged = f.staging.isEmpty() ? 0 : f.staging.size() - writeHeaderBytes(f.handle);
        if (staged > 0 && !sendWrite(*c, f, nullptr, std::uint32_t(staged)))
            ok = false;
        f.staging.clear();
        // The other channels' WRITEs all answered before the time is set.
        if (ok && c->lanes && !endLanes(*c, f))
            ok = false;
        if (ok && f.modified.isValid()) {
            const auto secs = std::uint32_t(std::clamp<qint64>(f.modified.toSecsSinceEpoch(), 0, 0xffffffffLL));
            SftpWriter w;
            // Version 3 sets both times together: the access time goes with it.
            w.string(f.handle).u32(fx::AttrAcModTime).u32(secs).u32(secs);
            setId = send(*c, fx::Fsetstat, w.bytes);
        }
        if (ok && !stopAsked()) {
            SftpWriter cw;
            cw.string(f.handle);
            f.closeId = send(*c, fx::Close, cw.bytes);
        }
        const QDeadlineTimer deadline(std::max(1, running().timeouts.dataMs));
        SftpPacket unused;
        while (ok) {
            while (!f.requests.empty() && f.requests.front().done)
                f.requests.pop_front();
            if (f.requests.empty())
                break;
            if (!pump(*c, deadline, Pump::Wait) || !takeReply(*c, f, unused))
                ok = false;
        }
    }
    dropLanes(*c, f);  // a failed upload's other channels
    if (f.reading && !(f.endSeen && f.requests.empty()))
        ok = false;  // closed before the end
    for (const File::Request& r : f.requests)
        if (!r.done)
            abandon(*c, r.id);
    f.requests.clear();
    if (f.statId)
        abandon(*c, std::exchange(f.statId, 0));
    if (setId && !ok) {
        abandon(*c, setId);
    } else if (setId) {
        // A time the server would not set leaves the file, which is whole.
        SftpPacket p;
        const Failure before = c->failure;
        if (awaitReply(*c, setId, p, replyMs) && statusOk(*c, p, what("FSETSTAT", f.path))) {
            c->uploadTime = TimeSet::Set;
        } else {
            c->uploadTime = TimeSet::Refused;
            c->uploadTimeWhy = c->failure.text;
            if (!c->lost)
                c->failure = before;
        }
    }
    const Failure why = c->failure.cause != Cause::None ? c->failure : earlier;
    bool closed = false;
    if (const std::uint32_t id = std::exchange(f.closeId, 0)) {
        // Sent ahead: its answer is awaited, unless a stop came meanwhile.
        SftpPacket p;
        if (c->lost || !ok || stopAsked())
            abandon(*c, id);
        else
            closed = awaitReply(*c, id, p, replyMs) && statusOk(*c, p, QStringLiteral("CLOSE"));
    } else {
        closed = !c->lost && closeRemote(*c, f.handle);
    }
    if (why.cause != Cause::None)
        c->failure = why;  // the transfer's own failure says more than the close's
    if (ok && closed && f.endedEarly) {
        fail(*c, Cause::EndedEarly,
             QStringLiteral("The file ended at %1 of %2 bytes").arg(f.endedAt).arg(f.size));
        return false;
    }
    return ok && closed;
}

TimeSet SftpEngine::uploadTimeSet(HINTERNET hConnection, QString* why)
{
    const Connection* c = lookup<Connection>(hConnection);
    if (!c)
        return TimeSet::Refused;
    if (why)
        *why = c->uploadTimeWhy;
    return c->uploadTime;
}

}  // namespace inet
