/*
 * Generates a reproducible folder tree from a seed and compares trees by digest.
 * RandomTree::forEach() is the one source of paths and bytes: write() sends them to disk and
 * digestOf() hashes them in memory, so the expected digest needs no files. digestTree() walks a
 * real folder into the same kind of map, and treeDifference() turns two such maps into a message.
 */
#include "support/filetree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <random>

namespace {

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray hashOfFile(const QString& path)
{
    QFile f(path);
    // This word cannot equal a 32-digit hex hash, so an unreadable file shows up as different from
    // a generated one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unreadable");
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    return h.result().toHex();
}

}  // namespace

QStringList RandomTree::folderNames() const
{
    QStringList names;
    for (int i = 0; i < folders; ++i)
        names << QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

bool RandomTree::forEach(const std::function<bool(const QString&, const QByteArray&)>& put) const
{
    const QStringList names = folderNames();
    // One generator supplies sizes and bytes in turn, so a change in the order or number of draws
    // changes the files after it. `folders` must be at least 1 and `minSize` no more than
    // `maxSize`.
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int64_t> sizeOf(minSize, maxSize);
    QByteArray bytes;
    for (int i = 0; i < files; ++i) {
        bytes.resize(sizeOf(rng));
        auto* p = reinterpret_cast<unsigned char*>(bytes.data());
        std::uint64_t word = 0;
        for (qsizetype k = 0; k < bytes.size(); ++k) {
            // Each 64-bit draw yields eight bytes, lowest first; a 10-byte file uses two draws and
            // drops the last six bytes.
            if (k % 8 == 0)
                word = rng();
            p[k] = static_cast<unsigned char>(word >> (8 * (k % 8)));
        }
        // With 3 folders, file 5 goes to "d02/f00005.bin".
        const QString rel = names[i % folders] + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        if (!put(rel, bytes))
            return false;
    }
    return true;
}

bool RandomTree::write(const QString& root) const
{
    for (const QString& name : folderNames())
        if (!QDir().mkpath(root + QLatin1Char('/') + name))
            return false;
    return forEach([&](const QString& rel, const QByteArray& bytes) {
        QFile f(root + QLatin1Char('/') + rel);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    });
}

TreeDigest digestOf(const RandomTree& tree)
{
    TreeDigest d;
    for (const QString& name : tree.folderNames())
        d[name + QLatin1Char('/')] = {};
    tree.forEach([&](const QString& rel, const QByteArray& bytes) {
        d[rel] = hashOf(bytes);
        return true;
    });
    return d;
}

TreeDigest digestTree(const QString& root)
{
    TreeDigest d;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);  // does not descend into links
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString rel = base.relativeFilePath(info.filePath());
        // Links are tested first because isDir() follows a link and would report one to a folder
        // as a folder.
        if (info.isSymLink())
            d[rel + QLatin1Char('@')] = QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            d[rel + QLatin1Char('/')] = {};
        else
            d[rel] = hashOfFile(info.filePath());
    }
    return d;
}

QString treeDifference(const TreeDigest& want, const TreeDigest& got)
{
    QStringList missing, extra, differ;
    for (const auto& [path, hash] : want) {
        const auto at = got.find(path);
        if (at == got.end())
            missing << path;
        else if (at->second != hash)
            differ << path;
    }
    for (const auto& [path, hash] : got)
        if (!want.count(path))
            extra << path;
    QStringList out;
    auto say = [&](const char* what, const QStringList& paths) {
        // The count covers the whole list, but only five paths are named: seven missing files read
        // "missing 7" and the first five.
        if (!paths.isEmpty())
            out << QStringLiteral("%1 %2 (%3)").arg(QLatin1String(what)).arg(paths.size()).arg(paths.mid(0, 5).join(QStringLiteral(", ")));
    };
    say("missing", missing);
    say("extra", extra);
    say("different", differ);
    return out.join(QStringLiteral("; "));
}
