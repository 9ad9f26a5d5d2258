/*
 * Puts a host key before the user in the shared trust window and maps the result to
 * HostKeyQuestion::Answer. ask() and show() both go through runWindow(); show() drops the result,
 * which is Cancel in that case.
 */
#include "platform/ui/hostkeyquestion.h"

#include "platform/ui/trustwindow.h"

namespace {

HostKeyQuestion::Answer runWindow(const HostKeyView& view, bool asking)
{
    trustwindow::Look look;
    look.objectName = QStringLiteral("HostKeyWindow");
    look.heading = hostKeyHeading(view, asking);
    // Red only when a decision is due: show() displays a changed key without the warning style.
    look.warning = asking && view.changed;
    look.details = hostKeyLines(view);
    look.detailsHeight = 120;
    // Any default answer other than Cancel makes "Trust always" the default button,
    // TrustForSession included.
    look.cancelByDefault = defaultHostKeyAnswer(view) == HostKeyQuestion::Answer::Cancel;
    switch (trustwindow::run(look, asking)) {
    case trustwindow::Answer::TrustAlways:
        return HostKeyQuestion::Answer::TrustAlways;
    case trustwindow::Answer::TrustForSession:
        return HostKeyQuestion::Answer::TrustForSession;
    case trustwindow::Answer::Cancel:
        break;
    }
    return HostKeyQuestion::Answer::Cancel;
}

}  // namespace

HostKeyQuestion::Answer HostKeyWindow::ask(const HostKeyView& view)
{
    return runWindow(view, true);
}

void HostKeyWindow::show(const HostKeyView& view)
{
    runWindow(view, false);
}
