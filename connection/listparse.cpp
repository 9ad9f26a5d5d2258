// Minimal listing parsers so the engine links and its tests run; the full
// parsers (DOS/IIS form, device lines, all date forms) replace this file.

#include "connection/listparse.h"

#include <QStringList>

namespace listparse {

namespace {

SYSTEMTIME timeFrom(const QDate& d, int h, int m, int s)
{
    SYSTEMTIME t;
    t.wYear = std::uint16_t(d.year());
    t.wMonth = std::uint16_t(d.month());
    t.wDay = std::uint16_t(d.day());
    t.wDayOfWeek = std::uint16_t(d.dayOfWeek() % 7);
    t.wHour = std::uint16_t(h);
    t.wMinute = std::uint16_t(m);
    t.wSecond = std::uint16_t(s);
    return t;
}

void setSize(WIN32_FIND_DATA& fd, std::uint64_t size)
{
    fd.nFileSizeHigh = std::uint32_t(size >> 32);
    fd.nFileSizeLow = std::uint32_t(size);
}

}  // namespace

std::optional<WIN32_FIND_DATA> parseMlsdLine(const QString& line)
{
    const qsizetype sp = line.indexOf(QLatin1Char(' '));
    if (sp <= 0)
        return std::nullopt;
    WIN32_FIND_DATA fd;
    bool typed = false;
    for (const QString& fact : line.left(sp).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = fact.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return std::nullopt;
        const QString key = fact.left(eq).toLower();
        const QString value = fact.mid(eq + 1);
        if (key == QLatin1String("type")) {
            const QString v = value.toLower();
            if (v == QLatin1String("cdir") || v == QLatin1String("pdir"))
                return std::nullopt;
            if (v == QLatin1String("dir"))
                fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            typed = true;
        } else if (key == QLatin1String("size")) {
            setSize(fd, value.toULongLong());
        } else if (key == QLatin1String("modify") && value.size() >= 14) {
            const QDate d(value.left(4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt());
            if (d.isValid())
                fd.ftLastWriteTime = timeFrom(d, value.mid(8, 2).toInt(), value.mid(10, 2).toInt(),
                                              value.mid(12, 2).toInt());
        }
    }
    if (!typed)
        return std::nullopt;
    fd.cFileName = line.mid(sp + 1);
    return fd;
}

std::optional<WIN32_FIND_DATA> parseListLine(const QString& line, const QDate& today)
{
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    if (line.size() < 10 || !QString("-dl").contains(line.at(0)))
        return std::nullopt;
    // perms links owner group size month day time-or-year name
    qsizetype pos = 0;
    QStringList f;
    while (f.size() < 8) {
        while (pos < line.size() && line.at(pos) == QLatin1Char(' '))
            ++pos;
        const qsizetype start = pos;
        while (pos < line.size() && line.at(pos) != QLatin1Char(' '))
            ++pos;
        if (start == pos)
            return std::nullopt;
        f << line.mid(start, pos - start);
    }
    if (pos >= line.size())
        return std::nullopt;
    QString name = line.mid(pos + 1);
    const int month = int(months.indexOf(f[5].toLower())) + 1;
    const int day = f[6].toInt();
    if (month == 0 || day == 0)
        return std::nullopt;
    WIN32_FIND_DATA fd;
    if (line.at(0) == QLatin1Char('d'))
        fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    if (line.at(0) == QLatin1Char('l')) {
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0)
            name.truncate(arrow);
    }
    setSize(fd, f[4].toULongLong());
    if (f[7].contains(QLatin1Char(':'))) {
        QDate d(today.year(), month, day);
        if (d > today)
            d = QDate(today.year() - 1, month, day);
        fd.ftLastWriteTime = timeFrom(d, f[7].section(':', 0, 0).toInt(), f[7].section(':', 1, 1).toInt(), 0);
    } else {
        fd.ftLastWriteTime = timeFrom(QDate(f[7].toInt(), month, day), 0, 0, 0);
    }
    fd.cFileName = name;
    return fd;
}

bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0) || c == QLatin1Char('\r')
            || c == QLatin1Char('\n'))
            return false;
    return true;
}

namespace {
bool matchFrom(const QString& mask, qsizetype mi, const QString& name, qsizetype ni)
{
    while (mi < mask.size()) {
        const QChar m = mask.at(mi);
        if (m == QLatin1Char('*')) {
            for (qsizetype k = ni; k <= name.size(); ++k)
                if (matchFrom(mask, mi + 1, name, k))
                    return true;
            return false;
        }
        if (ni >= name.size())
            return false;
        if (m != QLatin1Char('?') && m.toLower() != name.at(ni).toLower())
            return false;
        ++mi;
        ++ni;
    }
    return ni == name.size();
}
}  // namespace

bool maskMatches(const QString& mask, const QString& name)
{
    if (mask.isEmpty() || mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return true;
    return matchFrom(mask, 0, name, 0);
}

}  // namespace listparse
