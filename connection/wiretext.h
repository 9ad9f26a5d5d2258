#pragma once
// Server names and paths as the program holds them. A name goes back to the
// server exactly as it came, so it is kept in a lossless form: the bytes
// decoded as UTF-8 where they are UTF-8 (a leading U+FEFF kept), and every
// other byte 0x80..0xFF as the lone code unit U+DC80..U+DCFF. Every name,
// path and tree key a remote operation uses is in this form; text the user
// types is ordinary text, which is the same form and goes out as UTF-8.
//
// What a person sees (the lists, the log, local file names) is readable():
// the same text with each byte that was not UTF-8 shown as Latin-1.

#include <QByteArray>
#include <QString>

namespace inet {

// The server's bytes as held by the program.
QString fromWire(const QByteArray& bytes);
// The bytes to send for a name or path held by the program.
QByteArray toWire(const QString& text);
// A held name or path as it is shown, logged and used for a local file.
QString readable(const QString& text);

}  // namespace inet
