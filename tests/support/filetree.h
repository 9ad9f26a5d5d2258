#pragma once
// Folder trees for folder-transfer tests and benchmarks: many files of
// random sizes and bytes, the same for the same seed, spread over
// subfolders; and a digest of a tree on disk (every folder, every file's
// hash) to tell two trees apart.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>

struct RandomTree {
    int files = 0;
    int folders = 1;              // the files go round-robin into "d00", "d01", ...
    std::int64_t minSize = 1;     // bytes, both ends included
    std::int64_t maxSize = 1;
    std::uint64_t seed = 1;

    // Each file's path under the tree's root ("d03/f00042.bin") and bytes,
    // in order; every folder holds at least one file when files >= folders.
    // Stops (false) when `put` returns false.
    bool forEach(const std::function<bool(const QString& rel, const QByteArray& bytes)>& put) const;
    // The folder names ("d00", ...).
    QStringList folderNames() const;
    // Writes the tree under `root` (made if missing). False when a write failed.
    bool write(const QString& root) const;
};

// Relative path -> hash of the file's bytes; folders as "name/" -> empty.
// Links are listed as "name@" with their target, never followed.
using TreeDigest = std::map<QString, QByteArray>;

TreeDigest digestTree(const QString& root);
TreeDigest digestOf(const RandomTree& tree);
// What tells `got` from `want`, for a failure message: the first few paths
// missing, extra or with other bytes; empty when they are the same.
QString treeDifference(const TreeDigest& want, const TreeDigest& got);
