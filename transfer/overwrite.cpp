/*
 * Settles what happens to one file before its transfer starts. decide() handles a missing target
 * without asking, then tries the remembered answer, and only then calls the question callback.
 * Both kinds of answer go through apply(), which uses offersNewer(), resumeFrom() and freeName()
 * to turn them into an action, or into nullopt when the answer does not fit the file. The
 * remembered answer is the only state that decide() changes.
 */
#include "transfer/overwrite.h"

namespace transfer {

using Answer = OverwriteQuestion::Answer;
using Action = OverwriteDecision::Action;

QString freeName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    // The number goes before the last extension; a leading dot starts no
    // extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 fails this test, so ".profile" is all stem and the number goes at its end.
    const bool hasExt = dot > 0;
    const QString stem = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot) : QString();
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!taken(candidate))
            return candidate;
    }
    return {};  // no free name: the file is skipped
}

bool offersNewer(const OverwriteCase& c)
{
    return c.source.exactTime && c.target.exactTime && c.source.time.isValid() && c.target.time.isValid();
}

std::optional<std::uint64_t> resumeFrom(const OverwriteCase& c)
{
    if (!c.binary)
        return std::nullopt;
    if (c.download) {
        // A .part as long as the source still qualifies, leaving zero bytes to fetch; a longer one
        // cannot be a prefix of it.
        if (c.serverRestarts && c.partOffset > 0 && c.partOffset <= c.source.size)
            return c.partOffset;
        return std::nullopt;
    }
    // Uploads need a strictly shorter target: 400 of 1000 bytes resumes at 400, while equal sizes
    // give nullopt. An empty target resumes at 0.
    if (c.target.exists && c.target.size < c.source.size)
        return c.target.size;
    return std::nullopt;
}

OverwriteDecider::OverwriteDecider(Ask ask, std::function<bool(const QString&)> nameTaken)
    : m_ask(std::move(ask)), m_nameTaken(std::move(nameTaken))
{
}

std::optional<OverwriteDecision> OverwriteDecider::apply(Answer a, const OverwriteCase& c) const
{
    switch (a) {
    case Answer::Overwrite:
        return OverwriteDecision{Action::Transfer};
    case Answer::OverwriteIfNewer:
        if (!offersNewer(c))
            return std::nullopt;
        // Equal times count as not newer, so the file is skipped.
        return OverwriteDecision{c.source.time > c.target.time ? Action::Transfer : Action::Skip};
    case Answer::Resume:
        if (const auto at = resumeFrom(c))
            return OverwriteDecision{Action::Resume, *at};
        return std::nullopt;
    case Answer::Rename: {
        const QString name = freeName(c.targetPath.section(QLatin1Char('/'), -1), m_nameTaken);
        if (name.isEmpty())
            return std::nullopt;
        return OverwriteDecision{Action::TransferAs, 0, name};
    }
    case Answer::Skip:
        return OverwriteDecision{Action::Skip};
    case Answer::Cancel:
        return OverwriteDecision{Action::CancelBatch};
    }
    return std::nullopt;
}

OverwriteDecision OverwriteDecider::decide(const OverwriteCase& c)
{
    if (!c.target.exists) {
        // Nothing is replaced. A download goes on from its .part when it can.
        if (c.download)
            if (const auto at = resumeFrom(c))
                return {Action::Resume, *at};
        return {Action::Transfer};
    }
    // A nullopt here falls through to the question for this file, and m_rest stays set for the
    // later ones.
    if (m_rest)
        if (const auto d = apply(*m_rest, c))
            return *d;

    OverwriteView view;
    view.download = c.download;
    view.sourcePath = c.sourcePath;
    view.targetPath = c.targetPath;
    view.sourceSize = c.source.size;
    view.targetSize = c.target.size;
    view.sourceTime = c.source.time;
    view.targetTime = c.target.time;
    view.offerNewer = offersNewer(c);
    const auto at = resumeFrom(c);
    view.offerResume = at.has_value();
    // Zero can also be a real offset, so offerResume is what tells whether resuming is possible.
    view.resumeFrom = at.value_or(0);

    const OverwriteQuestion::Choice choice = m_ask(view);
    std::optional<OverwriteDecision> d = apply(choice.answer, c);
    if (!d)  // an answer that was not offered: nothing is replaced
        d = OverwriteDecision{Action::Skip};
    // The raw answer is kept, not the decision, so apply() weighs it afresh against each later
    // file.
    if (choice.applyToRest && choice.answer != Answer::Cancel)
        m_rest = choice.answer;
    return *d;
}

}  // namespace transfer
