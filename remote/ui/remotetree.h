#pragma once
// The nodes of the remote folder tree TView1. A node's key is the folder's
// absolute path ending in "/" ("/" for the root, whose text is ".."), as the
// server names it (connection/wiretext.h); it is kept in KeyRole of column 0
// and the node shows its readable name. The picture indexes of ImageList1
// are kept beside the icon so the choice stays readable.
//
// The items of the remote file list show readable names too; the name the
// server sent is kept in ServerNameRole of column 0.

#include <QIcon>
#include <optional>
#include <QString>
#include <QTreeWidgetItem>

#include "connection/wininet.h"

class QTreeWidget;

namespace remotetree {

inline constexpr int KeyRole = Qt::UserRole;
inline constexpr int PictureRole = Qt::UserRole + 2;          // picture index
inline constexpr int SelectedPictureRole = Qt::UserRole + 3;  // picture while selected
inline constexpr int ServerNameRole = Qt::UserRole + 4;       // file list items
// On folder nodes and file list items the server listed as a symbolic link:
// the RemoteLink value (as int), so a walk of the tree can keep out of them.
inline constexpr int LinkRole = Qt::UserRole + 5;
// On folder nodes and file list items: the permission bits the listing gave
// (connection/permissions.h), -1 where it gave none.
inline constexpr int ModeRole = Qt::UserRole + 6;
// On file list items that are no regular file, or a link to none (a
// device, FIFO, socket or other): the EntryKind (as int). Such items are
// never downloaded.
inline constexpr int KindRole = Qt::UserRole + 7;
// The remote file list's column of permissions ("rwxr-xr-x").
inline constexpr int kPermissionsColumn = 4;
// On file list items: the listed time in UTC as msecs since the epoch (a
// download gives it to the copy); absent when the listing gave none.
inline constexpr int ListedTimeRole = Qt::UserRole + 20;
// On both file lists, the folder lists and the tree, while the panes are
// compared: the compare::Mark (as int) of the item.
inline constexpr int CompareRole = Qt::UserRole + 21;

inline const QString kRootKey = QStringLiteral("/");
inline const QString kRootText = QStringLiteral("..");

QString key(const QTreeWidgetItem* node);
// The node with `key`, or nullptr.
QTreeWidgetItem* find(const QTreeWidget* tree, const QString& key);
// The root node (key "/", text "..", picture 11), added to an empty tree.
QTreeWidgetItem* addRoot(QTreeWidget* tree);
// Picture 12 of ImageList1, and 13 while the node is selected.
QIcon folderIcon();
// A folder node as the last child of `parent`: key = parent key + name + "/",
// text = the readable name, `icon` (made once by callers that add many).
QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& name,
                           const QIcon& icon = folderIcon());
// Puts the children that a listing added after the first `kept` into name
// order (A to Z, without regard to case) among the others, which keep their
// place and what is open below them.
void sortAddedChildren(QTreeWidgetItem* parent, int kept);
// The nodes from `root` down to `folder` ("/home/user/"), each expanded,
// made where missing; returns the last (`root` itself for "/").
QTreeWidgetItem* ensurePath(QTreeWidgetItem* root, const QString& folder);
// The selected node, or nullptr.
QTreeWidgetItem* selected(const QTreeWidget* tree);

// The kind of a file list item that is not to be downloaded (KindRole),
// or nothing for a regular file or a link to one.
std::optional<EntryKind> specialKind(const QTreeWidgetItem* item);

// A file list item showing the readable form of the server's `name`.
void setServerName(QTreeWidgetItem* item, const QString& name);
// The name the server sent for a file list item (its text when none is kept).
QString serverName(const QTreeWidgetItem* item);

}  // namespace remotetree
