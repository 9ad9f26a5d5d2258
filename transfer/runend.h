#pragma once
// The box at the end of a transfer run: what the user reads once the queue
// has run out.

#include <QString>
#include <QStringList>

namespace transfer {

// "1 file", "N files"; "1 folder", "N folders".
QString filesText(int n);
QString foldersText(int n);

struct RunEndBox {
    QString text;
    bool warning = false;  // a file failed: the warning icon, else information
};

// "Data transfer completed." and, on the lines after it, what the run has to
// say: "2 of 300 files failed; see the log." when some failed, then `notes`
// (each a line of its own). A run where every file failed says "No file was
// transferred: N of N files failed; see the log." in place of the first two.
RunEndBox runEndBox(int failed, int count, const QStringList& notes = {});

}  // namespace transfer
