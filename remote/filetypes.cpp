/*
 * Maps a file name to a picture index by its extension, and formats a listing time as text. Both
 * work from their argument alone and keep no state that changes.
 */
#include "remote/filetypes.h"

#include <array>
#include <initializer_list>

std::int16_t FileTypeIcon(const QString& name)
{
    // The last dot counts: "a.tar.gz" is looked up as "gz", which no list holds, and ".txt" as
    // "txt".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return pic::Other;
    // The lists are in lower case, so "PHOTO.JPG" becomes "jpg" and gets pic::Picture.
    const QString ext = name.mid(dot + 1).toLower();
    if (ext.isEmpty())
        return pic::Other;

    struct Row {
        int index;
        std::initializer_list<const char*> extensions;
    };
    // Searched in this order; the first list holding the extension wins.
    static const std::array<Row, 9> table{{
        {pic::Video, {"avi", "mpg", "mpeg", "mov"}},
        {pic::Gif, {"gif"}},
        {pic::Picture, {"jpg", "jpeg", "jpe", "bmp"}},
        {pic::Web, {"htm", "html", "xml", "asp"}},
        {pic::Script, {"js", "css", "cgi"}},
        {pic::Sound, {"mp3", "ram", "au", "vaw", "wav"}},
        {pic::Archive, {"zip", "arj"}},
        {pic::Program, {"exe", "com", "bat"}},
        {pic::Text, {"txt", "log", "doc", "rtf", "ftp", "ini", "dat"}},
    }};
    for (const Row& row : table)
        for (const char* e : row.extensions)
            if (ext == QLatin1String(e))
                return static_cast<std::int16_t>(row.index);
    return pic::Other;
}

QString SystemTimeText(const SYSTEMTIME& t)
{
    // Only the minute is padded, so hour 9 and minute 7 read "9:07". The fields are not checked:
    // an all-zero time reads "0.0.0 0:00".
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(t.wDay)
        .arg(t.wMonth)
        .arg(t.wYear)
        .arg(t.wHour)
        .arg(t.wMinute, 2, 10, QLatin1Char('0'));
}
