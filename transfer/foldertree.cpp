/*
 * Walks a folder tree with a queue instead of recursion: the caller lists the front folder and its
 * subfolders join the back.
 */
#include "transfer/foldertree.h"

#include <deque>

namespace transfer {

QString joinPath(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

bool walkTree(const TreeOptions& options, const ListFolder& list)
{
    std::deque<TreeFolder> queue{{QString(), 0}};
    while (!queue.empty()) {
        // Copied, because pop_front destroys the element while list and enter still use it.
        const TreeFolder at = queue.front();
        queue.pop_front();
        const EnterFolder enter = [&](const QString& name) {
            // With maxDepth 32, a folder at depth 31 can still enter subfolders; one at 32 cannot.
            if (at.depth + 1 > options.maxDepth)
                return false;
            queue.push_back({joinPath(at.rel, name), at.depth + 1});
            return true;
        };
        if (!list(at, enter))
            return false;
    }
    return true;
}

}  // namespace transfer
