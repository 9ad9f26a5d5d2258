#pragma once
// Going down a folder tree, for the remote and local walks (walk.h) and
// the listings compared before a synchronize (syncplan.h). No network and
// no file system here: the caller lists.

#include <QString>
#include <functional>

namespace transfer {

inline constexpr int kWalkDepth = 32;

// How a tree walk goes down; room for what may narrow it later.
struct TreeOptions {
    int maxDepth = kWalkDepth;  // folders at most this many levels below the top are listed
};

// A folder of a tree walk: its path relative to the top ("" for the top)
// and its depth (0 for the top).
struct TreeFolder {
    QString rel;
    int depth = 0;
};

// Takes a subfolder of the folder being listed (its name) into the walk;
// false, and not taken, when it lies deeper than TreeOptions::maxDepth.
using EnterFolder = std::function<bool(const QString& name)>;
using ListFolder = std::function<bool(const TreeFolder& at, const EnterFolder& enter)>;

// The one loop that lists a folder and its subfolders, for the remote and
// local walks and the comparison before a synchronize: breadth first, so
// every folder is listed before any below it, and the caller knows the
// whole tree before anything moves. `list` lists one folder and enters the
// subfolders to list; false from it ends the walk, and walkTree returns
// false (the caller knows why).
bool walkTree(const TreeOptions& options, const ListFolder& list);

// "a/b" + "c" as a relative path.
QString joinPath(const QString& folder, const QString& name);

}  // namespace transfer
