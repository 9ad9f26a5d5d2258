// The file of certificates trusted "always": one entry per exact host and
// port, whatever the file or a host name holds.

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sites/truststore.h"

namespace {

class TrustFile : public ::testing::Test {
protected:
    QString path() const { return dir.path() + QStringLiteral("/trusted-certificates"); }
    void write(const QByteArray& bytes)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray hexOf(const QByteArray& digest) { return digest.toHex(':').toUpper(); }

    QTemporaryDir dir;
    const QByteArray digest = QByteArray(32, '\x5a');
    const QByteArray other = QByteArray(32, '\x11');
};

// "Trust always" for a host the address check should refuse, made so that the
// stored line's tail past 4,095 bytes reads "victim.example 2121 <digest>".
TEST_F(TrustFile, HostTheAddressCheckRefusesIsNotKept)
{
    const QString crafted = QStringLiteral("::1%") + QString(4090, QLatin1Char('a')) + QStringLiteral(" victim.example");
    ASSERT_EQ(crafted.size(), 4109);
    TrustStore store(path());
    EXPECT_FALSE(store.keep(crafted, 2121, digest));
    EXPECT_TRUE(store.kept(QStringLiteral("victim.example"), 2121).isEmpty());
    EXPECT_TRUE(store.kept(crafted, 2121).isEmpty());
    EXPECT_FALSE(fileBytes().contains("victim")) << fileBytes().left(200).toStdString();

    for (const QString& bad : {QStringLiteral("a b"), QStringLiteral("host\nvictim.example 2121 x"),
                               QStringLiteral("::1%a b"), QString()}) {
        EXPECT_FALSE(store.keep(bad, 21, digest)) << bad.toStdString();
    }
    // Real hosts still are.
    ASSERT_TRUE(store.keep(QStringLiteral("FTP.Example.com"), 21, digest));
    ASSERT_TRUE(store.keep(QStringLiteral("fe80::1%eth0"), 990, other));
    TrustStore again(path());
    EXPECT_EQ(again.kept(QStringLiteral("ftp.example.com"), 21), digest);
    EXPECT_EQ(again.kept(QStringLiteral("fe80::1%eth0"), 990), other);
    EXPECT_TRUE(again.problems().isEmpty()) << again.problems().join('|').toStdString();
}

// A line is read whole however long it is: a long one is skipped and said,
// never split into a second entry; the lines after it are still read.
TEST_F(TrustFile, LongLinesAreSkippedWholeAndReported)
{
    const QByteArray victim = "victim.example 2121 " + hexOf(digest);
    const QByteArray good = "ftp.example.com 21 " + hexOf(other);
    const struct {
        const char* what;
        QByteArray file;
        bool victimKept;
        bool goodKept;
        QStringList problems;  // a part of each reported line, in order
    } table[] = {
        {"split at 4,095 bytes", QByteArray(4095, 'a') + victim + "\n" + good + "\n", false, true,
         {QStringLiteral("Line 1 ")}},
        {"split at 4,096 bytes, CR LF ends", QByteArray(4094, 'a') + "  " + victim + "\r\n" + good + "\r\n", false,
         true, {QStringLiteral("Line 1 ")}},
        {"a megabyte without a line end", QByteArray(1 << 20, 'b') + " " + victim, false, false,
         {QStringLiteral("Line 1 ")}},
        {"long line last, without its end", good + "\n" + QByteArray(5000, 'c') + " " + victim, false, true,
         {QStringLiteral("Line 2 ")}},
        {"an entry padded to the bound", victim + QByteArray(TrustStore::kMaxLine - victim.size(), ' ') + "\n" + good,
         true, true, {}},
        {"an entry padded one byte past it",
         victim + QByteArray(TrustStore::kMaxLine + 1 - victim.size(), ' ') + "\n" + good, false, true,
         {QStringLiteral("Line 1 ")}},
        {"a host the check refuses", "::1%/etc/passwd 2121 " + hexOf(digest) + "\n" + good + "\n" + victim, true,
         true, {QStringLiteral("Line 1 ")}},
        {"plain entries", victim + "\n" + good + "\n", true, true, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        write(row.file);
        TrustStore store(path());
        EXPECT_EQ(store.kept(QStringLiteral("victim.example"), 2121), row.victimKept ? digest : QByteArray());
        EXPECT_EQ(store.kept(QStringLiteral("ftp.example.com"), 21), row.goodKept ? other : QByteArray());
        const QStringList problems = store.problems();
        ASSERT_EQ(problems.size(), row.problems.size()) << problems.join('|').toStdString();
        for (qsizetype i = 0; i < problems.size(); ++i) {
            EXPECT_TRUE(problems[i].startsWith(row.problems[i])) << problems[i].toStdString();
            EXPECT_TRUE(problems[i].contains(path())) << problems[i].toStdString();
        }
    }
}

}  // namespace
