// The FTP log-in's decisions without a server: what FEAT lists, and what
// follows each reply of the log-in in each encryption mode.

#include <gtest/gtest.h>

#include "connection/ftplogin.h"

namespace {

using address::Encryption;
using inet::ftplogin::Next;
using inet::ftplogin::Stage;

// Folds the six parsed fields into one string, so that a single comparison checks them all and a
// mismatch prints the whole set. The facts stand in quotes, which makes an empty list visible as
// facts="".
std::string describe(const inet::ServerFeatures& f)
{
    // The first literal is made a std::string because two plain literals cannot be joined with +.
    return std::string("utf8=") + (f.utf8 ? "1" : "0") + " mlsd=" + (f.mlsd ? "1" : "0") + " rest=" +
           (f.restStream ? "1" : "0") + " mfmt=" + (f.mfmt ? "1" : "0") + " size=" + (f.size ? "1" : "0") +
           " facts=\"" + f.mlstFacts.toStdString() + "\"";
}

}  // namespace

// Each row feeds a reply code and its listed lines to parseFeatures and compares the result
// through describe. An MLST line sets mlsd and its facts are kept word for word, asterisks
// included, while MLSD alone sets mlsd and leaves the facts empty. The row with code 500 lists
// valid features and still expects none, so the code counts before the lines do.
TEST(FtpLogin, FeaturesAsTheServersListThem)
{
    struct Row {
        const char* what;
        int code;
        QList<QByteArray> lines;
        // Must match describe's order, spacing and quotes exactly; a field added there changes
        // every row here.
        const char* want;
    };
    const Row rows[] = {
        {"pyftpdlib", 211,
         {" EPRT", " EPSV", " MDTM", " MFMT", " MLST type*;perm*;size*;modify*;unique*;unix.mode;", " REST STREAM",
          " SIZE", " TVFS", " UTF8"},
         "utf8=1 mlsd=1 rest=1 mfmt=1 size=1 facts=\"type*;perm*;size*;modify*;unique*;unix.mode;\""},
        {"vsftpd: no MLST, REST STREAM", 211, {" EPRT", " EPSV", " MDTM", " PASV", " REST STREAM", " SIZE", " TVFS"},
         "utf8=0 mlsd=0 rest=1 mfmt=0 size=1 facts=\"\""},
        {"MLSD named alone", 211, {" MLSD"}, "utf8=0 mlsd=1 rest=0 mfmt=0 size=0 facts=\"\""},
        {"names in any case, tabs and CR around them", 211, {"\tutf8\r", " rest stream", " mfmt"},
         "utf8=1 mlsd=0 rest=1 mfmt=1 size=0 facts=\"\""},
        {"REST without STREAM is no restart", 211, {" REST"}, "utf8=0 mlsd=0 rest=0 mfmt=0 size=0 facts=\"\""},
        {"a feature's name must stand alone", 211, {" UTF8X", " SIZES", " XMLST"},
         "utf8=0 mlsd=0 rest=0 mfmt=0 size=0 facts=\"\""},
        {"FEAT refused", 500, {" UTF8", " MLST type*;"}, "utf8=0 mlsd=0 rest=0 mfmt=0 size=0 facts=\"\""},
        {"nothing listed", 211, {}, "utf8=0 mlsd=0 rest=0 mfmt=0 size=0 facts=\"\""},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const Row& r : rows)
        EXPECT_EQ(describe(inet::parseFeatures(r.code, r.lines)), r.want) << r.what;
}

// Each row is one call of after(), with nothing carried over from the row before. Read together,
// the rows form whole log-ins: with ifAvailable, 220 gives SendAuth, 234 gives Handshake, 230 to
// USER on the encrypted connection gives ProtectData, and 200 to PROT gives LoggedIn.
TEST(FtpLogin, EachReplyLeadsToItsNextStep)
{
    struct Row {
        Stage stage;
        int code;
        Encryption mode;
        // True for the implicit mode even at the greeting, since TLS there starts before the
        // server's first reply.
        bool encrypted;
        Next want;
    };
    const Encryption ifAvailable = Encryption::ExplicitIfAvailable;
    const Encryption required = Encryption::ExplicitRequired;
    const Encryption implicit = Encryption::Implicit;
    const Encryption plain = Encryption::PlainOnly;
    // The same code can mean different things by stage and mode: 230 is refused as a greeting but
    // logs in after USER, and 536 to PROT gives LoggedInDataClear with ifAvailable but ProtRefused
    // with required.
    const Row rows[] = {
        // The greeting: AUTH first in the explicit modes alone.
        {Stage::Greeting, 120, ifAvailable, false, Next::ReadAgain},
        {Stage::Greeting, 220, ifAvailable, false, Next::SendAuth},
        {Stage::Greeting, 220, required, false, Next::SendAuth},
        {Stage::Greeting, 220, implicit, true, Next::SendUser},
        {Stage::Greeting, 220, plain, false, Next::SendUser},
        {Stage::Greeting, 421, ifAvailable, false, Next::Refused},
        {Stage::Greeting, 230, plain, false, Next::Refused},
        // AUTH TLS: a refusal goes on in clear unless TLS is required.
        {Stage::Auth, 234, ifAvailable, false, Next::Handshake},
        {Stage::Auth, 234, required, false, Next::Handshake},
        {Stage::Auth, 500, ifAvailable, false, Next::SendUser},
        {Stage::Auth, 431, ifAvailable, false, Next::SendUser},
        {Stage::Auth, 502, required, false, Next::AuthRefused},
        {Stage::Auth, 334, ifAvailable, false, Next::Refused},
        // USER: 230 at once (no PASS), 331 asks for it, 332 (an account) is not given.
        {Stage::User, 331, plain, false, Next::SendPass},
        {Stage::User, 230, plain, false, Next::LoggedIn},
        {Stage::User, 230, ifAvailable, true, Next::ProtectData},
        {Stage::User, 332, plain, false, Next::Refused},
        {Stage::User, 530, plain, false, Next::Refused},
        {Stage::Pass, 230, plain, false, Next::LoggedIn},
        {Stage::Pass, 202, implicit, true, Next::ProtectData},
        {Stage::Pass, 530, required, true, Next::Refused},
        {Stage::Pass, 332, plain, false, Next::Refused},
        // PROT P: data in clear only where the mode allows it.
        {Stage::Prot, 200, ifAvailable, true, Next::LoggedIn},
        {Stage::Prot, 536, ifAvailable, true, Next::LoggedInDataClear},
        {Stage::Prot, 536, required, true, Next::ProtRefused},
        {Stage::Prot, 534, implicit, true, Next::ProtRefused},
    };
    // The scoped enums are cast to int so that a failure prints them as numbers, counted in the
    // order of their declarations.
    for (const Row& r : rows)
        EXPECT_EQ(int(inet::ftplogin::after(r.stage, r.code, r.mode, r.encrypted)), int(r.want))
            << "stage " << int(r.stage) << ", reply " << r.code << ", mode " << int(r.mode);
}
