// Line ends of ASCII transfers, and names between the server's bytes and
// the program's text.

#include "connection/ftpengine.h"
#include "connection/wiretext.h"

#include <algorithm>
#include <cstring>

namespace inet {

std::size_t CrLfToLf::convert(const char* in, std::size_t n, char* out)
{
    std::size_t o = 0;
    std::size_t i = 0;
    if (m_heldCr && n > 0) {
        m_heldCr = false;
        if (in[0] != '\n')
            out[o++] = '\r';
    }
    while (i < n) {
        const void* cr = std::memchr(in + i, '\r', n - i);
        const std::size_t end = cr ? std::size_t(static_cast<const char*>(cr) - in) : n;
        std::memcpy(out + o, in + i, end - i);
        o += end - i;
        if (!cr)
            break;
        if (end + 1 == n) {
            m_heldCr = true;  // its LF may come with the next piece
            break;
        }
        if (in[end + 1] != '\n')
            out[o++] = '\r';
        i = end + 1;
    }
    return o;
}

std::size_t CrLfToLf::finish(char* out)
{
    if (!m_heldCr)
        return 0;
    m_heldCr = false;
    out[0] = '\r';
    return 1;
}

std::size_t LfToCrLf::convert(const char* in, std::size_t n, char* out)
{
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char ch = in[i];
        if (ch == '\n' && !m_lastCr)
            out[o++] = '\r';
        out[o++] = ch;
        m_lastCr = ch == '\r';
    }
    return o;
}

namespace {

// The length of the well-formed UTF-8 sequence at `s` (1 to 4), or 0 when
// the bytes there are not one (stray, overlong, surrogate, cut short).
std::size_t sequenceLength(const unsigned char* s, std::size_t n)
{
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
        || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

constexpr char16_t kEscapeBase = 0xDC00;  // + a byte 0x80..0xFF that is not UTF-8

// A code unit that stands for a byte: U+DC80..U+DCFF not preceded by a
// high surrogate (with one, it is the second half of a real character).
bool isEscape(const QChar* units, qsizetype i)
{
    const char16_t u = units[i].unicode();
    return u >= 0xDC80 && u <= 0xDCFF && !(i > 0 && units[i - 1].isHighSurrogate());
}

bool hasEscape(const QString& text)
{
    const QChar* units = text.constData();
    const auto* u = reinterpret_cast<const char16_t*>(units);
    const qsizetype n = text.size();
    // Whole blocks without a branch per unit, which the compiler turns into
    // vector code: this runs for every listed name.
    constexpr qsizetype kBlock = 16;
    qsizetype i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        unsigned candidate = 0;
        for (qsizetype k = 0; k < kBlock; ++k)
            candidate |= unsigned(char16_t(u[i + k] - 0xDC80u) < 0x80u);
        if (candidate)
            for (qsizetype k = i; k < i + kBlock; ++k)
                if (isEscape(units, k))
                    return true;
    }
    for (; i < n; ++i)
        if (isEscape(units, i))
            return true;
    return false;
}

}  // namespace

bool isValidUtf8(const char* bytes, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < n) {
        // Names are mostly ASCII: eight bytes at a time while they are.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = sequenceLength(s + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

QString fromWire(const QByteArray& bytes)
{
    // QString::fromUtf8 drops a leading byte-order mark: it is kept here.
    auto decode = [](const char* p, qsizetype n) {
        QString out;
        while (n >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0) {
            out += QChar(0xFEFF);
            p += 3;
            n -= 3;
        }
        return out.isEmpty() ? QString::fromUtf8(p, n) : out + QString::fromUtf8(p, n);
    };
    const char* p = bytes.constData();
    const std::size_t n = std::size_t(bytes.size());
    if (isValidUtf8(p, n))
        return decode(p, qsizetype(n));
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    QString out;
    out.reserve(qsizetype(n));
    std::size_t run = 0;  // start of the well-formed stretch being walked
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = sequenceLength(s + i, n - i);
        if (len > 0) {
            i += len;
            continue;
        }
        out += decode(p + run, qsizetype(i - run));
        out += QChar(char16_t(kEscapeBase + s[i]));
        run = ++i;
    }
    out += decode(p + run, qsizetype(n - run));
    return out;
}

QByteArray toWire(const QString& text)
{
    if (!hasEscape(text))
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 3);
    const QChar* units = text.constData();
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isEscape(units, i))
            continue;
        out += QStringView(units + run, i - run).toUtf8();
        out += char(units[i].unicode() - kEscapeBase);
        run = i + 1;
    }
    out += QStringView(units + run, text.size() - run).toUtf8();
    return out;
}

QString readable(const QString& text)
{
    if (!hasEscape(text))
        return text;
    QString out = text;
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isEscape(units, i))
            out[i] = QChar(char16_t(units[i].unicode() - kEscapeBase));
    return out;
}

}  // namespace inet
