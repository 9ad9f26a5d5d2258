#include "app/commandline.h"

#include <cstring>

#include "platform/settings.h"

namespace commandline {

Request read(const QStringList& arguments)
{
    Request r;
    QStringList addresses;
    QString unknown;
    bool optionsEnd = false;
    for (const QString& a : arguments) {
        if (!optionsEnd && a == QLatin1String("--")) {
            optionsEnd = true;
        } else if (!optionsEnd && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            r.action = Request::Action::Help;
            return r;
        } else if (!optionsEnd && (a == QLatin1String("--version") || a == QLatin1String("-v"))) {
            r.action = Request::Action::Version;
            return r;
        } else if (!optionsEnd && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            if (unknown.isEmpty())
                unknown = a;
        } else if (!a.isEmpty()) {
            // An empty word is what a launcher's %u gives for "no address".
            addresses << a;
        }
    }
    if (!unknown.isEmpty()) {
        r.action = Request::Action::Error;
        r.error = QStringLiteral("unknown option '%1'").arg(unknown);
    } else if (addresses.size() > 1) {
        r.action = Request::Action::Error;
        r.error = QStringLiteral("one address at most (%1 given)").arg(addresses.size());
    } else if (!addresses.isEmpty()) {
        r.address = addresses.first();
    }
    return r;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: zephtra [OPTION] [ADDRESS]\n"
        "A desktop file-transfer client for FTP, FTP over TLS and SFTP.\n"
        "\n"
        "With an ADDRESS it connects at once and opens the address's folder:\n"
        "  ftp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]\n"
        "                   FTP, secured with TLS where the server offers it\n"
        "  ftpes://...      FTP over explicit TLS, required\n"
        "  ftps://...       FTP over implicit TLS (port 990)\n"
        "  sftp://...       SFTP over SSH (port 22)\n"
        "An FTP address that names a user but no password asks for the password;\n"
        "over SFTP the keys are tried first. A password given in an address is seen\n"
        "by other users of the machine until the program has read it: leave it out.\n"
        "\n"
        "Options:\n"
        "  -h, --help       show this help and exit\n"
        "  -v, --version    show the version and exit\n"
        "Qt's own options (-platform, -style, ...) are accepted too.\n"
        "\n"
        "The files the program keeps and the environment it reads: man zephtra\n");
}

QString versionText() { return settings::applicationTitle() + QLatin1Char(' ') + settings::versionText() + QLatin1Char('\n'); }

bool hidePassword(char* argument)
{
    if (!argument)
        return false;
    char* const scheme = std::strstr(argument, "://");
    if (!scheme)
        return false;
    // The same parts as the address parser takes: the host part ends at the
    // first "/", the user part at the last "@" before it, and the user's
    // name at the first ":" in that.
    char* const from = scheme + 3;
    char* const slash = std::strchr(from, '/');
    char* const end = slash ? slash : from + std::strlen(from);
    char* at = nullptr;
    for (char* p = from; p < end; ++p)
        if (*p == '@')
            at = p;
    if (!at)
        return false;
    char* colon = static_cast<char*>(std::memchr(from, ':', std::size_t(at - from)));
    if (!colon || colon + 1 == at)
        return false;
    std::memset(colon + 1, '*', std::size_t(at - colon - 1));
    return true;
}

}  // namespace commandline
