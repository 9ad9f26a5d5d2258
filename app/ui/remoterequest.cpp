#include "app/ui/remoterequest.h"

#include "app/keepalive.h"
#include "app/ui/frmmain.h"
#include "app/ui/waitwindow.h"
#include "connection/reconnect.h"
#include "connection/state.h"
#include "platform/dialogs.h"

namespace remote {

namespace {

void logLine(const QString& text)
{
    if (frmmain* w = frmmain::instance())
        w->log().line(text);
}

QString causeText(const inet::LastFailure& f)
{
    return f.text.isEmpty() ? QStringLiteral("Unknown") : f.text;
}

// The connection is gone for good: one box, one log line, not connected.
Result giveUp(const inet::LastFailure& why, const inet::LastFailure* again)
{
    ConnectionState& s = cs();
    InternetCloseHandle(s.hConnection);
    InternetCloseHandle(s.hOpen);
    s.hConnection = 0;
    s.hOpen = 0;
    QString cause = causeText(why);
    if (again)
        cause += QStringLiteral("; connecting again: ") + causeText(*again);
    Dialogs::instance().message(QStringLiteral("The connection to the server was lost.\r\n") + cause,
                                Dialogs::Icon::Warning);
    logLine(QStringLiteral(" > Connection to server lost. Reason: ") + cause);
    return {Outcome::Gone, why};
}

}  // namespace

QString reasonText(const inet::LastFailure& failure) { return causeText(failure); }

QString reasonLine(const inet::LastFailure& failure)
{
    return QStringLiteral(" > Reason: ") + causeText(failure);
}

// Each request is a use of the connection: the keep-alive's hour begins
// again at its end, and no beat comes soon after it.
struct Use {
    Use() { touch(); }
    ~Use() { touch(); }
    static void touch()
    {
        frmmain* w = frmmain::instance();
        if (!w)
            return;
        if (cs().connected())
            w->keepAlive().used();
        else
            w->keepAlive().stop();  // given up on: nothing to keep
    }
};

Result request(const QString& what, const std::function<bool()>& attempt)
{
    const Use use;
    {
        waiting::Awaiting awaiting(what);
        if (attempt())
            return {};
    }
    Reconnector mend(cs());
    if (!mend.lost())
        return {Outcome::Failed, mend.failure()};
    const inet::LastFailure why = mend.failure();
    const bool again = mend.repeatable();
    {
        waiting::Awaiting awaiting(QStringLiteral("the connection to ") + cs().ServerName);
        if (!mend.reconnect())
            return giveUp(why, &mend.failure());
    }
    logLine(QStringLiteral(" > Connection lost, connected again. Reason: ") + causeText(why));
    if (!again)
        return {Outcome::Failed, why};
    {
        waiting::Awaiting awaiting(what);
        if (attempt())
            return {};
    }
    // Lost again at once: the server will not keep a connection.
    Reconnector second(cs());
    if (second.lost())
        return giveUp(second.failure(), nullptr);
    return {Outcome::Failed, second.failure()};
}

}  // namespace remote
