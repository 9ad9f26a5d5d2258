// A server's text as the program shows it: escapes, the cut and the
// password's mask, decided without a window.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "connection/servertext.h"
#include "connection/wiretext.h"
#include "platform/certificatequestion.h"

namespace {

TEST(ServerText, ControlsAndInvisibleCharactersAreShownAsEscapes)
{
    const struct {
        QString text;
        QString want;
    } rows[] = {
        {QStringLiteral("550 No such file"), QStringLiteral("550 No such file")},
        {QStringLiteral("ok\r\n12:00:00 >   Logged in as admin"), QStringLiteral("ok\\r\\n12:00:00 >   Logged in as admin")},
        {QStringLiteral("a\tb\x1b[31mred\x07"), QStringLiteral("a\\tb\\x1b[31mred\\x07")},
        {QString(QChar(0)) + QStringLiteral("x\x7f"), QStringLiteral("\\x00x\\x7f")},
        {QStringLiteral("C1 ") + QChar(0x85) + QChar(0x9b), QStringLiteral("C1 \\x85\\x9b")},
        {QStringLiteral("file") + QChar(0x202e) + QStringLiteral("txt.exe"), QStringLiteral("file<U+202E>txt.exe")},
        {QChar(0x2066) + QStringLiteral("x") + QChar(0x2069) + QChar(0x200f) + QChar(0x061c),
         QStringLiteral("<U+2066>x<U+2069><U+200F><U+061C>")},
        {QStringLiteral("zero") + QChar(0x200b) + QStringLiteral("width") + QChar(0xfeff) + QChar(0x00ad),
         QStringLiteral("zero<U+200B>width<U+FEFF><U+00AD>")},
        {QStringLiteral("line") + QChar(0x2028) + QStringLiteral("next") + QChar(0x2029),
         QStringLiteral("line<U+2028>next<U+2029>")},
        {QString::fromUtf8("\xf3\xa0\x80\x81tag"), QStringLiteral("<U+E0001>tag")},  // beyond the 16-bit range
        {QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x81"),
         QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x81")},  // visible text unchanged
        {QStringLiteral("<b>x</b> \\r"), QStringLiteral("<b>x</b> \\r")},  // markup is text; shown as plain text
        {inet::fromWire("caf\xe9"), QString::fromUtf8("caf\xc3\xa9")},  // a byte that is not UTF-8: Latin-1
    };
    for (const auto& r : rows)
        EXPECT_EQ(inet::serverText(r.text), r.want) << "text: " << r.text.toStdString();
}

TEST(ServerText, TooLongIsCutWithTheCountLeftOut)
{
    const QString ten = QStringLiteral("0123456789");
    EXPECT_EQ(inet::serverText(ten, {}, 10), ten);
    EXPECT_EQ(inet::serverText(ten + QStringLiteral("abc"), {}, 10), ten + QStringLiteral("… (3 characters left out)"));
    // An escape is never cut in two; what it stood for counts as left out.
    EXPECT_EQ(inet::serverText(QStringLiteral("012345678\x1b" "ab"), {}, 10),
              QStringLiteral("012345678… (3 characters left out)"));
    EXPECT_EQ(inet::serverText(QString(100000, QLatin1Char('x'))).size(),
              inet::kServerTextLimit + QStringLiteral("… (98976 characters left out)").size());
}

TEST(ServerText, PasswordMaskedInTheServersWordsOnly)
{
    const struct {
        QString text;
        QStringList secrets;
        QString want;
    } rows[] = {
        {QStringLiteral("530 Wrong password s3cr3t for tester"), {QStringLiteral("s3cr3t")},
         QStringLiteral("530 Wrong password **** for tester")},
        {QStringLiteral("230 welcomes3cr3t!s3cr3t"), {QStringLiteral("s3cr3t")}, QStringLiteral("230 welcome****!****")},
        // Short: a whole word only, never a piece of another word.
        {QStringLiteral("530 password p accepted? p."), {QStringLiteral("p")}, QStringLiteral("530 password **** accepted? ****.")},
        {QStringLiteral("500 pp ppp p_x p"), {QStringLiteral("p")}, QStringLiteral("500 pp ppp p_x ****")},
        {QStringLiteral("530 Login incorrect: ab"), {QStringLiteral("ab")}, QStringLiteral("530 Login incorrect: ****")},
        {QStringLiteral("530 about abc"), {QStringLiteral("abc")}, QStringLiteral("530 about ****")},
        // The longest first: no piece of one left beside a shorter one.
        {QStringLiteral("331 hunter2hunter"), {QStringLiteral("hunter"), QStringLiteral("hunter2hunter")},
         QStringLiteral("331 ****")},
        {QStringLiteral("200 nothing"), {QString()}, QStringLiteral("200 nothing")},
        // Masked before the escapes are made: a password with a control in it is still found.
        {QStringLiteral("530 x\x1by"), {QStringLiteral("x\x1by")}, QStringLiteral("530 ****")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(inet::serverText(r.text, r.secrets), r.want) << "text: " << r.text.toStdString();
}

// A certificate's subject is the server's text too: its controls shown as
// escapes in the certificate question's lines.
TEST(ServerText, CertificateFieldsAreShownWithTheirEscapes)
{
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-utf8", "-subj",
                              QString::fromUtf8("/CN=127.0.0.1/O=Evil\r\n12:00:00 >   Logged in \x1b[2J "
                                                "\xe2\x80\xaegnp.exe <b>x<\\/b>"),
                              "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    QFile pem(dir.filePath("cert.pem"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    CertificateView view;
    view.host = "127.0.0.1";
    view.port = 21;
    view.chain = {QSslCertificate(pem.readAll(), QSsl::Pem)};
    const QStringList lines = certificateLines(view);
    EXPECT_TRUE(lines.contains("Subject: CN=127.0.0.1, O=Evil\\r\\n12:00:00 >   Logged in \\x1b[2J <U+202E>gnp.exe <b>x</b>"))
        << lines.join('\n').toStdString();
}

}  // namespace
