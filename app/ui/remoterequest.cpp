#include "app/ui/remoterequest.h"

#include "app/keepalive.h"
#include "app/session.h"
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
Result giveUp(Session& session, const inet::LastFailure& why, const inet::LastFailure* again)
{
    session.closeHandles();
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
    explicit Use(Session& session) : m_session(session) { touch(); }
    ~Use() { touch(); }
    void touch()
    {
        if (m_session.connected())
            m_session.keepAlive().used();
        else
            m_session.keepAlive().stop();  // given up on: nothing to keep
    }
    Session& m_session;
};

Result request(const QString& what, const std::function<bool()>& attempt)
{
    frmmain* w = frmmain::instance();
    if (!w)
        return {Outcome::Failed, {}};
    return request(w->session(), what, attempt);
}

Result request(Session& session, const QString& what, const std::function<bool()>& attempt)
{
    const Use use(session);
    {
        waiting::Awaiting awaiting(what);
        if (attempt())
            return {};
    }
    Reconnector mend(session.state());
    if (!mend.lost())
        return {Outcome::Failed, mend.failure()};
    const inet::LastFailure why = mend.failure();
    const bool again = mend.repeatable();
    {
        waiting::Awaiting awaiting(QStringLiteral("the connection to ") + session.state().ServerName);
        if (!mend.reconnect())
            return giveUp(session, why, &mend.failure());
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
    Reconnector second(session.state());
    if (second.lost())
        return giveUp(session, second.failure(), nullptr);
    return {Outcome::Failed, second.failure()};
}

}  // namespace remote
