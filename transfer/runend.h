#pragma once
// The box at the end of a transfer run: what the user reads once the queue
// has run out.

#include <QString>
#include <QStringList>

#include "connection/hashing.h"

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
// `verified` (when not empty) is the second line, under the first.
RunEndBox runEndBox(int failed, int count, const QStringList& notes = {}, const QString& verified = {});

// What a run's files that arrived owe to the servers' checksums.
struct VerifyCounts {
    int verified = 0;
    int notVerified = 0;
    hashing::Algos algos;  // those the verified ones were checked by
    QString why;           // why the first not verified one was not
    void add(hashing::Algo algo, const QString& reason);
};
// "300 files, 300 verified by SHA-256.", "0 of 300 verified: the server
// offers no checksum.", "200 of 300 verified by SHA-256; 100 could not be:
// <why>."; empty when no file arrived.
QString verifiedText(const VerifyCounts& v);

}  // namespace transfer
