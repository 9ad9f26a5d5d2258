#pragma once
// Moving a whole file through the engine's file handles the way the program
// does: 1,024-byte blocks; and the random bytes the tests move.

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "connection/wininet.h"

// Downloads `remote` in blocks until a short one. False when the open, a
// read or the close failed. `blocksRight` (optional) tells whether a read
// after the short block gave nothing, as the end must.
bool download(HINTERNET hConn, const QString& remote, std::uint32_t type, QByteArray& out,
              bool* blocksRight = nullptr);
// Uploads `bytes` to `remote` in blocks. False when the open, a write or the
// close failed.
bool upload(HINTERNET hConn, const QString& remote, std::uint32_t type, const QByteArray& bytes);
// Reads an open remote file in 1,024-byte blocks until a short block or a
// failed read (false).
bool readAll(HINTERNET hFile, QByteArray& out);
// `n` random bytes.
QByteArray randomBytes(qsizetype n);
