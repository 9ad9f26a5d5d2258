// Folder listings: MLSD or LIST read into a find handle.

#include <QDate>
#include <QDeadlineTimer>

#include <algorithm>
#include <optional>

#include "connection/listparse.h"

#include "connection/engine_internal.h"

namespace inet {

// Reads the listing to its end. One that goes past its bounds in entries,
// bytes or time is cut off (its data connection closed, which the server
// answers with its final reply) and fails as a whole.
FtpEngine::ListEnd FtpEngine::readListing(Connection& c, DataChannel& d, bool mlsd, const QString& mask,
                                          FindList& out, const QDeadlineTimer& whole)
{
    const QDate today = QDate::currentDate();
    QByteArray partial;      // a line split across two reads
    bool skipping = false;   // inside a line too long to keep
    std::vector<char> buf(kIoBuffer);
    auto takeLine = [&](const char* p, qsizetype n) {
        if (n > 0 && p[n - 1] == '\r')
            --n;
        if (n == 0)
            return;
        const QString text = isValidUtf8(p, std::size_t(n)) ? QString::fromUtf8(p, n) : QString::fromLatin1(p, n);
        std::optional<WIN32_FIND_DATA> fd = mlsd ? listparse::parseMlsdLine(text)
                                                 : listparse::parseListLine(text, today);
        if (fd && listparse::isPlainName(fd->cFileName) && listparse::maskMatches(mask, fd->cFileName))
            out.add(*fd);
    };
    if (!d.socket)
        return ListEnd::Whole;  // the server said it is done without sending anything
    const std::size_t maxEntries = std::size_t(std::max<std::int64_t>(0, m_limits.listEntries));
    std::int64_t received = 0;
    boundReadAhead(*d.socket);
    for (;;) {
        if (whole.hasExpired()) {
            d.socket->abort();
            return ListEnd::CutOff;
        }
        const qint64 left = std::max<qint64>(0, whole.remainingTime());
        const Wait w = waitReadable(*d.socket, int(std::min<qint64>(m_timeouts.dataMs, left)));
        if (w == Wait::Closed)
            break;
        if (w == Wait::Timeout && whole.hasExpired())
            continue;
        if (w != Wait::Ready) {
            markLost(c);
            return ListEnd::Failed;
        }
        const qint64 n = d.socket->read(buf.data(), qint64(buf.size()));
        if (n <= 0)
            continue;
        received += n;
        if (received > m_limits.listBytes) {
            d.socket->abort();
            return ListEnd::CutOff;
        }
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (!skipping) {
                if (partial.size() + (stop - p) > kMaxListLine) {
                    skipping = true;
                    partial.clear();
                } else if (nl && partial.isEmpty()) {
                    takeLine(p, stop - p);
                } else {
                    partial.append(p, stop - p);
                    if (nl) {
                        takeLine(partial.constData(), partial.size());
                        partial.clear();
                    }
                }
            }
            if (nl)
                skipping = false;
            p = nl ? nl + 1 : end;
        }
        if (out.count > maxEntries) {
            d.socket->abort();
            return ListEnd::CutOff;
        }
    }
    if (!skipping && !partial.isEmpty())
        takeLine(partial.constData(), partial.size());
    return out.count > maxEntries ? ListEnd::CutOff : ListEnd::Whole;
}

HINTERNET FtpEngine::findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c || !safeArg(searchPath))
        return 0;
    c->dataRefusal.clear();
    const qsizetype slash = searchPath.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QString() : searchPath.left(slash);
    QString mask = searchPath.mid(slash + 1);
    if (mask.isEmpty())
        mask = QStringLiteral("*.*");
    if (slash == 0)
        folder = QStringLiteral("/");
    const QDeadlineTimer whole(std::max(0, m_limits.listMs));
    Reply r;
    if (!folder.isEmpty() && (!command(*c, "CWD " + wire(folder), r) || r.kind() != 2))
        return 0;

    auto list = std::make_unique<FindList>();
    list->connection = hConnection;
    for (;;) {
        const bool mlsd = c->mlsd;
        DataChannel d;
        if (!prepareData(*c, d))
            return 0;
        Reply first;
        if (!startTransfer(*c, d, mlsd ? "MLSD" : "LIST", first)) {
            // A server that names MLST but cannot list with MLSD.
            if (mlsd && !c->lost && (first.code == 500 || first.code == 502)) {
                c->mlsd = false;
                continue;
            }
            return 0;
        }
        if (!secureData(*c, d.socket))
            return 0;
        const ListEnd end = readListing(*c, d, mlsd, mask, *list, whole);
        if (end == ListEnd::Failed)
            return 0;
        endData(d.socket);
        if (first.kind() == 1 && (!readReply(*c, r) || r.kind() != 2)) {
            if (r.code)
                c->dataRefusal = QString::number(r.code) + QLatin1Char(' ') + decodeServerText(r.first);
            return 0;
        }
        if (end == ListEnd::CutOff)
            return 0;
        break;
    }
    if (list->count == 0)
        return 0;
    list->fill(fd);
    return add(std::move(list));
}

bool FtpEngine::findNext(HINTERNET hFind, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hFind});
    FindList* list = op.ok() ? lookup<FindList>(hFind) : nullptr;
    return list && list->fill(fd);
}

}  // namespace inet
