#include "edit/editcache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringList>
#include <sys/stat.h>

#include "connection/wininet.h"
#include "connection/wiretext.h"

namespace edit {

namespace {

constexpr int kMaxName = 255;

bool keptAsIs(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '%' && c != '/'; }

// The escaped form of a byte string: bytes that form valid UTF-8 stay,
// anything else (and "%", "/", controls) becomes %XX.
QByteArray escape(const QByteArray& bytes)
{
    QByteArray out;
    const int n = int(bytes.size());
    for (int i = 0; i < n;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (keptAsIs(c))
                out += char(c);
            else
                out += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
            ++i;
            continue;
        }
        // The length of the UTF-8 sequence this byte opens, if it is whole.
        int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = len > 0 && i + len <= n;
        for (int k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (whole) {
            const QString decoded = QString::fromUtf8(bytes.mid(i, len));
            whole = decoded.size() > 0 && !decoded.contains(QChar::ReplacementCharacter);
        }
        if (whole) {
            out += bytes.mid(i, len);
            i += len;
        } else {
            out += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
            ++i;
        }
    }
    return out;
}

}  // namespace

QString EditServer::text() const
{
    const QString scheme = service == INTERNET_SERVICE_SFTP ? QStringLiteral("sftp") : QStringLiteral("ftp");
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2@%3:%4").arg(scheme, user, h).arg(port);
}

QString localName(const QString& component)
{
    QByteArray out = escape(inet::toWire(component));
    if (out == "." || out == "..")
        out = QByteArray("%2E").repeated(int(out.size()));
    if (out.isEmpty())
        out = "%";  // never made by escape(): stands for the empty name
    if (out.size() > kMaxName) {
        // Too long to keep whole: a prefix, a digest of the full name and
        // the extension, so it stays unique and keeps its type.
        const QByteArray digest =
            QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex().left(16);
        QByteArray ext;
        const int dot = int(out.lastIndexOf('.'));
        if (dot > 0 && out.size() - dot <= 16)
            ext = out.mid(dot);
        QByteArray head = out.left(kMaxName - 1 - int(digest.size()) - int(ext.size()));
        // Never end inside a UTF-8 sequence or an escape.
        while (!head.isEmpty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.chop(1);
        if (!head.isEmpty() && static_cast<unsigned char>(head.back()) >= 0xC0)
            head.chop(1);
        const int pct = int(head.lastIndexOf('%'));
        if (pct >= 0 && pct >= head.size() - 2)
            head.truncate(pct);
        out = head + '~' + digest + ext;
    }
    return QString::fromUtf8(out);
}

std::optional<QString> nameFromLocal(const QString& name)
{
    const QByteArray in = name.toUtf8();
    if (in == "%")
        return QString();
    QByteArray bytes;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            bytes += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return std::nullopt;
        bool ok = false;
        const int v = in.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        bytes += char(v);
        i += 2;
    }
    return inet::fromWire(bytes);
}

QString serverFolder(const QString& cacheRoot, const EditServer& s)
{
    const QString scheme = s.service == INTERNET_SERVICE_SFTP ? QStringLiteral("sftp") : QStringLiteral("ftp");
    // One component, so no server's folder can lie inside another's: the
    // user and host are escaped, "@" and "," then separate them unambiguously.
    auto part = [](const QString& t) {
        return localName(t).replace(QLatin1Char('@'), QStringLiteral("%40")).replace(QLatin1Char(','), QStringLiteral("%2C"));
    };
    const QString name = scheme + QLatin1Char(',') + part(s.user) + QLatin1Char('@') + part(s.host.toLower())
                         + QLatin1Char(',') + QString::number(s.port);
    return QDir::cleanPath(cacheRoot) + QStringLiteral("/Zephtra/edit/") + name;
}

namespace {

// Makes `path` a folder of mode 0700 unless it is one; false when something
// else (a link included) stands there.
bool makeFolder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (::mkdir(p.constData(), 0700) != 0)
        return false;
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<QString> preparePlace(const QString& folder, const QString& remotePath, QString* why)
{
    auto refuse = [why](const QString& text) -> std::optional<QString> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!remotePath.startsWith(QLatin1Char('/')) || remotePath.endsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("not a file's path"));
    QStringList parts = remotePath.mid(1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return refuse(QStringLiteral("not a file's path"));
    // The cache's own folders are made from the top (they may be new);
    // below the server's folder every component is checked.
    const QString root = QDir::cleanPath(folder);
    QString at;
    for (const QString& piece : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + piece;
        const QByteArray p = QFile::encodeName(at);
        struct stat st {};
        if (::stat(p.constData(), &st) != 0 && ::mkdir(p.constData(), 0700) != 0)
            return refuse(QStringLiteral("the folder %1 cannot be made").arg(at));
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("the folder %1 is not a folder").arg(root));
    ::chmod(QFile::encodeName(root).constData(), 0700);
    QString place = root;
    for (int i = 0; i < parts.size(); ++i) {
        const QString name = localName(parts[i]);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
            || name.contains(QChar(0)))
            return refuse(QStringLiteral("a name that cannot be kept"));
        place += QLatin1Char('/') + name;
        if (i + 1 < parts.size() && !makeFolder(place))
            return refuse(QStringLiteral("%1 is not a folder of the cache").arg(place));
    }
    // What the file's name leads to must be the file itself or nothing.
    if (::lstat(QFile::encodeName(place).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("%1 is not a plain file").arg(place));
    if (!QDir::cleanPath(place).startsWith(root + QLatin1Char('/')))
        return refuse(QStringLiteral("outside the cache"));
    return place;
}

bool isScratchName(const QString& name)
{
    return name == QLatin1String("4913") || name.endsWith(QLatin1Char('~'))
           || (name.startsWith(QLatin1Char('.')) && (name.endsWith(QLatin1String(".swp")) || name.endsWith(QLatin1String(".swx"))))
           || name.startsWith(QLatin1String(".goutputstream-")) || name.endsWith(QLatin1String("___jb_tmp___"))
           || name.endsWith(QLatin1String("___jb_old___")) || name.startsWith(QLatin1String(".#"));
}

}  // namespace edit
