/*
 * Turns a run's counts into the sentences its closing box shows. VerifyCounts::add() takes one
 * file's result at a time, verifiedText() makes one line of the totals, and runEndBox() sets such
 * a line between the headline and the notes.
 */
#include "transfer/runend.h"

namespace transfer {

QString filesText(int n)
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString foldersText(int n)
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders"));
}

RunEndBox runEndBox(int failed, int count, const QStringList& notes, const QString& verified)
{
    const QString counts = QString::number(failed) + QStringLiteral(" of ") + filesText(count)
                           + QStringLiteral(" failed; see the log.");
    QStringList lines;
    // With 3 of 3 failed, "completed" is left out and `verified` with it. A run of 0 files has 0
    // >= 0, so failed > 0 is tested as well.
    if (failed > 0 && failed >= count) {
        lines << QStringLiteral("No file was transferred: ") + counts;
    } else {
        lines << QStringLiteral("Data transfer completed.");
        lines << verified;
        if (failed > 0)
            lines << counts;
    }
    lines << notes;
    // An empty `verified` or a blank note vanishes here instead of leaving an empty line in the
    // box.
    lines.removeAll(QString());
    return {lines.join(QLatin1Char('\n')), failed > 0};
}

void VerifyCounts::add(hashing::Algo algo, const QString& reason)
{
    if (algo != hashing::Algo::None) {
        ++verified;
        algos.add(algo);
        return;
    }
    ++notVerified;
    if (why.isEmpty())
        why = reason;
}

QString verifiedText(const VerifyCounts& v)
{
    const int total = v.verified + v.notVerified;
    if (total == 0)
        return {};
    QStringList names;
    for (hashing::Algo a : hashing::kPreferred)
        if (v.algos.has(a))
            names << hashing::name(a);
    const QString by = names.join(QStringLiteral(" and "));
    const QString why = v.why.isEmpty() ? QStringLiteral("the server gave no checksum") : v.why;
    if (v.notVerified == 0)
        return QStringLiteral("%1, %2 verified by %3.").arg(filesText(total)).arg(v.verified).arg(by);
    if (v.verified == 0)
        return QStringLiteral("0 of %1 verified: %2.").arg(total).arg(why);
    // The reason goes in last, so a percent sign in it is not taken for a place marker by a later
    // arg().
    return QStringLiteral("%1 of %2 verified by %3; %4 could not be: %5.")
        .arg(v.verified).arg(total).arg(by).arg(v.notVerified).arg(why);
}

}  // namespace transfer
