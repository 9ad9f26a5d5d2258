#pragma once
// The question asked before files are deleted: the command's own question
// first, then which side and folder they are in and their names, so that a
// Yes is given knowing what it deletes.

#include <QString>
#include <QStringList>

namespace deletion {

// How many names the question lists before "and N more".
inline constexpr int kNamesShown = 10;

// `asked`, a blank line, then "3 files on 127.0.0.1, in /docs:" for files
// on `server`, or "3 files in /home/me:" for files here (an empty
// `server`), then the first names, one a line, and "and N more" for the
// rest. `folder` is shown without its final "/" (except the root).
QString question(const QString& asked, const QString& server, const QString& folder, const QStringList& names);
// The names part of such a question: each of the first names on a line of
// its own (each line begun with CR LF), then "and N more" for the rest.
QString nameLines(const QStringList& names);

}  // namespace deletion
