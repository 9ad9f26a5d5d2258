#include "sites/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <vector>

namespace {

struct Line {
    qsizetype start = 0;       // first byte of the line
    qsizetype contentEnd = 0;  // before the line break ("\n" or "\r\n")
    qsizetype end = 0;         // after the line break
};

std::vector<Line> splitLines(const QByteArray& data)
{
    std::vector<Line> lines;
    qsizetype pos = 0;
    // A UTF-8 byte-order mark is not part of the first line's text.
    if (data.startsWith("\xEF\xBB\xBF"))
        pos = 3;
    while (pos < data.size()) {
        Line line;
        line.start = pos;
        const qsizetype nl = data.indexOf('\n', pos);
        line.end = nl < 0 ? data.size() : nl + 1;
        line.contentEnd = nl < 0 ? data.size() : nl;
        if (line.contentEnd > line.start && data.at(line.contentEnd - 1) == '\r')
            --line.contentEnd;
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

// UTF-8 text as it stands: a U+FEFF that begins a name or a value is part of
// it (QString::fromUtf8 would drop it). The file's own byte-order mark is
// skipped by splitLines(), and only there.
QString decode(QByteArrayView raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(raw);
}

bool sameName(QByteArrayView raw, const QString& name)
{
    return decode(raw).compare(name, Qt::CaseInsensitive) == 0;
}

// What must follow the file's last line before another line is written:
// nothing when it ends in "\n" (or the file is empty or only its byte-order
// mark), only the "\n" when it ends in a lone CR, else a whole line break.
QByteArray breakToEnd(const QByteArray& data, const QByteArray& eol)
{
    if (data.isEmpty() || data.endsWith('\n') || data == "\xEF\xBB\xBF")
        return {};
    return data.endsWith('\r') ? QByteArrayLiteral("\n") : eol;
}

// What one line is, as far as key lookup cares.
struct Parsed {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArrayView name;   // section name or key
    QByteArrayView value;  // for keys
};

Parsed parse(const QByteArray& data, const Line& line)
{
    const QByteArrayView text = trimmed(QByteArrayView(data).sliced(line.start, line.contentEnd - line.start));
    Parsed p;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        p.kind = Parsed::Section;
        p.name = trimmed(close < 0 ? text.sliced(1) : text.sliced(1, close - 1));
        return p;
    }
    if (text.startsWith(';'))
        return p;
    const qsizetype eq = text.indexOf('=');
    if (eq <= 0)
        return p;
    p.kind = Parsed::Key;
    p.name = trimmed(text.first(eq));
    p.value = trimmed(text.sliced(eq + 1));
    return p;
}

// The index of the first header line of `section`, or -1.
qsizetype findSection(const QByteArray& data, const std::vector<Line>& lines, const QString& section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = parse(data, lines[i]);
        if (p.kind == Parsed::Section && sameName(p.name, section))
            return qsizetype(i);
    }
    return -1;
}

// The lines after a header up to the next header: [first, last).
std::pair<size_t, size_t> sectionBody(const QByteArray& data, const std::vector<Line>& lines, size_t header)
{
    size_t last = header + 1;
    while (last < lines.size() && parse(data, lines[last]).kind != Parsed::Section)
        ++last;
    return {header + 1, last};
}

bool holdsLineBreakOrNul(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')) || s.contains(QChar(0));
}

// The first `limit` characters (code points, so no pair is split).
QString cut(const QString& s, int limit)
{
    if (limit <= 0)
        return {};
    qsizetype i = 0;
    int count = 0;
    while (i < s.size() && count < limit) {
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
        ++count;
    }
    return s.left(i);
}

}  // namespace

IniFile IniFile::load(const QString& path)
{
    IniFile ini;
    QFile file(path);
    if (!QFileInfo::exists(path)) {
        ini.m_status = Status::Missing;
        return ini;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        ini.m_status = Status::Unreadable;
        ini.m_error = file.errorString();
        return ini;
    }
    ini.m_data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ini.m_data.clear();
        ini.m_status = Status::Unreadable;
        ini.m_error = file.errorString();
        return ini;
    }
    ini.m_status = Status::Ok;
    return ini;
}

QString IniFile::value(const QString& section, const QString& key, int limit) const
{
    const std::vector<Line> lines = splitLines(m_data);
    const qsizetype header = findSection(m_data, lines, section);
    if (header < 0)
        return {};
    const auto [first, last] = sectionBody(m_data, lines, size_t(header));
    for (size_t i = first; i < last; ++i) {
        const Parsed p = parse(m_data, lines[i]);
        if (p.kind != Parsed::Key || !sameName(p.name, key))
            continue;
        QByteArrayView raw = p.value;
        const qsizetype nul = raw.indexOf('\0');
        if (nul >= 0)
            raw = trimmed(raw.first(nul));
        // Cut, then trimmed: a blank the cut leaves at the end would be
        // dropped by the next save, and the value would read back otherwise.
        QString value = cut(decode(raw), limit);
        while (!value.isEmpty() && (value.back() == QLatin1Char(' ') || value.back() == QLatin1Char('\t')))
            value.chop(1);
        return value;
    }
    return {};
}

bool IniFile::setValue(const QString& section, const QString& key, const QString& value)
{
    if (section.trimmed().isEmpty() || section.contains(QLatin1Char(']')) || holdsLineBreakOrNul(section))
        return false;
    const QString keyName = key.trimmed();
    if (keyName.isEmpty() || keyName != key || key.contains(QLatin1Char('=')) || holdsLineBreakOrNul(key) ||
        key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';')))
        return false;
    if (holdsLineBreakOrNul(value))
        return false;

    const std::vector<Line> lines = splitLines(m_data);
    // New lines follow the file's own line breaks.
    const QByteArray eol = (!lines.empty() && lines.front().end - lines.front().contentEnd == 2)
                               ? QByteArrayLiteral("\r\n")
                               : QByteArrayLiteral("\n");
    const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();

    const qsizetype header = findSection(m_data, lines, section);
    if (header < 0) {
        QByteArray tail = breakToEnd(m_data, eol);
        tail += '[' + section.toUtf8() + ']' + eol + entry + eol;
        m_data += tail;
        return true;
    }

    const auto [first, last] = sectionBody(m_data, lines, size_t(header));
    size_t lastFilled = size_t(header);
    for (size_t i = first; i < last; ++i) {
        const Line& line = lines[i];
        const Parsed p = parse(m_data, line);
        if (p.kind == Parsed::Key && sameName(p.name, key)) {
            m_data.replace(line.start, line.contentEnd - line.start, entry);
            return true;
        }
        if (!trimmed(QByteArrayView(m_data).sliced(line.start, line.contentEnd - line.start)).isEmpty())
            lastFilled = i;
    }
    // A new key goes after the section's last non-blank line, so blank lines
    // that part it from the next section stay where they are.
    const Line& after = lines[lastFilled];
    QByteArray insert;
    if (after.end == m_data.size())  // the last line of the file may have no break yet
        insert += breakToEnd(m_data, eol);
    insert += entry + eol;
    m_data.insert(after.end, insert);
    return true;
}

bool IniFile::save(const QString& path, QString* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_data) != m_data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
