// What the command line asks for, read before any window exists, and the
// start address's password overwritten where the system shows the process's
// arguments once the address has been read.

#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/commandline.h"
#include "connection/address.h"

namespace {

using Action = commandline::Request::Action;

TEST(CommandLine, ReadsWhatTheProgramIsAskedToDo)
{
    const struct {
        QStringList arguments;
        Action action;
        QString address;    // Start
        QString errorHas;   // Error
    } table[] = {
        {{}, Action::Start, {}, {}},
        {{""}, Action::Start, {}, {}},  // a launcher's %u with no address
        {{"sftp://me@host:2222/home/me"}, Action::Start, "sftp://me@host:2222/home/me", {}},
        {{"--version"}, Action::Version, {}, {}},
        {{"-v"}, Action::Version, {}, {}},
        {{"--help"}, Action::Help, {}, {}},
        {{"-h"}, Action::Help, {}, {}},
        // The raw command line still holds Qt's options: --version wins.
        {{"-platform", "offscreen", "--version"}, Action::Version, {}, {}},
        {{"ftp://host/", "--help"}, Action::Help, {}, {}},
        {{"--bogus"}, Action::Error, {}, "'--bogus'"},
        {{"ftp://a/", "-x", "--y"}, Action::Error, {}, "'-x'"},
        {{"ftp://a/", "ftp://b/"}, Action::Error, {}, "one address"},
        // After "--" nothing is an option.
        {{"--", "--help"}, Action::Start, "--help", {}},
        {{"-"}, Action::Start, "-", {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const commandline::Request r = commandline::read(row.arguments);
        EXPECT_EQ(int(r.action), int(row.action));
        EXPECT_EQ(r.address, row.address);
        if (row.action == Action::Error)
            EXPECT_TRUE(r.error.contains(row.errorHas)) << r.error.toStdString();
    }
}

// The desktop entry hands over a link of any of its four schemes as it
// stands, %-escapes included: each connects the way it names.
TEST(CommandLine, LinksOfTheDesktopEntrysSchemesConnectAsTheyName)
{
    using address::Encryption;
    const struct {
        const char* link;
        bool sftp;
        std::optional<Encryption> encryption;
        std::optional<std::uint16_t> port;
        const char* user;
        const char* path;
    } table[] = {
        {"ftp://files.example.org/pub/", false, Encryption::ExplicitIfAvailable, {}, "", "/pub/"},
        {"ftps://bob@files.example.org/", false, Encryption::Implicit, {}, "bob", "/"},
        {"ftpes://bob@[2001:db8::1]:2121/in%20box", false, Encryption::ExplicitRequired, 2121, "bob", "/in box"},
        {"sftp://me@host.example.org:2222/home/me/My%20Files", true, {}, 2222, "me", "/home/me/My Files"},
        {"SFTP://host.example.org", true, {}, {}, "", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.link);
        const commandline::Request r = commandline::read({QString::fromUtf8(row.link)});
        ASSERT_EQ(int(r.action), int(Action::Start));
        const auto a = address::parseServerAddress(r.address);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->sftp, row.sftp);
        EXPECT_EQ(a->encryption, row.encryption);
        EXPECT_EQ(a->port, row.port);
        EXPECT_EQ(a->user, QString::fromUtf8(row.user));
        EXPECT_EQ(a->path, QString::fromUtf8(row.path));
    }
}

TEST(CommandLine, PasswordOfTheStartAddressIsOverwrittenInPlace)
{
    const struct {
        const char* argument;
        const char* after;  // nullptr: left as it is
    } table[] = {
        {"ftp://user:pw@host/", "ftp://user:**@host/"},
        {"ftp://user:S3cr3tPw@host", "ftp://user:********@host"},
        {"FTPS://bob:p%40ss@d@host:990/pub/x@y:z", "FTPS://bob:********@host:990/pub/x@y:z"},
        {"ftpes://:pw@[::1]:2121/", "ftpes://:**@[::1]:2121/"},
        {"ftp://u:a:b@host", "ftp://u:***@host"},
        {"ftp://user@host/", nullptr},
        {"ftp://user:@host/", nullptr},
        {"ftp://host:21/path:with@at", nullptr},
        {"ftp.example.com", nullptr},
        {"user:pw@host", nullptr},
        {"-style", nullptr},
        {"", nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.argument);
        std::string memory(row.argument);
        const std::size_t length = memory.size();
        const bool hidden = commandline::hidePassword(memory.data());
        EXPECT_EQ(hidden, row.after != nullptr);
        EXPECT_EQ(memory, row.after ? row.after : row.argument);
        EXPECT_EQ(std::strlen(memory.c_str()), length);  // nothing cut off or moved
        if (row.after) {
            // What is left still names the same server and user.
            const auto before = address::parseServerAddress(QString::fromUtf8(row.argument));
            const auto now = address::parseServerAddress(QString::fromUtf8(memory.c_str()));
            ASSERT_TRUE(before && now);
            EXPECT_EQ(now->host, before->host);
            EXPECT_EQ(now->user, before->user);
            EXPECT_EQ(now->port, before->port);
            EXPECT_EQ(now->path, before->path);
        }
    }
    EXPECT_FALSE(commandline::hidePassword(nullptr));
}

}  // namespace
