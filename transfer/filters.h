#pragma once
// Narrowing what is shown and what is sent, by name and facts. No window
// here: the file lists, the folder walks, Synchronize and the search use it.
//
// The filter box's text (NameFilter) says what a list shows: names that
// contain it (case ignored); names that match it whole as a wildcard when
// it holds "*" or "?"; names in which a regular expression is found when it
// starts with "/" (one closing "/" may end it). An invalid expression, like
// an empty box, hides nothing, and error() says what is wrong with it.
//
// Filter sets (FilterSets) say what is left out: each set is a list of rules
// and is on or off; an entry is left out when any rule of a set that is on
// matches it, on the side the rule is for. A rule matches when every
// condition it has holds: its name pattern (a wildcard matching the whole
// name, case ignored, or a regular expression found in it), the entry's kind,
// a size above or below a bound (files only: a folder has no size), a time
// before or after a moment (an entry whose time is unknown fails a time
// condition). A rule with no condition at all matches nothing.

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "transfer/walk.h"

class QSettings;

namespace filters {

// A regular expression for a wildcard: "*" any run of characters, "?" one,
// everything else itself; matching the whole name, case ignored.
QRegularExpression wildcard(const QString& pattern);

// Whether a file's size and time lie within the bounds given (each
// optional or invalid when not asked): more than `above`, less than `below`,
// before `before`, after `after`; an unknown time passes no time bound.
bool withinBounds(std::uint64_t size, const QDateTime& time, const std::optional<std::uint64_t>& above,
                  const std::optional<std::uint64_t>& below, const QDateTime& before, const QDateTime& after);

class NameFilter {
public:
    enum class Kind { None, Contains, Wildcard, Expression };
    explicit NameFilter(const QString& text = QString());

    Kind kind() const { return m_kind; }
    // Hides nothing: an empty box, or an expression that is not valid.
    bool showsAll() const { return m_kind == Kind::None || !m_error.isEmpty(); }
    // What is wrong with the expression; empty when nothing is.
    const QString& error() const { return m_error; }
    const QString& text() const { return m_text; }
    bool shows(const QString& name) const;

private:
    QString m_text;
    Kind m_kind = Kind::None;
    QString m_error;
    QRegularExpression m_re;
};

enum class Side { Local = 1, Remote = 2, Both = 3 };

// What a rule is asked about.
struct Entry {
    QString name;
    bool folder = false;
    std::uint64_t size = 0;
    QDateTime time;  // invalid when unknown
};

struct Rule {
    enum class Match { Wildcard, Expression };
    enum class Kind { Any, Files, Folders };
    QString pattern;  // empty: any name
    Match match = Match::Wildcard;
    Kind kind = Kind::Any;
    std::optional<std::uint64_t> sizeAbove;  // bytes: more than this
    std::optional<std::uint64_t> sizeBelow;  // bytes: less than this
    QDateTime before;  // invalid: no bound
    QDateTime after;
    Side side = Side::Both;

    // An expression that does not compile: the rule then matches nothing.
    QString error() const;
    bool matches(const Entry& e, Side on) const;
    // One line for the Filters window: "name *.o, files, remote".
    QString summary() const;
};

struct FilterSet {
    QString name;
    bool on = false;
    std::vector<Rule> rules;
};

class FilterSets {
public:
    // The sets that come with the program, every one off.
    static FilterSets defaults();
    static const QString& hiddenFilesName();  // "Hidden files"

    std::vector<FilterSet>& sets() { return m_sets; }
    const std::vector<FilterSet>& sets() const { return m_sets; }
    FilterSet* find(const QString& name);

    bool anyOn(Side on) const;
    // Whether the sets that are on leave this entry out on that side.
    bool leavesOut(const Entry& e, Side on) const;

    // Kept in the window's settings under "filters/"; nothing stored, the
    // defaults. A set or rule the file spells badly is skipped.
    static FilterSets read(QSettings& settings);
    void write(QSettings& settings) const;

private:
    std::vector<FilterSet> m_sets;
};

// What the transfers obey: the sets as last set by the window when
// "Apply filters to transfers" is on, or nothing. Read by a worker thread
// when a walk or a synchronize starts.
void setTransferFilters(std::optional<FilterSets> sets);
std::shared_ptr<const FilterSets> transferFilters();

// A predicate over one side's entries for a walk; empty when nothing is
// left out there.
using LeaveOut = std::function<bool(const Entry&)>;
LeaveOut leaveOut(std::shared_ptr<const FilterSets> sets, Side on);

// The sets the transfers obey, as a folder walk's filter for one side
// (remote times taken with the profile's offset); empty when nothing is
// left out there.
transfer::WalkFilter forWalk(Side on, int offsetMinutes = 0);

// "1 entry", "23 entries".
QString entriesText(std::uint64_t n);

}  // namespace filters
