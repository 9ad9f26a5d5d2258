#include "app/connectrequest.h"

std::optional<std::uint16_t> portFor(const address::ServerAddress& typed, const QString& portBox)
{
    if (typed.port)
        return typed.port;
    if (typed.sftp)
        return address::kSftpPort;
    if (typed.encryption)
        return address::defaultPort(*typed.encryption);
    return address::parsePort(portBox);
}

namespace {

// The user name sent for the one typed: "anonymous" for the boxes' default
// "annonymous", a name no server knows.
QString sentName(const QString& typed)
{
    return typed == QLatin1String("annonymous") ? QStringLiteral("anonymous") : typed;
}

}  // namespace

ConnectDecision planConnect(const ConnectRequest& r, const ConnectDefaults& defaults)
{
    ConnectDecision d;
    const std::optional<address::ServerAddress> typed = address::parseServerAddress(r.server);
    const QString host = typed ? typed->host.trimmed() : QString();
    if (!typed || !address::isValidHost(host)) {
        d.refusal = ConnectDecision::Refusal::Address;
        return d;
    }
    const bool sftp = typed->sftp || (!typed->encryption && r.sftp);
    const std::optional<std::uint16_t> port = portFor(*typed, r.port);
    if (!port) {
        d.refusal = ConnectDecision::Refusal::Port;
        return d;
    }
    ConnectPlan& p = d.plan;
    p.host = host;
    p.port = *port;
    p.sftp = sftp;
    p.encryption = typed->encryption.value_or(r.encryption);
    p.user = typed->user.isEmpty() ? sentName(r.user) : typed->user;
    p.password = typed->password ? *typed->password : r.password.value_or(QString());
    if (sftp) {
        if (p.user.isEmpty() || p.user.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0)
            p.user = defaults.localLogin;
        if (p.password == defaults.anonymousPassword)
            p.password.clear();
        p.keyFile = r.keyFile.trimmed();
    }
    p.passive = r.passive;
    p.ascii = r.ascii;
    p.localDir = r.localDir.trimmed();
    p.remoteDir = r.remoteDir.trimmed();
    p.timeOffsetMinutes = r.timeOffsetMinutes;
    p.siteName = r.siteName.isEmpty() ? defaults.siteName : r.siteName;
    return d;
}

QuickConnect quickConnect(const QuickConnectBar& bar, bool passive, const QString& anonymousPassword)
{
    QuickConnect q;
    q.shown = bar;
    std::optional<QString> password;
    bool sftp = false;
    address::Encryption encryption = address::Encryption::ExplicitIfAvailable;
    const QString typed = bar.server.trimmed();
    if (typed.contains(QLatin1String("://"))) {
        const std::optional<address::ServerAddress> a = address::parseServerAddress(typed);
        if (!a || !address::isValidHost(a->host)) {
            q.wrongAddress = true;
            return q;
        }
        encryption = a->encryption.value_or(address::Encryption::ExplicitIfAvailable);
        sftp = a->sftp;
        // The box keeps the protocol and the port: the next Connect (after a
        // refused password, say) goes the same way.
        q.shown.server = address::keptAddress(*a);
        // An address without a user keeps the user and password typed in
        // their boxes; only an empty user box means anonymous (over FTP;
        // over SFTP the local login name, see planConnect).
        const bool anonymous = a->user.isEmpty() && bar.user.isEmpty() && !sftp;
        if (!a->user.isEmpty())
            q.shown.user = a->user;
        else if (anonymous)
            q.shown.user = QStringLiteral("anonymous");
        // The port box follows the address, so the box kept connects to the
        // same port the next time.
        q.shown.port = QString::number(*portFor(*a, QString::number(address::defaultPort(encryption))));
        password = a->password;
        if (!password && anonymous)
            password = anonymousPassword;
        q.path = a->path;
    }
    ConnectRequest& r = q.request;
    r.server = q.shown.server;
    r.port = q.shown.port;
    r.user = q.shown.user;
    r.password = password ? *password : bar.password;
    r.sftp = sftp;
    r.encryption = encryption;
    r.passive = passive;
    return q;
}

ConnectRequest historyRequest(const QString& host, const QString& user, std::uint16_t port, bool sftp)
{
    ConnectRequest r;
    const QString bracketed = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    r.server = sftp ? QStringLiteral("sftp://") + bracketed + QLatin1Char(':') + QString::number(port) : host;
    r.user = user;
    r.port = QString::number(port);
    r.sftp = sftp;
    return r;
}
