#include "app/numberpattern.h"

#include <QLocale>
#include <cmath>

namespace numfmt {

QChar decimalSeparator()
{
    const QString dp = QLocale::system().decimalPoint();
    return dp.isEmpty() ? QChar('.') : dp.at(0);
}

QString format(double value, const QString& pattern, QChar sep)
{
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const QString intPattern = point < 0 ? pattern : pattern.left(point);
    const int decimals = point < 0 ? 0 : int(pattern.mid(point + 1).count(QLatin1Char('#')));

    const bool negative = value < 0;
    long double scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const long double scaled = std::round(std::fabs(static_cast<long double>(value)) * scale);
    const auto units = static_cast<std::uint64_t>(scaled);
    const auto whole = static_cast<std::uint64_t>(units / static_cast<std::uint64_t>(scale));
    const auto frac = static_cast<std::uint64_t>(units % static_cast<std::uint64_t>(scale));

    // Integer digits, right to left into the pattern's places. A figure
    // under 1 keeps a 0 before the point, so it never reads as ".Kb".
    const QString digits = whole == 0 && point < 0 ? QString() : QString::number(whole);
    qsizetype next = digits.size() - 1;
    QString out;
    for (qsizetype i = intPattern.size() - 1; i >= 0; --i) {
        const QChar c = intPattern.at(i);
        if (c == QLatin1Char('#')) {
            if (next >= 0)
                out.prepend(digits.at(next--));
        } else {
            out.prepend(c);
        }
    }
    if (next >= 0)
        out.prepend(digits.left(next + 1));

    if (point >= 0) {
        out += sep;
        if (decimals > 0) {
            QString f = QString::number(frac).rightJustified(decimals, QLatin1Char('0'));
            while (f.endsWith(QLatin1Char('0')))
                f.chop(1);
            out += f;
        }
    }
    if (negative && units != 0)
        out.prepend(QLatin1Char('-'));
    return out;
}

QString format(double value, const QString& pattern)
{
    return format(value, pattern, decimalSeparator());
}

QString remoteSizeText(std::int64_t bytes)
{
    return format(double(bytes) / 1024.0, QLatin1String(kKilobytes)) + QStringLiteral("Kb");
}

QString localSizeText(std::int64_t bytes)
{
    return format(double(bytes) / 1000.0, QLatin1String(kKilobytes)) + QStringLiteral(" Kb");
}

QString exactBytesText(std::int64_t bytes)
{
    return QLocale::system().toString(qlonglong(bytes)) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

}  // namespace numfmt
