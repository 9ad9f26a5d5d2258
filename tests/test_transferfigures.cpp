// The transfer figures: bytes, elapsed time, speed, carried seconds, time
// remaining, label texts and bar values, block by block.

#include <gtest/gtest.h>

#include "app/numberpattern.h"
#include "transfer/figures.h"
#include "transfer/runend.h"
#include "transfer/speedlimit.h"

namespace {

// Label texts with the user's decimal separator.
QString sep() { return QString(numfmt::decimalSeparator()); }

TEST(TransferFigures, TenKilobyteBatchFirstLabels)
{
    TransferFigures f;
    f.startBatch(10240);
    EXPECT_EQ(f.totalText(), "  10" + sep() + " Kb");
    EXPECT_EQ(f.leftPlainText(), "10");

    f.startFile(10240, 500);
    f.addBlock(1024, 500);
    EXPECT_EQ(f.doneText(), "  1" + sep() + " Kb");
    EXPECT_EQ(f.leftText(), "  9" + sep() + " Kb");
    // No time has passed: the time figures are not set yet.
    EXPECT_FALSE(f.timed());
}

// A resumed file: the bars start at the part already there; the bytes, the
// kilobytes left and the speed count only what moves now.
TEST(TransferFigures, ResumedFileBarsStartAtThePartAlreadyThere)
{
    TransferFigures f;
    f.startBatch(10240 + 4096);
    f.addToTotal(-6144);  // 6 KiB of the first file are there already
    f.startFile(10240, 0, 6144);
    EXPECT_EQ(f.fileValue(), 6144);
    EXPECT_EQ(f.fileMaximum(), TransferFigures::roundHalfEven(10240 * 1.024));
    EXPECT_EQ(f.batchValue(), 6144);
    EXPECT_EQ(f.batchMaximum(), TransferFigures::roundHalfEven(14336 * 1.024));
    f.addBlock(4096, 1000);
    EXPECT_EQ(f.fileBytes(), 4096);
    EXPECT_EQ(f.fileValue(), 10240);
    EXPECT_EQ(f.leftText(), "  4" + sep() + " Kb");
    EXPECT_FLOAT_EQ(f.speed(), 4.096f / 2);
    f.endFile();
    f.startFile(4096, 1000);
    f.addBlock(4096, 2000);
    EXPECT_EQ(f.batchValue(), 14336);
    EXPECT_EQ(f.fileValue(), 4096);
}

TEST(TransferFigures, PlainTotalIsTheShortestForm)
{
    TransferFigures f;
    f.startBatch(2560);
    EXPECT_EQ(f.leftPlainText(), "2" + sep() + "5");
    f.startBatch(0);
    EXPECT_EQ(f.leftPlainText(), "0");
    EXPECT_EQ(f.totalText(), "  0" + sep() + " Kb");
    f.startBatch(1000);
    EXPECT_EQ(f.leftPlainText(), "0" + sep() + "9765625");
}

TEST(TransferFigures, SpeedIsSmoothedAcrossFilesAndTimeRemainingUsesIt)
{
    TransferFigures f;
    // 60,000 bytes in 1 s from a speed of 0: (60 + 0) / 2 = 30.
    f.startBatch(160000 + 200 * 1024);
    f.startFile(60000, 1000);
    f.addBlock(60000, 2000);
    EXPECT_FLOAT_EQ(f.speed(), 30.0f);
    f.endFile();

    // The next file: 100,000 bytes in 2 s after 30 gives 40.
    f.startFile(100000, 5000);
    f.addBlock(100000, 7000);
    EXPECT_FLOAT_EQ(f.speed(), 40.0f);
    // What is shown is the speed of the last 5 s: 100,000 bytes since the
    // first file's end at 2 s (the spell between the files counts), 20;
    // 200 Kb left at 20: 10 seconds.
    EXPECT_EQ(f.speedText(), "20" + sep() + " Kbps");
    EXPECT_DOUBLE_EQ(f.timeLeft(), 10.0);
    EXPECT_EQ(f.timeLeftText(), " 10 s");
    // Elapsed: this file's 2 s plus the 1 s carried.
    EXPECT_EQ(f.timeText(), " 3 s");
}

TEST(TransferFigures, SpeedIsStoredInSinglePrecision)
{
    TransferFigures f;
    f.startBatch(1 << 20);
    f.startFile(1 << 20, 0);
    f.addBlock(1000, 3);  // 1/0.003 = 333.33...
    const float expected = float((1.0 / 0.003 + 0.0) / 2.0);
    EXPECT_EQ(f.speed(), expected);
    EXPECT_EQ(f.speedText(), "166" + sep() + "67 Kbps");
    f.addBlock(1024, 7);
    EXPECT_EQ(f.speed(), float((2.024 / 0.007 + double(expected)) / 2.0));
}

TEST(TransferFigures, CarriedSecondsRoundHalfToEven)
{
    TransferFigures f;
    f.startBatch(1 << 20);
    // A first file of 10.4 s; the second shows 13 after its own 3 s.
    f.startFile(1000, 0);
    f.addBlock(1000, 10400);
    f.endFile();
    EXPECT_EQ(f.carriedSeconds(), 10);
    f.startFile(1000, 20000);
    f.addBlock(1000, 23000);
    EXPECT_EQ(f.timeText(), " 13 s");
    f.endFile();
    EXPECT_EQ(f.carriedSeconds(), 13);
    // A third file continues from the sum of the rounded seconds.
    f.startFile(1000, 30000);
    f.addBlock(1000, 31500);
    EXPECT_DOUBLE_EQ(f.shownSeconds(), 14.5);

    struct Case {
        std::uint32_t ms;
        std::int64_t carried;
    } cases[] = {{2500, 2}, {3500, 4}, {500, 0}, {1500, 2}, {2501, 3}, {999, 1}};
    for (const Case& c : cases) {
        TransferFigures g;
        g.startBatch(10);
        g.startFile(10, 100);
        g.addBlock(10, 100 + c.ms);
        g.endFile();
        EXPECT_EQ(g.carriedSeconds(), c.carried) << c.ms;
    }
    EXPECT_EQ(TransferFigures::roundHalfEven(-2.5), -2);
    EXPECT_EQ(TransferFigures::roundHalfEven(-3.5), -4);
}

TEST(TransferFigures, NoMeasurementWithoutBytesOrTime)
{
    TransferFigures f;
    f.startBatch(5000);
    // An empty file: the first read brings 0 bytes; nothing about time changes.
    f.startFile(0, 100);
    f.addBlock(0, 5000);
    EXPECT_FALSE(f.fileMeasured());
    EXPECT_FALSE(f.timed());
    f.endFile();
    EXPECT_EQ(f.carriedSeconds(), 0);

    // Bytes but no time passed: measured (0 ms), no speed.
    f.startFile(5000, 7000);
    f.addBlock(1024, 7000);
    EXPECT_TRUE(f.fileMeasured());
    EXPECT_EQ(f.elapsedMs(), 0u);
    EXPECT_FALSE(f.timed());
    EXPECT_EQ(f.speed(), 0.0f);

    // The figures of the last measurement stay when a later block brings none.
    f.addBlock(1024, 9000);
    ASSERT_TRUE(f.timed());
    const QString time = f.timeText();
    f.startFile(0, 9500);
    f.addBlock(0, 12000);
    EXPECT_EQ(f.timeText(), time);
}

TEST(TransferFigures, TickCounterWrapsModulo32Bits)
{
    TransferFigures f;
    f.startBatch(4096);
    f.startFile(4096, 0xFFFFFC18u);  // 1 s before the wrap
    f.addBlock(4000, 1000);          // 1 s after it
    EXPECT_EQ(f.elapsedMs(), 2000u);
    EXPECT_FLOAT_EQ(f.speed(), 1.0f);
    f.endFile();
    EXPECT_EQ(f.carriedSeconds(), 2);
}

TEST(TransferFigures, FileLargerThanListedGoesBelowZero)
{
    TransferFigures f;
    f.startBatch(2048);
    f.startFile(2048, 0);
    f.addBlock(1024, 1000);
    f.addBlock(1024, 1000);
    f.addBlock(1024, 2000);
    f.addBlock(1024, 2000);
    EXPECT_EQ(f.batchBytes(), 4096);
    EXPECT_TRUE(f.leftText().startsWith('-')) << f.leftText().toStdString();
    EXPECT_TRUE(f.leftText().contains("2" + sep())) << f.leftText().toStdString();
    EXPECT_LT(f.timeLeft(), 0);
    EXPECT_TRUE(f.timeLeftText().startsWith('-')) << f.timeLeftText().toStdString();
    // The bars' values run past their maxima; the window clamps them.
    EXPECT_GT(f.fileValue(), f.fileMaximum());
}

TEST(TransferFigures, SizesBeyondTwoGigabytes)
{
    const std::int64_t fiveGiB = std::int64_t(5) << 30;
    TransferFigures f;
    f.startBatch(fiveGiB);
    EXPECT_EQ(f.totalText(), "5 242 880" + sep() + " Kb");
    EXPECT_EQ(f.leftPlainText(), "5242880");
    EXPECT_EQ(f.batchMaximum(), TransferFigures::roundHalfEven(double(fiveGiB) * 1.024));
    f.startFile(fiveGiB, 0);
    for (int i = 0; i < 3; ++i)
        f.addBlock(std::int64_t(1) << 30, std::uint32_t(1000 * (i + 1)));
    EXPECT_EQ(f.batchBytes(), std::int64_t(3) << 30);
    EXPECT_EQ(f.leftText(), "2 097 152" + sep() + " Kb");
}

TEST(TransferFigures, BarMaximaAreSizeTimes1024Thousandths)
{
    TransferFigures f;
    f.startBatch(10240);
    EXPECT_EQ(f.batchMaximum(), 10486);  // 10,485.76
    f.startFile(1000, 0);
    EXPECT_EQ(f.fileMaximum(), 1024);
    f.addBlock(700, 10);
    EXPECT_EQ(f.fileValue(), 700);
    EXPECT_EQ(f.batchValue(), 700);
    f.startFile(0, 20);
    EXPECT_EQ(f.fileMaximum(), 0);
    EXPECT_EQ(f.fileValue(), 0);
    EXPECT_EQ(f.batchValue(), 700);
}

// Connections moving one large file each under a shared limit that drops
// from 2048 to 512 KiB/s after 30 s: within 10 s of the change the speed
// shown (and the time remaining counted from it) is that of the new limit,
// for one connection and for several, whose figures the window combines.
TEST(TransferFigures, ShownSpeedFollowsAChangedLimitWithinTenSeconds)
{
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(std::to_string(connections) + " connection(s)");
        transfer::SpeedLimit limit;
        limit.setLimit(2048);
        const std::int64_t big = std::int64_t(1) << 30;
        std::vector<TransferFigures> parts(static_cast<std::size_t>(connections));
        std::vector<std::uint32_t> readyAt(static_cast<std::size_t>(connections), 0u);
        RecentSpeed recent;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            parts[i].startBatch(i == 0 ? big * connections : 0);
            parts[i].startFile(big, 0);
        }
        auto shown = [&](std::uint32_t now) {
            return connections == 1 ? parts[0] : TransferFigures::combined(parts, parts[0], now, &recent);
        };
        for (std::uint32_t now = 0; now <= 40000; ++now) {
            if (now == 30000)
                limit.setLimit(512);
            for (std::size_t i = 0; i < parts.size(); ++i)
                while (readyAt[i] <= now) {
                    parts[i].addBlock(8192, now);
                    readyAt[i] = now + std::max<std::uint32_t>(1, limit.account(8192, now));
                }
            if (connections > 1 && now % 50 == 0)
                shown(now);  // the window's figures come every 50 ms
            if (now == 29000) {
                EXPECT_NEAR(shown(now).shownSpeed(), 2048 * 1.024, 2048 * 1.024 * 0.15);
            }
        }
        const TransferFigures f = shown(40000);
        EXPECT_NEAR(f.shownSpeed(), 512 * 1.024, 512 * 1.024 * 0.15) << f.speedText().toStdString();
        EXPECT_EQ(f.speedText(), TransferFigures::speedForm(f.shownSpeed()));
        EXPECT_NEAR(f.timeLeft(), double(f.total() - f.batchBytes()) / 1024.0 / f.shownSpeed(), 1e-6);
    }
}

// A spell with no bytes (a question answered after a minute) leaves the
// speed once the window has passed it.
TEST(TransferFigures, AQuestionsSpellDropsOutOfTheSpeed)
{
    TransferFigures f;
    f.startBatch(1 << 30);
    f.startFile(1 << 30, 0);
    for (std::uint32_t t = 10; t <= 5000; t += 10)
        f.addBlock(1000, t);  // 100 kB/s
    EXPECT_NEAR(f.shownSpeed(), 100, 5);
    f.addBlock(1000, 65000);
    EXPECT_NEAR(f.shownSpeed(), 100, 5) << "the first block after the spell keeps the last speed";
    for (std::uint32_t t = 65010; t <= 71000; t += 10)
        f.addBlock(1000, t);
    EXPECT_NEAR(f.shownSpeed(), 100, 5) << "the minute without bytes still counts";
}

// The time labels are never blank: under half a second they read "0 s",
// as does the time remaining of a batch that is done.
TEST(TransferFigures, TimesUnderASecondReadZero)
{
    TransferFigures f;
    f.startBatch(3000);
    EXPECT_EQ(f.timeText(), "0 s");
    EXPECT_EQ(f.timeLeftText(), "0 s");
    f.startFile(3000, 100);
    f.addBlock(1024, 200);
    f.addBlock(1976, 400);
    f.endFile();
    EXPECT_EQ(f.timeText(), "0 s");
    EXPECT_EQ(f.timeLeftText(), "0 s");
    EXPECT_EQ(TransferFigures::secondsForm(0.6), " 1 s");
}

// A whole file fills its bar, and the last one of the batch the batch's bar,
// although both run to 1.024 times the size; a file that ended short (a
// cancel, a cut) does not; with several connections the batch's bar is full
// only once none is moving a file.
TEST(TransferFigures, BarsAreFullOnceTheFileAndTheBatchAreWhole)
{
    TransferFigures f;
    f.startBatch(3000);
    f.startFile(1000, 0);
    f.addBlock(1000, 10);
    EXPECT_LT(f.fileBarValue(), f.fileMaximum()) << "not done before its end";
    f.endFile();
    EXPECT_EQ(f.fileBarValue(), f.fileMaximum());
    EXPECT_LT(f.batchBarValue(), f.batchMaximum());
    f.startFile(2000, 20);
    EXPECT_EQ(f.fileBarValue(), 0);
    f.addBlock(2000, 30);
    f.endFile();
    EXPECT_EQ(f.fileBarValue(), f.fileMaximum());
    EXPECT_EQ(f.batchBarValue(), f.batchMaximum());

    TransferFigures cut;
    cut.startBatch(1000);
    cut.startFile(1000, 0);
    cut.addBlock(500, 10);
    cut.endFile();
    EXPECT_EQ(cut.fileBarValue(), 500);
    EXPECT_EQ(cut.batchBarValue(), 500);

    TransferFigures a, b;
    a.startBatch(2000);
    b.startBatch(0);
    a.startFile(1000, 0);
    b.startFile(1000, 0);
    a.addBlock(1000, 10);
    b.addBlock(1000, 10);
    a.endFile();
    EXPECT_LT(TransferFigures::combined({a, b}, a, 10).batchBarValue(),
              TransferFigures::combined({a, b}, a, 10).batchMaximum());
    b.endFile();
    const TransferFigures both = TransferFigures::combined({a, b}, b, 20);
    EXPECT_EQ(both.batchBarValue(), both.batchMaximum());
    EXPECT_EQ(both.timeLeftText(), "0 s");
}

// A file's own speed runs from its first block: the time spent opening it
// (a slow RETR, a question) is not part of it.
TEST(TransferFigures, FileSpeedCountsFromItsFirstBlock)
{
    TransferFigures f;
    f.startBatch(1 << 20);
    f.startFile(1 << 20, 0);
    EXPECT_LT(f.fileSpeed(), 0);
    f.addBlock(1000, 5000);  // the first block after 5 s of opening
    EXPECT_LT(f.fileSpeed(), 0);
    f.addBlock(64000, 5002);  // a burst read at once: no speed yet
    EXPECT_LT(f.fileSpeed(), 0);
    f.addBlock(2000, 6000);
    EXPECT_DOUBLE_EQ(f.fileSpeed(), 66.0);  // 66,000 bytes in 1 s
}

// The box at a run's end: the completion line first, the counts on a line
// of their own, one file or several; only a run where every file failed
// says so instead.
TEST(RunEndBox, CompletionThenCountsOnTheirOwnLine)
{
    const struct {
        int failed, count;
        QStringList notes;
        const char* text;
        bool warning;
    } rows[] = {
        {0, 5, {}, "Data transfer completed.", false},
        {2, 300, {}, "Data transfer completed.\n2 of 300 files failed; see the log.", true},
        {1, 2, {}, "Data transfer completed.\n1 of 2 files failed; see the log.", true},
        {3, 3, {}, "No file was transferred: 3 of 3 files failed; see the log.", true},
        {1, 1, {}, "No file was transferred: 1 of 1 file failed; see the log.", true},
        {1, 4, {"A later line."}, "Data transfer completed.\n1 of 4 files failed; see the log.\nA later line.", true},
        {0, 1, {"A later line."}, "Data transfer completed.\nA later line.", false},
    };
    for (const auto& r : rows) {
        const transfer::RunEndBox box = transfer::runEndBox(r.failed, r.count, r.notes);
        EXPECT_EQ(box.text, r.text) << r.failed << " of " << r.count;
        EXPECT_EQ(box.warning, r.warning) << r.failed << " of " << r.count;
    }
    EXPECT_EQ(transfer::filesText(1), "1 file");
    EXPECT_EQ(transfer::filesText(0), "0 files");
    EXPECT_EQ(transfer::foldersText(1), "1 folder");
    EXPECT_EQ(transfer::foldersText(3), "3 folders");
}

}  // namespace
