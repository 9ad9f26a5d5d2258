#include "app/ui/sessiontab.h"

#include <QUrl>

#include "app/session.h"
#include "transfer/transferservice.h"

SessionTab::SessionTab(const TransferServiceSettings& settings, std::function<bool()> keepAliveOn, QWidget* parent)
    : QWidget(parent), m_session(std::make_unique<Session>(settings, std::move(keepAliveOn)))
{
}

SessionTab::~SessionTab()
{
    // The widgets go first (~QWidget frees them after this body), and their
    // painters may ask the session's compare marks: the session ends last.
    while (QWidget* child = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

QString SessionTab::serverName() const
{
    if (request && !request->siteName.isEmpty())
        return request->siteName;
    const ConnectionState& s = m_session->state();
    QString host = s.ServerName;
    QString user = s.UserName;
    if (host.isEmpty() && request) {
        // Not connected yet: the host of the address the request names.
        host = request->server;
        user = request->user;
        if (host.contains(QLatin1String("://"))) {
            const QUrl url(host);
            host = url.host();
            if (user.isEmpty())
                user = url.userName();
        }
    }
    if (host.isEmpty())
        return {};
    return user.isEmpty() ? host : user + QLatin1Char('@') + host;
}

QString SessionTab::title() const
{
    return tabmarks::caption(serverName(), m_session->connected(), m_session->transfers().busy());
}

QString tabmarks::caption(const QString& server, bool connected, bool busy)
{
    QString text = server.isEmpty() ? QStringLiteral("New tab") : server;
    if (!connected)
        text = kNotConnected + QLatin1Char(' ') + text;
    if (busy)
        text = kBusy + QLatin1Char(' ') + text;
    return text;
}
