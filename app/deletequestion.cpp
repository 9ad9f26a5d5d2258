#include "app/deletequestion.h"

namespace deletion {

QString question(const QString& asked, const QString& server, const QString& folder, const QStringList& names)
{
    const QString nl = QStringLiteral("\r\n");
    QString shownFolder = folder;
    if (shownFolder.size() > 1 && shownFolder.endsWith(QLatin1Char('/')))
        shownFolder.chop(1);
    const qsizetype count = names.size();
    QString place = QStringLiteral("%1 %2 ").arg(count).arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    place += server.isEmpty() ? QStringLiteral("in ") + shownFolder
                              : QStringLiteral("on %1, in %2").arg(server, shownFolder);
    return asked + nl + nl + place + (count ? QStringLiteral(":") : QStringLiteral(".")) + nameLines(names);
}

QString nameLines(const QStringList& names)
{
    const QString nl = QStringLiteral("\r\n");
    const qsizetype count = names.size();
    QString text;
    for (qsizetype i = 0; i < count && i < kNamesShown; ++i)
        text += nl + names[i];
    if (count > kNamesShown)
        text += nl + QStringLiteral("and %1 more").arg(count - kNamesShown);
    return text;
}

}  // namespace deletion
