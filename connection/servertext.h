#pragma once
// Text a server controls, as the program shows it: FTP replies, SFTP status
// messages, SSH banners and keyboard-interactive texts, listed names inside
// messages, certificate fields. Every such text goes through serverText()
// before it reaches a log line, a box or a question, so no server can start
// a line of the program's own, move the cursor of a terminal, reverse what
// follows it or hide a character.

#include <QString>
#include <QStringList>

namespace inet {

// How many characters of a server's text are shown at most.
inline constexpr qsizetype kServerTextLimit = 1024;

// `text` (in the program's held form: bytes that were not UTF-8 are shown as
// Latin-1) with:
// - each of `secrets` shown as "****": everywhere in it for a secret of 4
//   characters or more, for a shorter one only where it stands as a whole
//   word (so a one-letter password leaves the server's other words alone);
// - control characters shown as escapes (`\r`, `\n`, `\t`, `\x1b`, `\x7f`,
//   `\x85`), bidirectional controls and other invisible format characters,
//   line and paragraph separators as `<U+202E>`;
// - what is longer than `limit` characters cut there, with "…" and the
//   count of characters left out.
QString serverText(const QString& text, const QStringList& secrets = {}, qsizetype limit = kServerTextLimit);

// Only the masking of serverText(): for a text whose escapes are made later.
QString maskedSecrets(const QString& text, const QStringList& secrets);

// Only the escapes of serverText(), nothing cut: for what the program
// writes itself and must stay one line.
QString visibleControls(const QString& text);

}  // namespace inet
