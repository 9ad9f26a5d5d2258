/*
 * Finds who answers the host key question and builds the text it shows. instance() looks at two
 * pointers on each call, the installed service before the default, and falls back to one that
 * cancels. The text functions read only the view passed in, so they work without a service.
 */
#include "platform/hostkeyquestion.h"

namespace {

class NoWindowHostKey : public HostKeyQuestion {
public:
    Answer ask(const HostKeyView&) override { return Answer::Cancel; }
    void show(const HostKeyView&) override {}
};

HostKeyQuestion* g_installed = nullptr;
HostKeyQuestion* g_default = nullptr;

}  // namespace

HostKeyQuestion& HostKeyQuestion::instance()
{
    static NoWindowHostKey fallback;
    if (g_installed)
        return *g_installed;
    return g_default ? *g_default : fallback;
}

void HostKeyQuestion::install(HostKeyQuestion* question) { g_installed = question; }
void HostKeyQuestion::setDefault(HostKeyQuestion* question) { g_default = question; }

QString hostKeyHeading(const HostKeyView& view, bool asking)
{
    // Tested before the changed flag: a key shown on request gets the neutral heading even when
    // that flag is set.
    if (!asking)
        return QStringLiteral("The connection to the server is encrypted (SSH).");
    if (view.changed)
        return QStringLiteral("WARNING: the server's host key has changed! This can mean that someone is "
                              "intercepting the connection, or that the server's key was replaced. "
                              "Trust the new key only if you know why it changed.");
    return QStringLiteral("The server's host key is not known. Check its fingerprint with the server's "
                          "administrator. Do you trust this server?");
}

QStringList hostKeyLines(const HostKeyView& view)
{
    // An IPv6 address has colons of its own, so brackets keep the port apart: ::1 with port 22
    // becomes [::1]:22, while example.org becomes example.org:22.
    const QString host = view.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + view.host + QLatin1Char(']')
                                                              : view.host;
    QStringList lines;
    lines << QStringLiteral("Server: ") + host + QLatin1Char(':') + QString::number(view.port)
          << QStringLiteral("Key type: ") + view.keyType
          << QStringLiteral("Fingerprint: ") + view.fingerprint;
    // A changed key gets this line even when the old fingerprint is missing, so the gap is stated
    // and not silently left out.
    if (view.changed)
        lines << QStringLiteral("Fingerprint kept before: ")
                     + (view.keptFingerprint.isEmpty() ? QStringLiteral("(unknown)") : view.keptFingerprint);
    if (!view.protocol.isEmpty())
        lines << QStringLiteral("Connection: ") + view.protocol;
    return lines;
}

HostKeyQuestion::Answer defaultHostKeyAnswer(const HostKeyView& view)
{
    return view.changed ? HostKeyQuestion::Answer::Cancel : HostKeyQuestion::Answer::TrustAlways;
}
