// The transfer figures: bytes, elapsed time, speed, carried seconds, time
// remaining, label texts and bar values, block by block.

#include <gtest/gtest.h>

#include "app/numberpattern.h"
#include "transfer/figures.h"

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
    EXPECT_EQ(f.speedText(), "40" + sep() + " Kbps");
    // 200 Kb left at 40: 5 seconds.
    EXPECT_DOUBLE_EQ(f.timeLeft(), 5.0);
    EXPECT_EQ(f.timeLeftText(), " 5 s");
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

}  // namespace
