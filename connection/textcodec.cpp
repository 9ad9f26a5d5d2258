// Line ends of ASCII transfers and the decoding of what servers send.

#include "connection/ftpengine.h"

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

bool isValidUtf8(const char* bytes, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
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
            return false;
        }
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

QString decodeServerText(const QByteArray& bytes)
{
    if (isValidUtf8(bytes.constData(), std::size_t(bytes.size())))
        return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

}  // namespace inet
