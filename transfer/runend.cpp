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

RunEndBox runEndBox(int failed, int count, const QStringList& notes)
{
    const QString counts = QString::number(failed) + QStringLiteral(" of ") + filesText(count)
                           + QStringLiteral(" failed; see the log.");
    QStringList lines;
    if (failed > 0 && failed >= count) {
        lines << QStringLiteral("No file was transferred: ") + counts;
    } else {
        lines << QStringLiteral("Data transfer completed.");
        if (failed > 0)
            lines << counts;
    }
    lines << notes;
    lines.removeAll(QString());
    return {lines.join(QLatin1Char('\n')), failed > 0};
}

}  // namespace transfer
