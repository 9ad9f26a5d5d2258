// The protocol log's lines for SFTP: each request but the file data's and
// the listing's pieces (READ, WRITE, READDIR, which would bury everything
// else), and each answer to one shown, in words. No request of SFTP carries
// the password: that stays in the SSH log-in, which is shown by its steps.

#include "connection/sftp_internal.h"

namespace inet {

namespace {

// An unlisted code is shown as its number, for example "11". sftpReplyText also compares the
// server's message with these words, so rewording one changes which messages are left out as
// repeats.
QString statusWord(std::uint32_t code)
{
    switch (code) {
    case fx::Ok: return QStringLiteral("OK");
    case fx::Eof: return QStringLiteral("end of file");
    case fx::NoSuchFile: return QStringLiteral("no such file");
    case fx::PermissionDenied: return QStringLiteral("permission denied");
    case fx::Failure: return QStringLiteral("failure");
    case fx::BadMessage: return QStringLiteral("bad message");
    case fx::NoConnection: return QStringLiteral("no connection");
    case fx::ConnectionLost: return QStringLiteral("connection lost");
    case fx::OpUnsupported: return QStringLiteral("operation unsupported");
    default: return QString::number(code);
    }
}

// Null keeps a request out of the log: sftpRequestText turns it into an empty text. A new request
// type stays unlogged until it has a case here.
const char* verbOf(std::uint8_t type)
{
    switch (type) {
    case fx::Open: return "OPEN";
    case fx::Close: return "CLOSE";
    case fx::Lstat: return "LSTAT";
    case fx::Fstat: return "FSTAT";
    case fx::Setstat: return "SETSTAT";
    case fx::Fsetstat: return "FSETSTAT";
    case fx::Opendir: return "OPENDIR";
    case fx::Remove: return "REMOVE";
    case fx::Mkdir: return "MKDIR";
    case fx::Rmdir: return "RMDIR";
    case fx::Realpath: return "REALPATH";
    case fx::Stat: return "STAT";
    case fx::Rename: return "RENAME";
    case fx::Readlink: return "READLINK";
    case fx::Symlink: return "SYMLINK";
    case fx::Extended: return "EXTENDED";
    default: return nullptr;
    }
}

}  // namespace

// Decodes the body field by field in wire order. When a field cannot be read, the text falls back
// to what is known so far, usually the verb alone.
QString sftpRequestText(std::uint8_t type, const QByteArray& body)
{
    const char* verb = verbOf(type);
    if (!verb)
        return {};  // READ, WRITE, READDIR: the data's own traffic
    QString text = QLatin1String(verb);
    SftpReader r(body);
    QByteArray first, second;
    switch (type) {
    // These begin with a handle, bytes that mean something to the server alone, so just the verb
    // is shown.
    case fx::Close:
    case fx::Fstat:
    case fx::Fsetstat:
        return text;
    case fx::Open: {
        std::uint32_t flags = 0;
        // The flags follow the path. Write, create and truncate set together end the line with
        // "(write,create,truncate)".
        if (!r.string(first, kSftpMaxPacket) || !r.u32(flags))
            return text;
        QStringList how;
        if (flags & fx::OpenRead)
            how << QStringLiteral("read");
        if (flags & fx::OpenWrite)
            how << QStringLiteral("write");
        if (flags & fx::OpenAppend)
            how << QStringLiteral("append");
        if (flags & fx::OpenCreate)
            how << QStringLiteral("create");
        if (flags & fx::OpenTruncate)
            how << QStringLiteral("truncate");
        return text + QLatin1Char(' ') + shown(first) + QStringLiteral(" (") + how.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    case fx::Rename:
    case fx::Symlink:
        if (r.string(first, kSftpMaxPacket) && r.string(second, kSftpMaxPacket))
            return text + QLatin1Char(' ') + shown(first) + QStringLiteral(" -> ") + shown(second);
        return text;
    case fx::Extended: {
        if (!r.string(first, 1024))
            return text;
        // The extension's name takes the place of the verb. It must be put into the text before
        // the next line reads the old path into the same variable. Other extensions lay out their
        // fields differently, so a check-file-name request shows its name alone.
        text = shown(first);
        if (first == "posix-rename@openssh.com" && r.string(first, kSftpMaxPacket) && r.string(second, kSftpMaxPacket))
            text += QLatin1Char(' ') + shown(first) + QStringLiteral(" -> ") + shown(second);
        return text;
    }
    // The remaining requests start with their path. Attributes behind it, as in MKDIR or SETSTAT,
    // are not shown.
    default:
        if (r.string(first, kSftpMaxPacket))
            text += QLatin1Char(' ') + shown(first);
        return text;
    }
}

// Besides the log, remoteHash uses this text as its reason when check-file fails, hence the list
// of secrets handed on to serverText for the server's own words.
QString sftpReplyText(const SftpPacket& p, const QStringList& secrets)
{
    SftpReader r(p.body);
    switch (p.type) {
    case fx::Status: {
        std::uint32_t code = 0;
        QByteArray message;
        if (!r.u32(code))
            return QStringLiteral("STATUS (cut short)");
        QString text = QStringLiteral("STATUS ") + statusWord(code);
        // The server's message is added only if it says more than the code does: "No such file"
        // after NoSuchFile is dropped, as case is ignored, while "No such file: x" is kept.
        if (r.string(message, 64 * 1024) && !message.trimmed().isEmpty()
            && message.trimmed().compare(statusWord(code).toLatin1(), Qt::CaseInsensitive) != 0)
            text += QStringLiteral(": ") + serverText(fromWire(message.trimmed()), secrets);
        return text;
    }
    case fx::Handle:
        return QStringLiteral("HANDLE");
    case fx::Name: {
        std::uint32_t count = 0;
        QByteArray name;
        if (!r.u32(count))
            return QStringLiteral("NAME");
        // One name is what REALPATH and READLINK answer with, so it is worth showing. Otherwise
        // the count has to do.
        if (count == 1 && r.string(name, kSftpMaxName))
            return QStringLiteral("NAME ") + shown(name);
        return QStringLiteral("NAME, %1 entries").arg(count);
    }
    case fx::Attrs: {
        SftpAttrs a;
        if (readAttrs(r, a) && a.has(fx::AttrSize))
            return QStringLiteral("ATTRS, %1 bytes%2").arg(a.size).arg(a.isFolder() ? QStringLiteral(", a folder") : QString());
        return QStringLiteral("ATTRS");
    }
    case fx::Data:
        // The data is preceded by its 4-byte length, so a body of 1028 bytes is shown as 1024. The
        // lower bound keeps a body shorter than that from giving a negative number.
        return QStringLiteral("DATA, %1 bytes").arg(std::max<qsizetype>(0, p.body.size() - 4));
    case fx::ExtendedReply:
        return QStringLiteral("EXTENDED REPLY");
    default:
        return QStringLiteral("packet of type %1").arg(p.type);
    }
}

void SftpEngine::showProtocol(const Connection& c, bool sent, const QString& line)
{
    // The hook belongs to the settings, so while a connection is on loan its lines go to the
    // borrower's hook: adopt() replaces the settings.
    const auto& hook = c.settings.protocolHook;
    if (!hook)
        return;
    // A server may quote what it was given, and a path may hold it: the
    // password never reaches this log.
    hook(sent, c.secret.isEmpty() ? line : maskedSecrets(line, {c.secret}));
}

}  // namespace inet
