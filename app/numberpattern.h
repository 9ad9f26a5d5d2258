#pragma once
// Digit patterns such as "### ### ###.##": each "#" prints a digit only where
// the number has one (no leading zeros, no trailing decimal zeros), a blank
// always prints, "." prints the decimal separator even with no decimals after
// it, and integer digits beyond the pattern's places go in front. A pattern
// with a point writes 0 before it for a figure under 1 ("0.5", never ".5").

#include <QChar>
#include <QString>
#include <cstdint>

namespace numfmt {

inline constexpr const char* kKilobytes = "### ### ###.##";
inline constexpr const char* kSeconds = "### ###";
inline constexpr const char* kSpeed = "#.##";

QString format(double value, const QString& pattern, QChar decimalSeparator);
// With the user's decimal separator.
QString format(double value, const QString& pattern);

// Remote list: bytes / 1024, "Kb" directly after.
QString remoteSizeText(std::int64_t bytes);
// Local list: bytes / 1000, then " Kb".
QString localSizeText(std::int64_t bytes);

// The exact byte count, grouped as the user's locale groups numbers
// ("1,023 bytes"): the tooltip of every size text, so both sides compare.
QString exactBytesText(std::int64_t bytes);

QChar decimalSeparator();  // the user's

}  // namespace numfmt
