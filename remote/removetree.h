#pragma once
// "Remove folder and contents": what it deletes, in which order, and how the
// question counts it. The command itself is frmmain::zRemDFAll.

#include <QString>
#include <cstdint>
#include <vector>

#include "transfer/walk.h"

namespace remote {

struct RemovalStep {
    bool folder = false;  // RMD; otherwise DELE (files and links alike)
    QString path;         // absolute, in the form of wiretext.h
};

// Deepest first: each folder's files and links, then the folder, the top
// folder last. A link is deleted as the link itself, never descended.
std::vector<RemovalStep> removalOrder(const QString& top, const transfer::WalkResult& walk);

// "12 files and 3 folders, 48.2 MB" (the folders counted with the top one).
QString contentsSummary(std::size_t files, std::size_t folders, std::uint64_t bytes);

}  // namespace remote
