/*
 * Builds and searches the remote folder tree, where a node is identified by the path in its
 * KeyRole and not by its text. Each child's key extends its parent's, so a lookup can skip
 * branches whose key is no prefix of the path sought. addRoot supplies the key that addFolder and
 * ensurePath build on, so the root comes first. Nodes are appended as they are made; after a
 * listing, sortAddedChildren moves the new ones into name order.
 */
#include "remote/ui/remotetree.h"

#include <algorithm>

#include <QTreeWidget>

#include "app/ui/imagelists.h"
#include "connection/wiretext.h"
#include "remote/filetypes.h"

namespace remotetree {

namespace {

QTreeWidgetItem* findUnder(QTreeWidgetItem* node, const QString& key)
{
    // Keys are paths, so only the branch whose key is a prefix can hold it.
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        const QString k = remotetree::key(child);
        if (k == key)
            return child;
        // The slash that ends a key keeps "/home/" from matching "/homer/". A branch searched in
        // vain does not end the loop.
        if (key.startsWith(k))
            if (QTreeWidgetItem* found = findUnder(child, key))
                return found;
    }
    return nullptr;
}

}  // namespace

QIcon folderIcon()
{
    const ImageList& pictures = images::imageList1();
    QIcon icon;
    for (const QSize& size : {QSize(16, 16), QSize(32, 32)}) {
        icon.addPixmap(pictures.icon(pic::Folder).pixmap(size), QIcon::Normal);
        icon.addPixmap(pictures.icon(pic::FolderOpen).pixmap(size), QIcon::Selected);
    }
    return icon;
}

// Empty for a null node, and also for an item that has no KeyRole.
QString key(const QTreeWidgetItem* node)
{
    return node ? node->data(0, KeyRole).toString() : QString();
}

QTreeWidgetItem* find(const QTreeWidget* tree, const QString& key)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        const QString k = remotetree::key(top);
        if (k == key)
            return top;
        if (key.startsWith(k))
            if (QTreeWidgetItem* found = findUnder(top, key))
                return found;
    }
    return nullptr;
}

QTreeWidgetItem* addRoot(QTreeWidget* tree)
{
    auto* root = new QTreeWidgetItem(tree, QStringList{kRootText});
    root->setData(0, KeyRole, kRootKey);
    root->setData(0, PictureRole, pic::TreeRoot);
    root->setIcon(0, images::imageList1().icon(pic::TreeRoot));
    return root;
}

QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& name, const QIcon& icon)
{
    auto* node = new QTreeWidgetItem(parent, QStringList{inet::readable(name)});
    // The key takes the name as the server sent it, not the readable text: "/home/" and "user"
    // give "/home/user/". The parent's key must be set by now.
    node->setData(0, KeyRole, key(parent) + name + QLatin1Char('/'));
    node->setData(0, PictureRole, pic::Folder);
    node->setData(0, SelectedPictureRole, pic::FolderOpen);
    node->setIcon(0, icon);
    return node;
}

namespace {

bool nameBefore(const QTreeWidgetItem* a, const QTreeWidgetItem* b)
{
    // Names that differ in case alone are ordered by a second, case-sensitive comparison, so their
    // order is fixed.
    const int c = a->text(0).compare(b->text(0), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a->text(0) < b->text(0);
}

}  // namespace

void sortAddedChildren(QTreeWidgetItem* parent, int kept)
{
    const int count = parent->childCount();
    if (count - kept < 1 || (count - kept == 1 && kept == 0))
        return;
    QList<QTreeWidgetItem*> added;
    added.reserve(count - kept);
    // Taking from the end leaves the lower indexes valid, and prepending restores the listed
    // order.
    for (int i = count - 1; i >= kept; --i)
        added.prepend(parent->takeChild(i));
    std::stable_sort(added.begin(), added.end(), nameBefore);
    if (kept == 0) {
        parent->addChildren(added);  // one insertion for a whole folder
        return;
    }
    // Among kept nodes (a few new ones, as a refresh finds them): each in its place.
    for (QTreeWidgetItem* node : added) {
        // Binary search, which needs the kept nodes to be in nameBefore order already. With a, c,
        // e and a new d: mid 1 (c) moves lo to 2, mid 2 (e) moves hi to 2, and d goes in at 2.
        int lo = 0, hi = parent->childCount();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (nameBefore(parent->child(mid), node))
                lo = mid + 1;
            else
                hi = mid;
        }
        parent->insertChild(lo, node);
    }
}

QTreeWidgetItem* ensurePath(QTreeWidgetItem* root, const QString& folder)
{
    QTreeWidgetItem* node = root;
    const QIcon icon = folderIcon();
    // Empty parts are skipped, so "/" gives no names and the root itself is returned.
    for (const QString& name : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        node->setExpanded(true);
        const QString want = key(node) + name + QLatin1Char('/');
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (key(node->child(i)) == want)
                next = node->child(i);
        node = next ? next : addFolder(node, name, icon);
    }
    node->setExpanded(true);
    return node;
}

QTreeWidgetItem* selected(const QTreeWidget* tree)
{
    const QList<QTreeWidgetItem*> items = tree->selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

void setServerName(QTreeWidgetItem* item, const QString& name)
{
    item->setText(0, inet::readable(name));
    item->setData(0, ServerNameRole, name);
}

QString serverName(const QTreeWidgetItem* item)
{
    // An item whose name was never set through setServerName falls back to its text.
    const QVariant name = item->data(0, ServerNameRole);
    return name.isValid() ? name.toString() : item->text(0);
}

std::optional<EntryKind> specialKind(const QTreeWidgetItem* item)
{
    const QVariant kind = item->data(0, KindRole);
    return kind.isValid() ? std::optional<EntryKind>(EntryKind(kind.toInt())) : std::nullopt;
}

}  // namespace remotetree
