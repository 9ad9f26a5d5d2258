/*
 * Keeps the running arithmetic of a transfer and formats it for labels. startBatch resets
 * everything, then each file goes through startFile, addBlock for its blocks and endFile, which
 * share the byte counters, the start tick and the smoothed speed. Bytes already present from an
 * earlier transfer are kept apart, so they move the bars but not the speed. combined builds a
 * separate snapshot from several such objects.
 */
#include "transfer/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/numberpattern.h"

namespace {

// A size scaled by 1.024, as the progress bars' maxima are.
std::int64_t barMaximum(std::int64_t bytes)
{
    return TransferFigures::roundHalfEven(double(bytes) * 1.024);
}

}  // namespace

std::int64_t TransferFigures::roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double floor = std::floor(value);
    const double diff = value - floor;
    double r = floor;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0))
        r = floor + 1;
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined.
    if (r >= 9.2e18 || r <= -9.2e18)
        return r > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return std::int64_t(r);
}

QString TransferFigures::plainNumber(double value)
{
    QString s = QString::number(value, 'g', 15);
    const QChar sep = numfmt::decimalSeparator();
    if (sep != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), sep);
    return s;
}

QString TransferFigures::kilobyteForm(double kilobytes)
{
    return numfmt::format(kilobytes, QLatin1String(numfmt::kKilobytes)) + QStringLiteral(" Kb");
}

QString TransferFigures::secondsForm(double seconds)
{
    return numfmt::format(seconds, QLatin1String(numfmt::kSeconds)) + QStringLiteral(" s");
}

QString TransferFigures::speedForm(double speed)
{
    return numfmt::format(speed, QLatin1String(numfmt::kSpeed)) + QStringLiteral(" Kbps");
}

void TransferFigures::startBatch(std::int64_t total)
{
    *this = TransferFigures();
    m_total = total;
    m_batchMaximum = barMaximum(total);
}

void TransferFigures::addToTotal(std::int64_t bytes)
{
    m_total += bytes;
    // The bar's value includes the bytes already there, so its maximum must include them too.
    m_batchMaximum = barMaximum(m_total + m_batchAlready);
}

void TransferFigures::startFile(std::int64_t listedSize, std::uint32_t tick, std::int64_t already)
{
    m_fileBytes = 0;
    m_fileAlready = std::max<std::int64_t>(already, 0);
    m_batchAlready += m_fileAlready;
    m_batchMaximum = barMaximum(m_total + m_batchAlready);
    m_fileMaximum = barMaximum(listedSize);
    m_startTick = tick;
    m_elapsedMs = 0;
    m_fileMeasured = false;
}

void TransferFigures::addBlock(std::int64_t bytes, std::uint32_t tick)
{
    m_fileBytes += bytes;
    m_batchBytes += bytes;
    if (m_fileBytes == 0)
        return;
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32 ms.
    m_elapsedMs = tick - m_startTick;  // modulo 2^32
    m_fileMeasured = true;
    if (m_elapsedMs == 0)
        return;
    const double seconds = double(m_elapsedMs) / 1000.0;
    // Averages the file's mean speed so far with the previous figure, which starts at 0 and
    // carries over between files. With 50,000 bytes at 500 ms the mean is 100 and the result 50;
    // with 100,000 at 1000 ms the mean is again 100 and the result 75.
    m_speed = float(((double(m_fileBytes) / 1000.0) / seconds + double(m_speed)) / 2.0);
    m_shownSeconds = seconds + double(m_carried);
    // The speed is above zero here (bytes and time both are), so the
    // quotient is finite.
    m_timeLeft = (double(m_total - m_batchBytes) / 1024.0) / double(m_speed);
    m_timed = true;
}

void TransferFigures::endFile()
{
    // A file without a measurement adds nothing, and clearing the flag afterwards keeps a second
    // call from adding the same seconds twice. 2500 ms carries 2 seconds, 3500 ms carries 4.
    if (m_fileMeasured)
        m_carried += roundHalfEven(double(m_elapsedMs) / 1000.0);
    m_fileMeasured = false;
}

QString TransferFigures::totalText() const { return kilobyteForm(double(m_total) / 1024.0); }

QString TransferFigures::leftPlainText() const { return plainNumber(double(m_total) / 1024.0); }

QString TransferFigures::doneText() const { return kilobyteForm(double(m_batchBytes) / 1024.0); }

QString TransferFigures::leftText() const
{
    return kilobyteForm(double(m_total - m_batchBytes) / 1024.0);
}

QString TransferFigures::timeText() const { return secondsForm(m_shownSeconds); }

QString TransferFigures::speedText() const { return speedForm(double(m_speed)); }

QString TransferFigures::timeLeftText() const { return secondsForm(m_timeLeft); }

TransferFigures TransferFigures::combined(const std::vector<TransferFigures>& parts, const TransferFigures& current,
                                          std::uint32_t elapsedMs)
{
    TransferFigures r;
    // Only the parts are summed; the bytes of `current` count towards the batch only if it is
    // among them.
    for (const TransferFigures& p : parts) {
        r.m_total += p.m_total;
        r.m_batchBytes += p.m_batchBytes;
        r.m_batchAlready += p.m_batchAlready;
        r.m_timed = r.m_timed || p.m_timed;
    }
    r.m_batchMaximum = barMaximum(r.m_total + r.m_batchAlready);
    r.m_fileBytes = current.m_fileBytes;
    r.m_fileAlready = current.m_fileAlready;
    r.m_fileMaximum = current.m_fileMaximum;
    r.m_elapsedMs = elapsedMs;
    r.m_fileMeasured = current.m_fileMeasured;
    r.m_shownSeconds = double(elapsedMs) / 1000.0;
    r.m_carried = 0;
    // Without time or bytes the speed and time left stay 0, which also avoids dividing by zero.
    // The speed is not smoothed here: 300,000 bytes in 2000 ms give 150.
    if (r.m_timed && elapsedMs > 0 && r.m_batchBytes > 0) {
        r.m_speed = float((double(r.m_batchBytes) / 1000.0) / r.m_shownSeconds);
        r.m_timeLeft = (double(r.m_total - r.m_batchBytes) / 1024.0) / double(r.m_speed);
    }
    return r;
}
