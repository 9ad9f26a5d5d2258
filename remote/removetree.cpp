/*
 * Turns a finished walk of a remote folder into an ordered list of deletions, and words the totals
 * for the question asked beforehand. Walk paths are relative to the top folder, with the empty
 * path standing for the top itself; they become absolute only as steps are built. Nothing here
 * contacts the server: zRemDFAll runs the steps one by one and stops at the first refusal.
 */
#include "remote/removetree.h"

#include <QHash>
#include <QLocale>
#include <algorithm>

namespace remote {

namespace {

int depthOf(const QString& rel)
{
    return rel.isEmpty() ? 0 : int(rel.count(QLatin1Char('/'))) + 1;
}

QString parentOf(const QString& rel)
{
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash);
}

}  // namespace

std::vector<RemovalStep> removalOrder(const QString& top, const transfer::WalkResult& walk)
{
    // Every folder with what lies directly in it, deepest folders first.
    std::vector<QString> folders{QString()};
    for (const transfer::WalkEntry& f : walk.folders)
        folders.push_back(f.path);
    // A subfolder is one level deeper than its parent, so depth alone orders them safely: "a/b"
    // (2), "a" (1), the top (0).
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return depthOf(a) > depthOf(b); });
    QHash<QString, std::vector<QString>> inFolder;
    // Skipped links count as contents too; left out, they would keep their folder from being empty
    // when its own step comes.
    for (const auto* list : {&walk.files, &walk.skipped})
        for (const transfer::WalkEntry& e : *list)
            inFolder[parentOf(e.path)].push_back(e.path);
    std::vector<RemovalStep> steps;
    for (const QString& folder : folders) {
        for (const QString& entry : inFolder.value(folder))
            steps.push_back({false, transfer::underTop(top, entry)});
        steps.push_back({true, transfer::underTop(top, folder)});
    }
    return steps;
}

QString contentsSummary(std::size_t files, std::size_t folders, std::uint64_t bytes)
{
    const QLocale locale = QLocale::system();
    const auto count = [&](std::size_t n, const char* one, const char* many) {
        return locale.toString(qulonglong(n)) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    QString size;
    // Units are decimal: 48200000 bytes reads 48.2 MB.
    if (bytes < 1000)
        size = count(std::size_t(bytes), "byte", "bytes");
    else if (bytes < 1000 * 1000)
        size = locale.toString(double(bytes) / 1e3, 'f', 1) + QStringLiteral(" KB");
    else if (bytes < 1000ull * 1000 * 1000)
        size = locale.toString(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    else
        size = locale.toString(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
    return count(files, "file", "files") + QStringLiteral(" and ") + count(folders, "folder", "folders")
           + QStringLiteral(", ") + size;
}

}  // namespace remote
