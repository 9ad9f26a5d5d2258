// The start address's password is overwritten where the system shows the
// process's arguments, once the address has been read.

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/commandline.h"
#include "connection/address.h"

namespace {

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
