#pragma once
// The picture of a file by its name's extension, and the remote list's date
// text.

#include <QString>
#include <cstdint>

#include "platform/systemtime.h"

// Picture indexes of the image lists (1-based, as the lists are built).
namespace pic {
inline constexpr int Picture = 1, Web = 2, Text = 3, Gif = 4, Script = 5, Sound = 6, Archive = 7,
                     Video = 8, Program = 9, Other = 10, TreeRoot = 11, Folder = 12,
                     FolderOpen = 13;
}

std::int16_t FileTypeIcon(const QString& name);
QString SystemTimeText(const SYSTEMTIME& time);
