// Folder listings: MLSD or LIST read into a find handle.

#include <QDate>
#include <QHash>
#include <QDeadlineTimer>

#include <algorithm>
#include <optional>

#include "connection/listparse.h"

#include "connection/engine_internal.h"

namespace inet {

namespace {

// What a link's target alone tells: a folder when it ends in "/" or is ".",
// ".." or "/"; otherwise the name of an entry of the same folder it points
// to (`sibling`), when it names one.
RemoteLink kindFromTarget(QString target, QByteArray& sibling)
{
    sibling.clear();
    if (target.isEmpty())
        return RemoteLink::Unknown;
    if (target.endsWith(QLatin1Char('/')) || target == QLatin1String(".") || target == QLatin1String(".."))
        return RemoteLink::Folder;
    while (target.startsWith(QLatin1String("./")))
        target.remove(0, 2);
    if (listparse::isPlainName(target))
        sibling = toWire(target);
    return RemoteLink::Unknown;
}

}  // namespace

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
    QString target;
    auto takeLine = [&](const char* p, qsizetype n) {
        if (n > 0 && p[n - 1] == '\r')
            --n;
        if (n == 0)
            return;
        const QString text = fromWire(QByteArray::fromRawData(p, n));
        target.clear();
        bool notAnEntry = false;
        std::optional<WIN32_FIND_DATA> fd = mlsd ? listparse::parseMlsdEntry(text, &target, &notAnEntry)
                                                 : listparse::parseListEntry(text, today, &target, &notAnEntry);
        if (!fd) {
            if (!notAnEntry)
                ++c.skips.unreadable;
            return;
        }
        // What is left out is counted, so a caller can say so.
        switch (listparse::nameProblem(fd->cFileName)) {
        case listparse::NameProblem::None:
            break;
        case listparse::NameProblem::NoName:
            // A folder's own "." and its parent's ".." are no entries of it.
            if (!(fd->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || fd->cFileName.isEmpty())
                ++c.skips.noName;
            return;
        case listparse::NameProblem::Separator:
            ++c.skips.separator;
            return;
        case listparse::NameProblem::LineBreakOrNul:
            ++c.skips.lineBreakOrNul;
            return;
        }
        if (listparse::maskMatches(mask, fd->cFileName)) {
            const std::size_t before = out.count;
            out.add(*fd);
            if (fd->link != RemoteLink::None && out.count > before) {
                QByteArray sibling;
                const RemoteLink kind = kindFromTarget(target, sibling);
                out.links.push_back({before, kind, std::move(sibling)});
            }
        }
    };
    if (!d.socket)
        return ListEnd::Whole;  // the server said it is done without sending anything
    const std::size_t maxEntries = std::size_t(std::max<std::int64_t>(0, c.settings.limits.listEntries));
    std::int64_t received = 0;
    boundReadAhead(*d.socket);
    for (;;) {
        if (whole.hasExpired()) {
            d.socket->abort();
            return ListEnd::CutOff;
        }
        const qint64 left = std::max<qint64>(0, whole.remainingTime());
        const Wait w = waitReadable(*d.socket, int(std::min<qint64>(c.settings.timeouts.dataMs, left)));
        if (w == Wait::Closed)
            break;
        if (w == Wait::Timeout && whole.hasExpired())
            continue;
        if (w == Wait::Cancelled && stopAsked()) {
            // Dropping the data connection makes the server end the listing
            // with its final reply.
            d.socket->abort();
            endStopped(c);
            return ListEnd::Failed;
        }
        if (w != Wait::Ready) {
            markLost(c, w);
            return ListEnd::Failed;
        }
        const qint64 n = d.socket->read(buf.data(), qint64(buf.size()));
        if (n <= 0)
            continue;
        received += n;
        if (received > c.settings.limits.listBytes) {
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
                    ++c.skips.tooLong;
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

namespace {

std::optional<std::uint64_t> sizeFromReply(const QByteArray& text)
{
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

}  // namespace

bool FtpEngine::decideLinks(Connection& c, const QString& folder, FindList& list)
{
    if (list.links.empty())
        return true;
    std::vector<RemoteLink> kinds(list.links.size(), RemoteLink::Unknown);
    std::vector<EntryKind> targets(list.links.size(), EntryKind::Link);
    std::vector<std::uint64_t> sizes(list.links.size(), 0);

    // From the targets: a folder by its form, or an entry of this listing.
    QHash<QByteArray, std::vector<std::size_t>> wanted;
    for (std::size_t i = 0; i < list.links.size(); ++i) {
        kinds[i] = list.links[i].kind;
        if (kinds[i] == RemoteLink::Unknown && !list.links[i].sibling.isEmpty())
            wanted[list.links[i].sibling].push_back(i);
    }
    if (!wanted.isEmpty()) {
        for (std::size_t r = 0; r < list.count; ++r) {
            const FindList::Record& rec = list.at(r);
            if (rec.link != RemoteLink::None)
                continue;  // a link to a link is probed
            const auto it = wanted.constFind(list.nameOf(rec));
            if (it == wanted.cend())
                continue;
            for (const std::size_t i : *it) {
                const bool dir = rec.attributes & FILE_ATTRIBUTE_DIRECTORY;
                targets[i] = dir ? EntryKind::Folder : rec.kind;
                kinds[i] = dir ? RemoteLink::Folder : isSpecialKind(rec.kind) ? RemoteLink::Special : RemoteLink::File;
                sizes[i] = dir || isSpecialKind(rec.kind) ? 0 : rec.size;
            }
        }
    }

    // The rest from the server, a bounded number of them: a link that CWD
    // enters is a folder (and CWD goes back); otherwise SIZE gives the size
    // of the file it points to, and a refusal leaves it unknown (dangling).
    // Probing needs an absolute folder to come back to.
    const bool absolute = folder.startsWith(QLatin1Char('/'));
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    int probes = c.settings.limits.linkProbes;
    for (std::size_t i = 0; i < list.links.size() && absolute; ++i) {
        if (kinds[i] != RemoteLink::Unknown)
            continue;
        if (probes-- <= 0)
            break;
        FindList::Record& rec = list.at(list.links[i].index);
        const QString path = base + fromWire(list.nameOf(rec));
        Reply r;
        if (!command(c, "CWD " + wire(path), r))
            return false;
        if (r.kind() == 2) {
            kinds[i] = RemoteLink::Folder;
            targets[i] = EntryKind::Folder;
            if (!command(c, "CWD " + wire(folder), r))
                return false;
            continue;
        }
        // Servers that refuse SIZE in ASCII mode answer it in binary.
        if (!setType(c, 'I') && c.lost)
            return false;
        if (!command(c, "SIZE " + wire(path), r))
            return false;
        if (r.code == 213)
            if (const std::optional<std::uint64_t> size = sizeFromReply(r.first)) {
                kinds[i] = RemoteLink::File;
                targets[i] = EntryKind::File;
                sizes[i] = *size;
            }
    }

    for (std::size_t i = 0; i < list.links.size(); ++i) {
        FindList::Record& rec = list.at(list.links[i].index);
        rec.link = kinds[i];
        rec.kind = kinds[i] == RemoteLink::Folder ? EntryKind::Folder : targets[i];
        rec.attributes = FILE_ATTRIBUTE_REPARSE_POINT
                         | (kinds[i] == RemoteLink::Folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
        rec.size = sizes[i];
    }
    list.links.clear();
    list.links.shrink_to_fit();
    return true;
}

HINTERNET FtpEngine::findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return 0;
    c->dataRefusal.clear();
    c->skips = {};
    if (!safeArg(searchPath)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path holds a line break"));
        return 0;
    }
    const auto [folder, mask] = splitSearchPath(searchPath);
    const QDeadlineTimer whole(std::max(0, c->settings.limits.listMs));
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
        const bool ended = first.kind() != 1 || (readReply(*c, r) && r.kind() == 2);
        if (!ended && r.code)
            c->dataRefusal = QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.first.trimmed()), c->secrets);
        if (end == ListEnd::CutOff) {
            fail(*c, Cause::Protocol, QStringLiteral("The listing is longer than the limits allow"));
            return 0;
        }
        if (!ended)
            return 0;
        break;
    }
    if (!decideLinks(*c, folder, *list))
        return 0;
    if (list->count == 0) {
        fail(*c, Cause::NoMoreFiles, QString());
        return 0;
    }
    c->reply.clear();
    list->fill(fd);
    return add(std::move(list));
}

ListingSkips FtpEngine::listingSkips(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    return c ? c->skips : ListingSkips();
}

ListingSkips lastListingSkips(HINTERNET hConnection)
{
    return engineOf(hConnection).listingSkips(hConnection);
}

bool FtpEngine::findNext(HINTERNET hFind, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hFind});
    FindList* list = op.ok() ? lookup<FindList>(hFind) : nullptr;
    return list && list->fill(fd);
}

}  // namespace inet
