#pragma once
// "Compare by checksum": whether a local file and the server's of the same
// relative path hold the same bytes, told by the server's checksum
// (inet::remoteHash) and the local file's of the same algorithm, hashed on a
// thread of the comparison's own while the server hashes.

#include <QString>
#include <functional>
#include <optional>

#include "connection/wininet.h"

namespace compare {

// For SyncListings::sameContent: `localTop` and `remoteTop` are the shown
// folders; nullopt for a file the server gives no checksum for, or whose
// local copy cannot be read.
// Whether `localFile` holds what the server's `remotePath` holds: nullopt
// when the server gives no checksum for it or the local file cannot be read.
std::optional<bool> sameContent(HINTERNET hConnection, const QString& localFile, const QString& remotePath,
                                bool byCommand);

std::function<std::optional<bool>(const QString& path)> contentChecker(HINTERNET hConnection, const QString& localTop,
                                                                       const QString& remoteTop, bool byCommand);

}  // namespace compare
