// Text a server controls, as it is shown.

#include "connection/servertext.h"

#include <algorithm>

#include "connection/wiretext.h"

namespace inet {

namespace {

bool wordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The escape a code point is shown as; empty when it is shown as it is.
QString escapeOf(char32_t u)
{
    switch (u) {
    case U'\r': return QStringLiteral("\\r");
    case U'\n': return QStringLiteral("\\n");
    case U'\t': return QStringLiteral("\\t");
    default: break;
    }
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
        return QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    switch (QChar::category(u)) {
    case QChar::Other_Format:        // bidirectional controls, zero-width characters, U+FEFF, soft hyphen
    case QChar::Separator_Line:      // U+2028 and U+2029 start a new line in a text view
    case QChar::Separator_Paragraph:
        return QStringLiteral("<U+%1>").arg(QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    default:
        return {};
    }
}

// Calls `f(code point, its text)` for each code point of `text`; a lone
// surrogate is passed as it stands.
template <class F> void eachCodePoint(const QString& text, F f)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (!f(QChar::surrogateToUcs4(c, text[i + 1]), QStringView(text).mid(i, 2), i))
                return;
            ++i;
        } else if (!f(char32_t(c.unicode()), QStringView(text).mid(i, 1), i)) {
            return;
        }
    }
}

}  // namespace

QString maskedSecrets(const QString& text, const QStringList& secrets)
{
    QStringList longestFirst = secrets;
    std::sort(longestFirst.begin(), longestFirst.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    static const QString kMask = QStringLiteral("****");
    QString out = text;
    for (const QString& secret : longestFirst) {
        if (secret.isEmpty())
            continue;
        if (secret.size() >= 4) {
            out.replace(secret, kMask);
            continue;
        }
        // Short: as a whole word of the text only.
        qsizetype at = 0;
        while ((at = out.indexOf(secret, at)) >= 0) {
            const qsizetype end = at + secret.size();
            const bool alone = (at == 0 || !wordChar(out[at - 1])) && (end == out.size() || !wordChar(out[end]));
            if (alone) {
                out.replace(at, secret.size(), kMask);
                at += kMask.size();
            } else {
                at = end;
            }
        }
    }
    return out;
}

QString visibleControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    eachCodePoint(text, [&](char32_t u, QStringView as, qsizetype) {
        const QString escape = escapeOf(u);
        if (escape.isEmpty())
            out += as;
        else
            out += escape;
        return true;
    });
    return out;
}

QString serverText(const QString& text, const QStringList& secrets, qsizetype limit)
{
    const QString masked = maskedSecrets(readable(text), secrets);
    QString out;
    out.reserve(std::min(masked.size(), limit) + 16);
    qsizetype leftOut = 0;
    eachCodePoint(masked, [&](char32_t u, QStringView as, qsizetype at) {
        const QString escape = escapeOf(u);
        const qsizetype grows = escape.isEmpty() ? as.size() : escape.size();
        if (out.size() + grows > limit) {
            leftOut = masked.size() - at;
            return false;
        }
        if (escape.isEmpty())
            out += as;
        else
            out += escape;
        return true;
    });
    if (leftOut > 0)
        out += QStringLiteral("… (%1 characters left out)").arg(leftOut);
    return out;
}

}  // namespace inet
