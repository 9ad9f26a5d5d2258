#pragma once
// The editor the user chose, as a program and its arguments. The command is
// split into arguments once, as a shell would split words and quotes but
// without a shell (QProcess::splitCommand): nothing in it or in the file's
// name is run or expanded. "%f" stands for the file, and the file is always
// one whole argument; a command without "%f" gets the file as its last.

#include <QString>
#include <QStringList>
#include <optional>

namespace edit {

struct EditorLaunch {
    QString program;
    QStringList arguments;
};

// Nothing when the command names no program.
std::optional<EditorLaunch> editorLaunch(const QString& command, const QString& file);

}  // namespace edit
