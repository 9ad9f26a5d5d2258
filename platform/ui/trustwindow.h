#pragma once
// The window behind the certificate and host-key questions: a heading, the
// details, and either the three trust answers or Close alone. Modal over the
// owner window of the boxes (Dialogs::owner()), which lives while it is open.

#include <QString>
#include <QStringList>

namespace trustwindow {

enum class Answer { TrustAlways, TrustForSession, Cancel };

struct Look {
    QString objectName;     // of the window, for tests
    QString heading;
    bool warning = false;   // the heading in bold red
    QStringList details;
    int detailsHeight = 220;
    bool cancelByDefault = true;
};

// Asking: the three answers (Cancel when the window is closed); otherwise
// Close alone, and the answer is Cancel.
Answer run(const Look& look, bool asking);

}  // namespace trustwindow
