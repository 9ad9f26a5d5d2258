/*
 * Checks the text numfmt produces for numbers and file sizes. A parameterised suite feeds value
 * and pattern pairs to numfmt::format with "." as the separator, while two table loops run byte
 * counts through remoteSizeText and localSizeText. Those two take no separator argument, so their
 * results have numfmt::decimalSeparator() swapped for "." before the comparison, which keeps the
 * expected strings independent of the locale.
 */
#include <gtest/gtest.h>

#include "app/numberpattern.h"

namespace {

struct Case {
    double value;
    const char* pattern;
    const char* expected;  // with "." as the decimal separator
};

class NumberPattern : public ::testing::TestWithParam<Case> {};

TEST_P(NumberPattern, Formats)
{
    const Case& c = GetParam();
    EXPECT_EQ(numfmt::format(c.value, QLatin1String(c.pattern), QChar('.')).toStdString(),
              std::string(c.expected));
}

// Blanks in a pattern survive even where their digit group is empty, so 512 gives two leading
// blanks, and a minus sign goes in front of them. The point also stays without decimals, as in
// "40.". With "#.##" a zero shows as "0.", but "### ###" shows no digit for it. Rounding comes
// first: 0.004 becomes "  0." and 12.5 becomes " 13".
INSTANTIATE_TEST_SUITE_P(
    Table, NumberPattern,
    ::testing::Values(
        // kilobyte pattern
        Case{0, "### ### ###.##", "  0."}, Case{512, "### ### ###.##", "  512."},
        Case{1234.5, "### ### ###.##", " 1 234.5"}, Case{0.5, "### ### ###.##", "  0.5"},
        Case{0.05, "### ### ###.##", "  0.05"}, Case{0.004, "### ### ###.##", "  0."},
        Case{1234567.89, "### ### ###.##", "1 234 567.89"},
        Case{1234567890.5, "### ### ###.##", "1234 567 890.5"},  // wider than the pattern
        Case{-9, "### ### ###.##", "-  9."}, Case{-0.25, "#.##", "-0.25"}, Case{-1234.5, "### ### ###.##", "- 1 234.5"},
        // seconds pattern
        Case{12, "### ###", " 12"}, Case{0, "### ###", " "}, Case{1234, "### ###", "1 234"},
        Case{12.5, "### ###", " 13"}, Case{-5, "### ###", "- 5"},
        Case{12345678, "### ###", "12345 678"},
        // speed pattern
        Case{3.456, "#.##", "3.46"}, Case{0.5, "#.##", "0.5"}, Case{40, "#.##", "40."},
        Case{0, "#.##", "0."}, Case{-2.5, "#.##", "-2.5"}));

// 123456 / 1024 is 120.5625, shown as 120.56.
TEST(SizeText, RemoteDividesBy1024WithoutBlank)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } rows[] = {{0, "  0.Kb"},         {512, "  0.5Kb"},
                {1024, "  1.Kb"},      {1536, "  1.5Kb"},
                {123456, "  120.56Kb"}, {1048576, " 1 024.Kb"},
                {1234567890, "1 205 632.71Kb"},
                {5368709120LL, "5 242 880.Kb"}};  // 5 GiB: sizes are 64-bit
    for (const auto& r : rows) {
        QString t = numfmt::remoteSizeText(r.bytes);
        t.replace(numfmt::decimalSeparator(), QChar('.'));
        EXPECT_EQ(t.toStdString(), std::string(r.text)) << r.bytes;
    }
}

// 123456 / 1000 is 123.456, shown as 123.46.
TEST(SizeText, LocalDividesBy1000WithBlank)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } rows[] = {{0, "  0. Kb"},       {500, "  0.5 Kb"},
                {12000, "  12. Kb"},  {123456, "  123.46 Kb"},
                {1234567, " 1 234.57 Kb"}, {1234567890, "1 234 567.89 Kb"}};
    for (const auto& r : rows) {
        QString t = numfmt::localSizeText(r.bytes);
        t.replace(numfmt::decimalSeparator(), QChar('.'));
        EXPECT_EQ(t.toStdString(), std::string(r.text)) << r.bytes;
    }
}

TEST(NumberPatternSeparator, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(numfmt::format(1234.5, QStringLiteral("### ### ###.##"), QChar(',')),
              QStringLiteral(" 1 234,5"));
}

}  // namespace
