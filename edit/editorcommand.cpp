#include "edit/editorcommand.h"

#include <QProcess>

namespace edit {

std::optional<EditorLaunch> editorLaunch(const QString& command, const QString& file)
{
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty() || words.first().isEmpty())
        return std::nullopt;
    EditorLaunch launch;
    launch.program = words.takeFirst();
    bool named = false;
    for (QString& w : words) {
        if (w.contains(QLatin1String("%f"))) {
            // Replaced once, left to right, so a "%f" inside the file's own
            // name is never replaced again.
            QString out;
            int from = 0;
            for (int at = int(w.indexOf(QLatin1String("%f"))); at >= 0; at = int(w.indexOf(QLatin1String("%f"), from))) {
                out += w.mid(from, at - from) + file;
                from = at + 2;
            }
            w = out + w.mid(from);
            named = true;
        }
    }
    if (!named)
        words << file;
    launch.arguments = words;
    return launch;
}

}  // namespace edit
