/*
 * Decides which names a list shows and which entries a walk leaves out. NameFilter judges a bare
 * name against typed text. FilterSets are read from QSettings, or built by defaults(), and handed
 * to setTransferFilters(), which keeps them as one shared, constant snapshot. forWalk() takes that
 * snapshot once and returns a predicate that turns each walked item into an Entry and asks
 * leavesOut(), which in turn asks Rule::matches() for the rules of the sets that are on. The
 * rule's kind and side are stored as words, so the functions that write and read those words must
 * stay in step.
 */
#include "transfer/filters.h"

#include <QHash>
#include <QSettings>
#include <mutex>

#include "connection/wiretext.h"
#include "transfer/compare.h"

namespace filters {

namespace {

// Synchronize's own choice before filter sets existed: kept as the
// "Hidden files" set being on.
const QString kOldLeaveOutHiddenKey = QStringLiteral("synchronize/leaveOutHidden");

// The word is written to the settings as well as shown in summary(). A changed spelling here must
// also be accepted by sideOf(), or stored rules are skipped when read.
QString sideText(Side s)
{
    switch (s) {
    case Side::Local:
        return QStringLiteral("local");
    case Side::Remote:
        return QStringLiteral("remote");
    case Side::Both:
        break;
    }
    return QStringLiteral("both");
}

// The comparison is exact, case included. Any other word gives nullopt, on which read() drops the
// whole rule instead of guessing a side.
std::optional<Side> sideOf(const QString& t)
{
    if (t == QLatin1String("local"))
        return Side::Local;
    if (t == QLatin1String("remote"))
        return Side::Remote;
    if (t == QLatin1String("both"))
        return Side::Both;
    return std::nullopt;
}

// Stored and shown like sideText(), with kindOf() as its inverse.
QString kindText(Rule::Kind k)
{
    switch (k) {
    case Rule::Kind::Files:
        return QStringLiteral("files");
    case Rule::Kind::Folders:
        return QStringLiteral("folders");
    case Rule::Kind::Any:
        break;
    }
    return QStringLiteral("any");
}

std::optional<Rule::Kind> kindOf(const QString& t)
{
    if (t == QLatin1String("files"))
        return Rule::Kind::Files;
    if (t == QLatin1String("folders"))
        return Rule::Kind::Folders;
    if (t == QLatin1String("any"))
        return Rule::Kind::Any;
    return std::nullopt;
}

Rule nameRule(const QString& pattern, Rule::Kind kind)
{
    Rule r;
    r.pattern = pattern;
    r.kind = kind;
    return r;
}

// A wildcard ignores case and must match the whole name. An expression is compiled without
// options, so it respects case and may match anywhere in the name, unlike an expression typed in
// the filter box.
QRegularExpression ruleExpression(const Rule& r)
{
    if (r.match == Rule::Match::Wildcard)
        return wildcard(r.pattern);
    return QRegularExpression(r.pattern);
}

// Guards the pointer g_transfer, not the sets behind it: those are const, so threads holding a
// copy of the pointer read them without the lock.
std::mutex g_mutex;
std::shared_ptr<const FilterSets> g_transfer;

}  // namespace

QRegularExpression wildcard(const QString& pattern)
{
    QString re;
    re.reserve(pattern.size() * 2 + 8);
    for (const QChar c : pattern) {
        // Only these two characters are special; the rest is escaped. "*.o" becomes ".*\.o",
        // which, once anchored, matches "main.o" but not "main.obj".
        if (c == QLatin1Char('*'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    // DotMatchesEverything lets "*" and "?" cross a line break, which a file name may contain.
    return QRegularExpression(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
}

bool withinBounds(std::uint64_t size, const QDateTime& time, const std::optional<std::uint64_t>& above,
                  const std::optional<std::uint64_t>& below, const QDateTime& before, const QDateTime& after)
{
    // Bounds are strict: with `above` at 100, a size of 100 fails and 101 passes.
    if (above && !(size > *above))
        return false;
    if (below && !(size < *below))
        return false;
    // Checked before the comparisons below, so that an invalid time is never compared with a
    // bound.
    if ((before.isValid() || after.isValid()) && !time.isValid())
        return false;
    if (before.isValid() && !(time < before))
        return false;
    if (after.isValid() && !(time > after))
        return false;
    return true;
}

NameFilter::NameFilter(const QString& text) : m_text(text)
{
    if (text.isEmpty())
        return;
    if (text.startsWith(QLatin1Char('/'))) {
        m_kind = Kind::Expression;
        QString body = text.mid(1);
        // One closing slash is dropped, but not an escaped one, which belongs to the expression.
        // "/abc/" searches for "abc". "//" leaves a body of a single slash, which is kept and
        // searched for.
        if (body.size() > 1 && body.endsWith(QLatin1Char('/')) && !body.endsWith(QStringLiteral("\\/")))
            body.chop(1);
        if (body.isEmpty()) {
            m_kind = Kind::None;  // "/" alone: an expression still being typed
            return;
        }
        m_re = QRegularExpression(body, QRegularExpression::CaseInsensitiveOption);
        if (!m_re.isValid())
            m_error = m_re.errorString();
    } else if (text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'))) {
        m_kind = Kind::Wildcard;
        m_re = wildcard(text);
    } else {
        m_kind = Kind::Contains;
    }
    // Contains has no expression to prepare, and one that failed to compile is left alone.
    if (m_kind != Kind::Contains && m_error.isEmpty())
        m_re.optimize();
}

bool NameFilter::shows(const QString& name) const
{
    // Has to come first: an invalid expression matches nothing, so without this a half-typed one
    // would empty the list.
    if (showsAll())
        return true;
    if (m_kind == Kind::Contains)
        return name.contains(m_text, Qt::CaseInsensitive);
    return m_re.match(name).hasMatch();
}

QString Rule::error() const
{
    // Wildcards need no check, since wildcard() escapes whatever could make an expression invalid.
    if (match != Match::Expression)
        return QString();
    const QRegularExpression re(pattern);
    return re.isValid() ? QString() : re.errorString();
}

// Each test below can only reject, and an entry that survives them all matches. The cheap tests
// come before the expression.
bool Rule::matches(const Entry& e, Side on) const
{
    // Sides are bits: a rule for Both (3) asked about Remote (2) gives 2 and goes on, while one
    // for Local (1) gives 0 and stops.
    if ((int(side) & int(on)) == 0)
        return false;
    // Without this, a rule with no conditions would pass every later test and leave out everything
    // on its side.
    if (pattern.isEmpty() && kind == Kind::Any && !sizeAbove && !sizeBelow && !before.isValid() &&
        !after.isValid())
        return false;
    if (kind == Kind::Files && e.folder)
        return false;
    if (kind == Kind::Folders && !e.folder)
        return false;
    if ((sizeAbove || sizeBelow) && e.folder)
        return false;
    if (!withinBounds(e.size, e.time, sizeAbove, sizeBelow, before, after))
        return false;
    if (!pattern.isEmpty()) {
        // Compiled once per pattern and thread: a walk asks about every entry.
        thread_local QHash<QString, QRegularExpression> compiled;
        // The leading letter keeps the two syntaxes apart: the pattern ".*" means a leading dot as
        // a wildcard, but any name as an expression.
        const QString key = (match == Match::Wildcard ? QLatin1Char('w') : QLatin1Char('e')) + pattern;
        auto it = compiled.find(key);
        if (it == compiled.end()) {
            // Bounds the cache while patterns are being edited. It is emptied whole, and patterns
            // still in use are compiled again when next asked for.
            if (compiled.size() > 256)
                compiled.clear();
            QRegularExpression re = ruleExpression(*this);
            re.optimize();
            it = compiled.insert(key, re);
        }
        const QRegularExpression& lastRe = *it;
        if (!lastRe.isValid() || !lastRe.match(e.name).hasMatch())
            return false;
    }
    return true;
}

QString Rule::summary() const
{
    QStringList parts;
    if (!pattern.isEmpty())
        parts << (match == Match::Wildcard ? QStringLiteral("name %1") : QStringLiteral("name /%1/")).arg(pattern);
    if (kind != Kind::Any)
        parts << kindText(kind);
    if (sizeAbove)
        parts << QStringLiteral("over %1 bytes").arg(*sizeAbove);
    if (sizeBelow)
        parts << QStringLiteral("under %1 bytes").arg(*sizeBelow);
    if (before.isValid())
        parts << QStringLiteral("before %1").arg(before.toString(Qt::ISODate));
    if (after.isValid())
        parts << QStringLiteral("after %1").arg(after.toString(Qt::ISODate));
    parts << (side == Side::Both ? QStringLiteral("both sides") : sideText(side) + QStringLiteral(" side"));
    return parts.join(QStringLiteral(", "));
}

const QString& FilterSets::hiddenFilesName()
{
    static const QString name = QStringLiteral("Hidden files");
    return name;
}

FilterSets FilterSets::defaults()
{
    FilterSets s;
    FilterSet build{QStringLiteral("Build outputs and editor files"), false, {}};
    for (const char* p : {"*.o", "*.obj", "*.pyc", "*~", ".#*", "*.swp"})
        build.rules.push_back(nameRule(QLatin1String(p), Rule::Kind::Files));
    FilterSet vcs{QStringLiteral("Version-control folders"), false, {}};
    for (const char* p : {".git", ".svn", ".hg"})
        vcs.rules.push_back(nameRule(QLatin1String(p), Rule::Kind::Folders));
    // As a wildcard this is a literal dot followed by anything, for files and folders alike.
    // read() looks this set up by name and uses the result unchecked, so defaults() must keep
    // including it.
    FilterSet hidden{hiddenFilesName(), false, {nameRule(QStringLiteral(".*"), Rule::Kind::Any)}};
    s.m_sets = {std::move(build), std::move(vcs), std::move(hidden)};
    return s;
}

// Returns the first set of that name, or null. The pointer goes into the vector, so adding or
// removing sets may invalidate it.
FilterSet* FilterSets::find(const QString& name)
{
    for (FilterSet& s : m_sets)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Looks at sides only, not at conditions. It lets callers skip building a predicate when no active
// rule concerns that side.
bool FilterSets::anyOn(Side on) const
{
    for (const FilterSet& s : m_sets)
        if (s.on)
            for (const Rule& r : s.rules)
                if (int(r.side) & int(on))
                    return true;
    return false;
}

bool FilterSets::leavesOut(const Entry& e, Side on) const
{
    for (const FilterSet& s : m_sets)
        if (s.on)
            for (const Rule& r : s.rules)
                if (r.matches(e, on))
                    return true;
    return false;
}

FilterSets FilterSets::read(QSettings& settings)
{
    // write() stores the array's size even when it is 0, so a user who deleted every set gets an
    // empty list back, not the defaults.
    if (!settings.contains(QStringLiteral("filters/size"))) {
        FilterSets d = defaults();
        if (settings.value(kOldLeaveOutHiddenKey, false).toBool())
            d.find(hiddenFilesName())->on = true;
        return d;
    }
    FilterSets out;
    const int n = settings.beginReadArray(QStringLiteral("filters"));
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        FilterSet set;
        set.name = settings.value(QStringLiteral("name")).toString();
        set.on = settings.value(QStringLiteral("on"), false).toBool();
        // Skipped before the inner array is opened, so the begin and end calls stay paired.
        if (set.name.isEmpty())
            continue;
        const int rules = settings.beginReadArray(QStringLiteral("rules"));
        for (int j = 0; j < rules; ++j) {
            settings.setArrayIndex(j);
            Rule r;
            r.pattern = settings.value(QStringLiteral("pattern")).toString();
            r.match = settings.value(QStringLiteral("match")).toString() == QLatin1String("expression")
                          ? Rule::Match::Expression
                          : Rule::Match::Wildcard;
            // A missing key means "any" or "both", but an unknown word drops the rule, so it
            // cannot end up applying more widely than it was written.
            const std::optional<Rule::Kind> kind = kindOf(settings.value(QStringLiteral("kind"), QStringLiteral("any")).toString());
            const std::optional<Side> side = sideOf(settings.value(QStringLiteral("side"), QStringLiteral("both")).toString());
            if (!kind || !side)
                continue;
            r.kind = *kind;
            r.side = *side;
            bool ok = false;
            // Validity tells an absent bound from a stored 0, which is a real one: more than 0
            // bytes excludes empty files.
            if (const QVariant v = settings.value(QStringLiteral("sizeAbove")); v.isValid()) {
                const qulonglong n = v.toULongLong(&ok);
                if (ok)
                    r.sizeAbove = n;
            }
            if (const QVariant v = settings.value(QStringLiteral("sizeBelow")); v.isValid()) {
                const qulonglong n = v.toULongLong(&ok);
                if (ok)
                    r.sizeBelow = n;
            }
            r.before = QDateTime::fromString(settings.value(QStringLiteral("before")).toString(), Qt::ISODate);
            r.after = QDateTime::fromString(settings.value(QStringLiteral("after")).toString(), Qt::ISODate);
            set.rules.push_back(std::move(r));
        }
        settings.endArray();
        out.m_sets.push_back(std::move(set));
    }
    settings.endArray();
    return out;
}

void FilterSets::write(QSettings& settings) const
{
    // Clears the old group first. Otherwise a bound since removed from a rule would still be in
    // the settings, and read() would pick it up again.
    settings.remove(QStringLiteral("filters"));
    settings.beginWriteArray(QStringLiteral("filters"), int(m_sets.size()));
    for (int i = 0; i < int(m_sets.size()); ++i) {
        const FilterSet& set = m_sets[std::size_t(i)];
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), set.name);
        settings.setValue(QStringLiteral("on"), set.on);
        settings.beginWriteArray(QStringLiteral("rules"), int(set.rules.size()));
        for (int j = 0; j < int(set.rules.size()); ++j) {
            const Rule& r = set.rules[std::size_t(j)];
            settings.setArrayIndex(j);
            settings.setValue(QStringLiteral("pattern"), r.pattern);
            settings.setValue(QStringLiteral("match"), r.match == Rule::Match::Expression ? QStringLiteral("expression")
                                                                                          : QStringLiteral("wildcard"));
            settings.setValue(QStringLiteral("kind"), kindText(r.kind));
            settings.setValue(QStringLiteral("side"), sideText(r.side));
            if (r.sizeAbove)
                settings.setValue(QStringLiteral("sizeAbove"), qulonglong(*r.sizeAbove));
            if (r.sizeBelow)
                settings.setValue(QStringLiteral("sizeBelow"), qulonglong(*r.sizeBelow));
            // Stored in UTC so the text carries its zone and names the same moment if the
            // computer's time zone changes.
            if (r.before.isValid())
                settings.setValue(QStringLiteral("before"), r.before.toUTC().toString(Qt::ISODate));
            if (r.after.isValid())
                settings.setValue(QStringLiteral("after"), r.after.toUTC().toString(Qt::ISODate));
        }
        settings.endArray();
    }
    settings.endArray();
}

void setTransferFilters(std::optional<FilterSets> sets)
{
    std::shared_ptr<const FilterSets> next;
    // Built before the lock is taken, so readers wait only for the pointer to be exchanged. A walk
    // already running keeps its old snapshot; nullopt means no filtering.
    if (sets)
        next = std::make_shared<const FilterSets>(std::move(*sets));
    const std::lock_guard lock(g_mutex);
    g_transfer = std::move(next);
}

std::shared_ptr<const FilterSets> transferFilters()
{
    const std::lock_guard lock(g_mutex);
    return g_transfer;
}

// The predicate shares ownership of the sets, so it stays usable after the caller lets go of them.
// An empty function must be tested for before it is called.
LeaveOut leaveOut(std::shared_ptr<const FilterSets> sets, Side on)
{
    if (!sets || !sets->anyOn(on))
        return {};
    return [sets = std::move(sets), on](const Entry& e) { return sets->leavesOut(e, on); };
}

transfer::WalkFilter forWalk(Side on, int offsetMinutes)
{
    std::shared_ptr<const FilterSets> sets = transferFilters();
    if (!sets || !sets->anyOn(on))
        return {};
    return [sets = std::move(sets), on, offsetMinutes](const transfer::WalkEntry& w, bool folder) {
        Entry e;
        // Rules see the last path component alone: "src/main.o" is judged as "main.o", and a path
        // without a slash is taken whole.
        const qsizetype slash = w.path.lastIndexOf(QLatin1Char('/'));
        e.name = slash < 0 ? w.path : w.path.mid(slash + 1);
        e.folder = folder;
        e.size = w.size;
        // A remote name is passed through inet::readable() before patterns see it, and its listed
        // time is brought to UTC with the offset so that it can be compared with the rules'
        // moments. The local time is used as it is.
        if (on == Side::Remote) {
            e.name = inet::readable(e.name);
            e.time = compare::listedTimeUtc(w.time, w.precision, w.timeUtc, offsetMinutes);
        } else {
            e.time = w.localTime;
        }
        return sets->leavesOut(e, on);
    };
}

QString entriesText(std::uint64_t n)
{
    return n == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(n);
}

}  // namespace filters
