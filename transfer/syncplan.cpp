/*
 * Works out the steps that would bring one side's folder tree in line with the other's, as a list
 * that is only described, not carried out. gatherListings walks both trees and stores each
 * folder's entries under its relative path; planSync then gives those listings to a Planner, which
 * starts at the top folder, matches entries by name and records actions along with counts of what
 * it leaves alone. Both stages should get the same options, because a folder skipped while
 * gathering reads as empty while planning. The case rules follow the flag in SyncOptions; nothing
 * here calls localIgnoresCase to fill it in. totals sums up whatever is still ticked afterwards.
 */
#include "transfer/syncplan.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>

#include "transfer/foldertree.h"

namespace compare {

namespace {

// The top folder is the empty string, so its entries get a bare name: "" and "a" give "a", "a" and
// "b" give "a/b". These are also the keys of the listing maps, so a leading "/" would make the
// lookups miss.
QString join(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// One side's entries seen the same way, whichever side is the source.
struct Item {
    QString name;
    bool folder = false;
    bool link = false;
    std::uint64_t size = 0;
    QDateTime time;  // UTC, invalid when unknown
};

// A name a synchronize may act on: never "." or "..", nor one that would
// lead into another folder; a hidden one unless the user leaves them out.
bool takes(const QString& name, bool leaveOutHidden)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    // With hidden names left out, ".git" is refused here and so never reaches the plan as an item
    // of its own; countHidden reads the entries again without this rule to count it.
    return !(leaveOutHidden && isHiddenName(name));
}

std::vector<Item> itemsOf(const std::vector<LocalEntry>& v, bool leaveOutHidden)
{
    std::vector<Item> out;
    out.reserve(v.size());
    for (const LocalEntry& e : v)
        if (takes(e.name, leaveOutHidden))
            out.push_back({e.name, e.folder, e.link, e.size, e.time});
    return out;
}

// Remote times go through listedTimeUtc with the entry's precision and the profile's offset, so
// that both sides' items carry UTC and a filter can judge them alike.
std::vector<Item> itemsOf(const std::vector<RemoteEntry>& v, int offset, bool leaveOutHidden)
{
    std::vector<Item> out;
    out.reserve(v.size());
    for (const RemoteEntry& e : v)
        if (takes(e.name, leaveOutHidden))
            out.push_back({e.name, e.folder, e.link, e.size,
                           listedTimeUtc(e.time.time, e.time.precision, e.time.utc, offset)});
    return out;
}

// Looks at every part and not just the last: "a/.cache/x" is hidden although "x" itself is not.
bool hiddenPath(const QString& rel)
{
    for (const QString& part : rel.split(QLatin1Char('/')))
        if (isHiddenName(part))
            return true;
    return false;
}

// Holds references to the listings and options, so it must not outlive them; planSync keeps one
// for a single call. It is good for one run, since run moves the plan out.
class Planner {
public:
    Planner(const SyncListings& l, const SyncOptions& o) : m_l(l), m_o(o) {}

    SyncPlan run()
    {
        folder(QString());
        return std::move(m_plan);
    }

private:
    // Null means the folder was not listed on this side, which differs from a listed folder with
    // no entries. pairsAt needs that difference; sideItems turns both into an empty list.
    const std::vector<LocalEntry>* localAt(const QString& rel) const
    {
        const auto it = m_l.local.constFind(rel);
        return it == m_l.local.cend() ? nullptr : &*it;
    }
    const std::vector<RemoteEntry>* remoteAt(const QString& rel) const
    {
        const auto it = m_l.remote.constFind(rel);
        return it == m_l.remote.cend() ? nullptr : &*it;
    }
    // `local` names a side of the disk and server, not a role. On an upload the source is the
    // local side and the target the remote one; on a download the two wrappers below swap them.
    std::vector<Item> sideItems(const QString& rel, bool local, bool leaveOutHidden) const
    {
        if (local) {
            const auto* v = localAt(rel);
            return v ? itemsOf(*v, leaveOutHidden) : std::vector<Item>{};
        }
        const auto* v = remoteAt(rel);
        return v ? itemsOf(*v, m_o.offsetMinutes, leaveOutHidden) : std::vector<Item>{};
    }
    std::vector<Item> sourceItems(const QString& rel) const { return sideItems(rel, m_o.upload, m_o.leaveOutHidden); }
    std::vector<Item> targetItems(const QString& rel) const { return sideItems(rel, !m_o.upload, m_o.leaveOutHidden); }
    // The hidden names of a folder on either side, counted once each, when
    // the user leaves them out.
    void countHidden(const QString& rel, bool sourceOnly)
    {
        if (!m_o.leaveOutHidden)
            return;
        // A set, so ".env" present on both sides adds 1 and not 2. The entries are read with
        // hidden names let in, or there would be nothing to count.
        QSet<QString> names;
        for (const bool local : {true, false}) {
            if (sourceOnly && local != m_o.upload)
                continue;
            // Passes false whatever the user chose, to see the names the plan itself leaves out.
            for (const Item& i : sideItems(rel, local, false))
                if (isHiddenName(i.name))
                    names.insert(i.name);
        }
        m_plan.hiddenLeftOut += int(names.size());
    }
    // Whether a target folder holds a hidden name anywhere below it.
    bool hiddenUnder(const QString& rel) const
    {
        // Reads with hidden names let in even when the user leaves them out, because removing the
        // folder would take them along. Links are not followed, and a subfolder that was not
        // listed counts as holding nothing.
        for (const Item& t : sideItems(rel, !m_o.upload, false))
            if (isHiddenName(t.name) || (t.folder && !t.link && hiddenUnder(join(rel, t.name))))
                return true;
        return false;
    }
    // The relation of the pairs of one folder, with the local file on the
    // left as compare.h has it, by name.
    QHash<QString, FilePair> pairsAt(const QString& rel) const
    {
        QHash<QString, FilePair> out;
        const auto* lv = localAt(rel);
        const auto* rv = remoteAt(rel);
        // Without both listings there are no pairs; a folder on one side only never needs them.
        if (!lv || !rv)
            return out;
        // Keeps pointers into the remote listing, which stays unchanged while the plan is made.
        // Looking names up here spares a scan of the remote entries for each local one.
        QHash<QString, const RemoteEntry*> byName;
        byName.reserve(qsizetype(rv->size()));
        for (const RemoteEntry& r : *rv)
            byName.insert(r.name, &r);
        out.reserve(qsizetype(std::min(lv->size(), rv->size())));
        for (const LocalEntry& l : *lv)
            if (const RemoteEntry* r = byName.value(l.name, nullptr); r && !l.folder && !r->folder)
                out.insert(l.name, compareFiles(l, *r, m_o.offsetMinutes));
        return out;
    }

    // Every action enters the plan through here, so the hidden mark and the unticked start are
    // applied alike to all kinds. `bytes` is the source's size for a copy or replace and the
    // target's for a deletion.
    void add(SyncAction::Kind kind, const QString& path, std::uint64_t bytes, const QDateTime& time = {},
             std::uint64_t targetBytes = 0)
    {
        SyncAction a;
        a.kind = kind;
        a.path = path;
        a.bytes = bytes;
        a.sourceTime = time;
        a.targetBytes = targetBytes;
        // Only a folder deletion looks below its path, since it alone stands for contents that get
        // no actions of their own. Deleting "old" that holds "old/x/.env" is marked hidden and
        // starts unticked, though "old/x" shows no dot.
        a.hidden = hiddenPath(path) || (kind == SyncAction::Kind::DeleteFolder && hiddenUnder(path));
        // A hidden name is deleted only when the user ticks it.
        if (a.hidden && (kind == SyncAction::Kind::Delete || kind == SyncAction::Kind::DeleteFolder))
            a.ticked = false;
        m_plan.actions.push_back(std::move(a));
    }

    // A folder only on the source side: made, and everything listed in it copied.
    void copyFolder(const QString& rel)
    {
        // Added before the contents, so that the folder exists by the time the copies into it run
        // in plan order. The recursion keeps this true at each depth.
        add(SyncAction::Kind::MakeFolder, rel, 0);
        countHidden(rel, true);
        const QSet<QString> filtered = filteredAt(rel, true);
        for (const Item& s : sourceItems(rel)) {
            if (filtered.contains(s.name))
                continue;
            if (s.link)
                ++m_plan.links;
            else if (s.folder)
                copyFolder(join(rel, s.name));
            else
                add(SyncAction::Kind::Copy, join(rel, s.name), s.size, s.time);
        }
    }

    // Size shown for a folder deletion: a file of 100 bytes beside a subfolder holding 50 gives
    // 150. A link to a folder adds 0 and is not entered, which also keeps a link loop from
    // recursing without end.
    std::uint64_t targetBytesUnder(const QString& rel) const
    {
        std::uint64_t bytes = 0;
        for (const Item& t : targetItems(rel))
            bytes += t.folder ? (t.link ? 0 : targetBytesUnder(join(rel, t.name))) : t.size;
        return bytes;
    }

    // An unset filter leaves nothing out; the test of m_o.leaveOut must come first, as calling an
    // empty std::function throws.
    bool leftOut(const Item& i, bool local) const
    {
        return m_o.leaveOut && m_o.leaveOut(i.name, i.folder, i.size, i.time, local);
    }
    // The names of a folder a filter leaves out on either side, each named
    // in the plan once.
    QSet<QString> filteredAt(const QString& rel, bool sourceOnly)
    {
        // Besides returning the names, this appends their paths to the plan, so call it once for
        // each folder; a second call would list them twice. filteredUnder asks the same question
        // without recording anything.
        QSet<QString> names;
        if (!m_o.leaveOut)
            return names;
        // Source side first, then target. A name the source side already left out is not asked
        // about again, so it appears once in the plan even if the filter matches it on both sides.
        for (const bool local : {m_o.upload, !m_o.upload}) {
            if (sourceOnly && local != m_o.upload)
                continue;
            for (const Item& i : sideItems(rel, local, m_o.leaveOutHidden))
                if (!names.contains(i.name) && leftOut(i, local)) {
                    names.insert(i.name);
                    m_plan.filtered.push_back(join(rel, i.name));
                }
        }
        return names;
    }
    // Whether a target folder holds a name a filter leaves out anywhere below it.
    bool filteredUnder(const QString& rel) const
    {
        if (!m_o.leaveOut)
            return false;
        // Stops at the first match. The answer decides whether a folder can go as one DeleteFolder
        // or has to be taken apart by deleteAround.
        for (const Item& t : sideItems(rel, !m_o.upload, m_o.leaveOutHidden))
            if (leftOut(t, !m_o.upload) || (t.folder && !t.link && filteredUnder(join(rel, t.name))))
                return true;
        return false;
    }
    // A target folder to delete that holds names a filter leaves out: those
    // stay, and the folders that hold them; everything else goes.
    void deleteAround(const QString& rel)
    {
        // No action is added for `rel` itself, as it must stay to hold what is kept. If "old"
        // holds "a.txt", a filtered "b.log" and a folder "c" with nothing filtered in it, the plan
        // gets Delete "old/a.txt" and DeleteFolder "old/c", while "old" and "old/b.log" remain.
        const QSet<QString> kept = filteredAt(rel, false);
        for (const Item& t : targetItems(rel)) {
            if (kept.contains(t.name))
                continue;
            if (t.link)
                ++m_plan.links;
            else if (!t.folder)
                add(SyncAction::Kind::Delete, join(rel, t.name), t.size);
            else if (filteredUnder(join(rel, t.name)))
                deleteAround(join(rel, t.name));
            else
                add(SyncAction::Kind::DeleteFolder, join(rel, t.name), targetBytesUnder(join(rel, t.name)));
        }
    }

    // Plans a folder both sides are taken to have: first its source entries, then the target's
    // leftovers, then the shared subfolders. A folder found on one side only goes to copyFolder,
    // deleteAround or a single DeleteFolder instead.
    void folder(const QString& rel)
    {
        countHidden(rel, false);
        const QSet<QString> filtered = filteredAt(rel, false);
        std::vector<Item> source = sourceItems(rel);
        std::vector<Item> target = targetItems(rel);
        // A name filtered on either side is dropped from both lists. Dropped from the source
        // alone, it would look missing there and be deleted from the target.
        if (!filtered.isEmpty()) {
            const auto out = [&](const Item& i) { return filtered.contains(i.name); };
            source.erase(std::remove_if(source.begin(), source.end(), out), source.end());
            target.erase(std::remove_if(target.begin(), target.end(), out), target.end());
        }
        // Points into `target`, so it is built after the erase above, which moves elements;
        // `target` must not change from here on.
        QHash<QString, const Item*> there;
        there.reserve(qsizetype(target.size()));
        for (const Item& t : target)
            there.insert(t.name, &t);
        // On a disk that ignores case: the names by their folded form, and
        // how often each occurs on the source side.
        QHash<QString, int> foldedTarget, foldedSource;
        if (m_o.localIgnoresCase) {
            for (const Item& t : target)
                ++foldedTarget[t.name.toCaseFolded()];
            for (const Item& s : source)
                ++foldedSource[s.name.toCaseFolded()];
        }
        const QHash<QString, FilePair> pairs = pairsAt(rel);
        QSet<QString> seen, seenFolded;
        seen.reserve(qsizetype(source.size()));
        std::vector<QString> descend;
        for (const Item& s : source) {
            // Recorded before any of the skips below. A link, a conflict or a name left alone for
            // its case still counts as present in the source, and so is not deleted from the
            // target as missing.
            seen.insert(s.name);
            const Item* t = there.value(s.name, nullptr);
            if (m_o.localIgnoresCase) {
                const QString folded = s.name.toCaseFolded();
                seenFolded.insert(folded);
                // Another name of this one but for case: on the local disk
                // both are one file. Up, a server's file of the same name
                // is replaced as usual; the other case is not copied beside
                // it. Down, either would land on the other.
                const int otherCase = foldedTarget.value(folded) - (t ? 1 : 0);
                // Both counts exclude the name itself. Downloading "A.txt" and "a.txt" onto a disk
                // that has "a.txt": "A.txt" has otherCase 1, "a.txt" has otherCase 0 but twins 1,
                // so both are left alone. Uploading "A.txt" to a server with only "a.txt" gives
                // otherCase 1 without an exact match, and it is skipped too.
                const int twins = foldedSource.value(folded) - 1;
                if (m_o.upload ? (!t && otherCase > 0) : (otherCase > 0 || twins > 0)) {
                    ++m_plan.caseOnly;
                    continue;
                }
            }
            // Tested before the file and folder check, because a link to a folder is marked as a
            // folder as well; a link facing a plain file is thus counted as a link and not as a
            // conflict.
            if (s.link || (t && t->link)) {
                ++m_plan.links;
                continue;
            }
            if (t && t->folder != s.folder) {
                ++m_plan.conflicts;
                continue;
            }
            // Without subfolders, folders are passed over in silence: neither made nor counted.
            if (s.folder) {
                if (!m_o.subfolders)
                    continue;
                // Shared folders wait until this one is finished, so its own copies and deletions
                // stand together in the plan ahead of theirs. A folder missing on the target is
                // planned at once.
                if (t)
                    descend.push_back(join(rel, s.name));
                else
                    copyFolder(join(rel, s.name));
                continue;
            }
            // Contents are asked about only when the sizes match; 5 bytes against 6 cannot be
            // equal, and the usual rule decides that pair. An unknown answer stays nullopt and
            // falls through to the usual rule as well.
            const std::optional<bool> same =
                t && m_o.byChecksum && m_l.sameContent && s.size == t->size ? m_l.sameContent(join(rel, s.name))
                                                                            : std::nullopt;
            if (!t) {
                add(SyncAction::Kind::Copy, join(rel, s.name), s.size, s.time);
            } else if (same) {
                if (*same) {
                    ++m_plan.alikeByContent;
                } else {
                    add(SyncAction::Kind::Replace, join(rel, s.name), s.size, s.time, t->size);
                    // Marks the action just added, so it must directly follow its add.
                    m_plan.actions.back().byContent = true;
                }
            } else if (replaces(pairs.value(s.name), m_o)) {
                add(SyncAction::Kind::Replace, join(rel, s.name), s.size, s.time, t->size);
            }
        }
        if (m_o.deleteMissing) {
            for (const Item& t : target) {
                if (seen.contains(t.name))
                    continue;
                // Reached when the exact name is not in the source but another spelling is: with
                // "Readme" in the source and "README" on the target, both mean one file on the
                // local disk, and a deletion could cost the only copy there.
                if (m_o.localIgnoresCase && seenFolded.contains(t.name.toCaseFolded())) {
                    ++m_plan.caseOnly;  // the source has it under another case
                    continue;
                }
                if (t.link) {
                    ++m_plan.links;
                } else if (!t.folder) {
                    // With subfolders off, a folder only on the target side matches no branch here
                    // and is left in place.
                    add(SyncAction::Kind::Delete, join(rel, t.name), t.size);
                } else if (m_o.subfolders) {
                    if (filteredUnder(join(rel, t.name)))
                        deleteAround(join(rel, t.name));
                    else
                        add(SyncAction::Kind::DeleteFolder, join(rel, t.name), targetBytesUnder(join(rel, t.name)));
                }
            }
        }
        for (const QString& sub : descend)
            folder(sub);
    }

    const SyncListings& m_l;
    const SyncOptions& m_o;
    SyncPlan m_plan;
};

}  // namespace

// Turns the local and remote order of a pair into source and target, so the rules below hold for
// both directions.
bool replaces(const FilePair& pair, const SyncOptions& o)
{
    const TimeOrder sourceNewer = o.upload ? TimeOrder::LocalNewer : TimeOrder::RemoteNewer;
    const TimeOrder targetNewer = o.upload ? TimeOrder::RemoteNewer : TimeOrder::LocalNewer;
    switch (o.what) {
    case SyncOptions::What::SizeDiffers:
        return pair.sizeDiffers;
    case SyncOptions::What::SourceNewer:
        return pair.order == sourceNewer;
    case SyncOptions::What::Both:
        // A differing size is enough unless the target is newer: sizes 10 and 12 with equal times
        // replace, the same sizes with a newer target do not. A newer source replaces even at
        // equal sizes.
        return pair.order == sourceNewer || (pair.sizeDiffers && pair.order != targetNewer);
    }
    return false;
}

SyncPlan planSync(const SyncListings& listings, const SyncOptions& options)
{
    return Planner(listings, options).run();
}

bool listLocalFolder(const QString& folder, std::vector<LocalEntry>& out, QString* why)
{
    // Cleared before the checks, so a failed call leaves an empty list and not the entries of an
    // earlier folder.
    out.clear();
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        if (why)
            *why = QStringLiteral("%1 cannot be read").arg(folder);
        return false;
    }
    // QDir::System is what makes Qt list broken links and special files too; the loop keeps the
    // former and drops the latter.
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    out.reserve(std::size_t(infos.size()));
    for (const QFileInfo& i : infos) {
        LocalEntry e;
        e.name = i.fileName();
        e.link = i.isSymLink();
        // isDir follows links, so a link to a folder has both `folder` and `link` set. Code that
        // descends must therefore test `link` as well.
        e.folder = i.isDir();
        // A link whose target is gone is neither file nor folder, yet it is kept so that the plan
        // can count it and leave its name alone.
        if (!e.folder && !i.isFile() && !e.link)
            continue;  // neither file nor folder: nothing to compare
        e.size = e.folder ? 0 : std::uint64_t(std::max<qint64>(0, i.size()));
        e.time = i.lastModified().toUTC();
        out.push_back(std::move(e));
    }
    return true;
}

bool gatherListings(const QString& localTop, const QString& remoteTop, const SyncOptions& options,
                    const RemoteLister& listRemote, SyncListings& out, QString* why)
{
    // Starts from empty listings; after a false return they hold only the folders finished before
    // the failure.
    out = {};
    const auto descends = [&](const QString& name) { return takes(name, options.leaveOutHidden); };
    const auto withSlash = [](QString p) { return p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/'); };
    // Which sides hold each folder entered (the top: both).
    QHash<QString, std::pair<bool, bool>> sides{{QString(), {true, true}}};
    // Relies on an entered folder being visited after this callback has returned: `sides` is
    // filled only once enter has answered, and the listings are stored at the very end.
    return transfer::walkTree({}, [&](const transfer::TreeFolder& at, const transfer::EnterFolder& enter) {
        // Only the sides known to hold the folder are listed. The other gets no map entry, so the
        // Planner sees it as not listed instead of the lister failing on a folder that does not
        // exist.
        const auto [onLocal, onRemote] = sides.value(at.rel);
        std::vector<LocalEntry> here;
        std::vector<RemoteEntry> there;
        QString remoteFolder = withSlash(remoteTop);
        if (onLocal && !listLocalFolder(withSlash(localTop) + at.rel, here, why))
            return false;
        if (onRemote) {
            // The server's own bytes lead the way down.
            QString rel;
            for (const QString& part : at.rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                // Each ancestor's listing is already stored, since a folder is entered only from
                // its parent. For "a/b" the top listing gives the server's spelling of "a", then
                // the listing of "a" gives that of "b"; a part not found keeps its readable name.
                const auto* parent = &out.remote[rel];
                const auto found = std::find_if(parent->begin(), parent->end(),
                                                [&](const RemoteEntry& e) { return e.name == part; });
                remoteFolder += (found != parent->end() ? found->serverName : part) + QLatin1Char('/');
                rel = rel.isEmpty() ? part : rel + QLatin1Char('/') + part;
            }
            if (!listRemote(remoteFolder, there))
                return false;
        }
        if (options.subfolders) {
            QHash<QString, std::pair<bool, bool>> subs;
            // A folder a filter leaves out is not listed on either side.
            const auto filtered = [&](const QString& name, bool local, std::uint64_t size, const QDateTime& time) {
                return options.leaveOut && options.leaveOut(name, true, size, time, local);
            };
            // Inside this block `out` means the names filtered on either side, not the listings.
            // The set is complete before `subs` is built, so a folder filtered only on the server
            // is not entered on the disk either.
            QSet<QString> out;
            for (const LocalEntry& e : here)
                if (e.folder && !e.link && filtered(e.name, true, e.size, e.time))
                    out.insert(e.name);
            for (const RemoteEntry& e : there)
                if (e.folder && !e.link &&
                    filtered(e.name, false, e.size,
                             listedTimeUtc(e.time.time, e.time.precision, e.time.utc, options.offsetMinutes)))
                    out.insert(e.name);
            for (const LocalEntry& e : here)
                if (e.folder && !e.link && descends(e.name) && !out.contains(e.name))
                    subs[e.name].first = true;
            for (const RemoteEntry& e : there)
                if (e.folder && !e.link && descends(e.name) && !out.contains(e.name))
                    subs[e.name].second = true;
            // Merged by name, so a folder on both sides is entered once with both flags set. The
            // hash's order does not matter: the plan looks listings up by path. Only names that
            // enter accepts are noted in `sides`.
            for (auto it = subs.cbegin(); it != subs.cend(); ++it)
                if (enter(it.key()))
                    sides.insert(transfer::joinPath(at.rel, it.key()), *it);
        }
        // Moved out last, because the loops above still read both lists.
        if (onLocal)
            out.local.insert(at.rel, std::move(here));
        if (onRemote)
            out.remote.insert(at.rel, std::move(there));
        return true;
    });
}

bool localIgnoresCase(const QString& folder)
{
    // The file has to exist while the other spelling is looked up, so the object lives to the end
    // of the function; its destructor removes the file.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("zephtra-case-probe-XXXXXX")));
    if (!probe.open())
        return true;
    const QString name = QFileInfo(probe.fileName()).fileName();
    QString other = name;
    // Swaps the case of every letter, so "probe-aB3" becomes "PROBE-Ab3". The fixed part of the
    // name has letters, so the two spellings differ whatever the random part turns out to be.
    for (QChar& c : other)
        c = c.isLower() ? c.toUpper() : c.toLower();
    return QFileInfo::exists(QDir(folder).filePath(other));
}

SyncTotals totals(const SyncPlan& plan)
{
    SyncTotals t;
    for (const SyncAction& a : plan.actions) {
        // Unticked actions count for nothing, so call this again after the user changes a tick.
        if (!a.ticked)
            continue;
        switch (a.kind) {
        case SyncAction::Kind::MakeFolder:
            ++t.folders;
            break;
        case SyncAction::Kind::Copy:
            ++t.copies;
            t.copyBytes += a.bytes;
            break;
        case SyncAction::Kind::Replace:
            ++t.replaces;
            t.replaceBytes += a.bytes;
            break;
        case SyncAction::Kind::Delete:
            ++t.deletes;
            t.deleteBytes += a.bytes;
            break;
        case SyncAction::Kind::DeleteFolder:
            ++t.folderDeletes;
            // Folder deletions have a count of their own but share the byte sum with file
            // deletions: a file of 100 bytes and a folder of 150 give deletes 1, folderDeletes 1
            // and deleteBytes 250.
            t.deleteBytes += a.bytes;
            break;
        }
    }
    return t;
}

}  // namespace compare
