// Checksums of remote files over FTP: HASH (draft-bryan-ftpext-hash), its
// algorithm chosen with OPTS HASH, else the older XSHA256, XSHA1, XMD5 and
// XCRC. What FEAT offered is kept on the connection; a way the server refuses
// as not understood is struck off for the rest of the connection.

#include "connection/engine_internal.h"

namespace inet {

namespace {

// A refusal that says the command or its argument is not known (RFC 959):
// asking that way again is useless. Others (550: no such file, not allowed)
// concern the one file.
bool notUnderstood(int code)
{
    return code == 500 || code == 501 || code == 502 || code == 504;
}

}  // namespace

hashing::Algo FtpEngine::expectedHash(HINTERNET hConnection, bool)
{
    auto* c = lookup<Connection>(hConnection);
    return c ? c->hashes.next() : hashing::Algo::None;
}

hashing::RemoteHash FtpEngine::remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t, bool)
{
    hashing::RemoteHash out;
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c) {
        out.why = QStringLiteral("no connection");
        return out;
    }
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        out.why = QStringLiteral("the path holds a line break");
        return out;
    }
    hashing::FtpHashes& h = c->hashes;
    Reply r;
    for (;;) {
        const hashing::Algo a = h.next();
        if (a == hashing::Algo::None) {
            out.why = QStringLiteral("the server offers no checksum");
            return out;
        }
        const bool byHash = h.hash.has(a);
        if (byHash && h.current != a) {
            if (!command(*c, "OPTS HASH " + hashing::name(a).toLatin1(), r))
                return out;
            if (r.kind() != 2) {
                h.hash.remove(a);
                continue;
            }
            h.current = a;
        }
        const QByteArray verb = byHash ? QByteArray("HASH") : hashing::xCommand(a);
        if (!command(*c, verb + ' ' + wire(path), r))
            return out;
        if (r.kind() != 2) {
            if (notUnderstood(r.code)) {
                if (byHash)
                    h.hash = {};
                else
                    h.x.remove(a);
                continue;
            }
            out.why = QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.last.trimmed()), c->secrets);
            return out;
        }
        out.via = QString::fromLatin1(verb);
        if (byHash) {
            const std::optional<hashing::HashReply> got = hashing::parseHashReply(r.last);
            if (!got) {
                out.why = QStringLiteral("the server's answer to HASH is not a checksum");
                return out;
            }
            // A part of the file says nothing of the whole. The whole of
            // another length than arrived is the server's file, and its
            // checksum tells the difference.
            if (got->from != 0) {
                out.why = QStringLiteral("the server hashed bytes %1-%2, not the whole file").arg(got->from).arg(got->to);
                return out;
            }
            out.algo = got->algo;
            out.hex = got->hex;
        } else {
            out.algo = a;
            out.hex = hashing::parseXReply(a, r.last);
            if (out.hex.isEmpty()) {
                // Answered, but not with a checksum: a server that takes any
                // command (or knows this one otherwise) is not asked again.
                h.x.remove(a);
                out.why = QStringLiteral("the server's answer to %1 is not a checksum").arg(QString::fromLatin1(verb));
                out.algo = hashing::Algo::None;
                return out;
            }
        }
        c->reply.clear();
        return out;
    }
}

}  // namespace inet
