/*
 * Keeps the running figures of a batch of transfers (bytes, speeds, times, bar positions) and
 * forms the texts that show them. startBatch() clears everything; then each file goes through
 * startFile(), addBlock() for its blocks and endFile(). RecentSpeed holds a ring of samples of the
 * batch's byte count, from which addBlock() takes the speed shown and the time left. combined()
 * adds several such batches into one set of figures. Ticks are milliseconds in 32 bits, and
 * differences between them are taken unsigned.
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

// Rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Infinities and NaN give 0.
std::int64_t TransferFigures::roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double floor = std::floor(value);
    const double diff = value - floor;
    double r = floor;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0))
        r = floor + 1;
    // Converting a double outside the 64-bit range is undefined, so values near its ends are
    // clamped first.
    if (r >= 9.2e18 || r <= -9.2e18)
        return r > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return std::int64_t(r);
}

QString TransferFigures::plainNumber(double value)
{
    // QString::number always writes a point, which is then swapped for the separator in use.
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
    // The pattern writes nothing for 0; a time shows "0 s", never a blank.
    if (std::fabs(seconds) < 0.5)
        return QStringLiteral("0 s");
    return numfmt::format(seconds, QLatin1String(numfmt::kSeconds)) + QStringLiteral(" s");
}

QString TransferFigures::speedForm(double speed)
{
    return numfmt::format(speed, QLatin1String(numfmt::kSpeed)) + QStringLiteral(" Kbps");
}

void RecentSpeed::add(std::uint32_t tick, std::int64_t bytes)
{
    // Kept even when the ring takes no sample, so speed() always measures up to the latest call.
    m_last = {tick, bytes};
    const auto at = [this](int i) -> Sample& { return m_ring[std::size_t((m_first + i) % kSamples)]; };
    // Unsigned subtraction survives the tick's wrap: 5 after 4294967290 is 11 ms. Blocks that come
    // closer together than the spacing do not use up the ring.
    if (m_count == 0 || std::uint32_t(tick - at(m_count - 1).tick) >= kSpacingMs) {
        // A full ring gives up its oldest sample, which moves the start of the span forward.
        if (m_count == kSamples) {
            m_first = (m_first + 1) % kSamples;
            --m_count;
        }
        at(m_count) = m_last;
        ++m_count;
    }
    // The newest sample stays, however old, as the start of the next span.
    while (m_count > 1 && std::uint32_t(tick - at(0).tick) > kWindowMs) {
        m_first = (m_first + 1) % kSamples;
        --m_count;
    }
}

double RecentSpeed::speed() const
{
    if (m_count == 0)
        return -1;
    const Sample& base = m_ring[std::size_t(m_first)];
    const std::uint32_t span = m_last.tick - base.tick;
    // Too short a span would give a wild figure; -1 tells the caller to keep what it has.
    if (span < kLeastSpanMs)
        return -1;
    // Bytes per millisecond are thousands of bytes per second.
    return double(m_last.bytes - base.bytes) / double(span);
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
    m_batchMaximum = barMaximum(m_total + m_batchAlready);
}

void TransferFigures::startFile(std::int64_t listedSize, std::uint32_t tick, std::int64_t already)
{
    m_fileBytes = 0;
    m_fileAlready = std::max<std::int64_t>(already, 0);
    // Bytes already there lengthen the batch's bar but count neither in m_total nor in
    // m_batchBytes, so they do not affect speed or time left. With a total of 1000 and 500 already
    // there, the maximum is 1536.
    m_batchAlready += m_fileAlready;
    m_batchMaximum = barMaximum(m_total + m_batchAlready);
    m_fileMaximum = barMaximum(listedSize);
    m_fileListed = listedSize;
    m_fileDone = false;
    m_batchDone = false;
    m_startTick = tick;
    m_elapsedMs = 0;
    m_fileMeasured = false;
    m_firstBlockBytes = 0;
    // The byte count has not moved since the last block; the sample lets the time between files
    // count in the recent speed.
    m_recent.add(tick, m_batchBytes);
}

void TransferFigures::addBlock(std::int64_t bytes, std::uint32_t tick)
{
    m_fileBytes += bytes;
    m_batchBytes += bytes;
    if (m_fileBytes == 0)
        return;
    // Remembered apart because fileSpeed() measures from the arrival of this block.
    if (m_firstBlockBytes == 0) {
        m_firstBlockBytes = bytes;
        m_firstBlockTick = tick;
    }
    m_lastBlockTick = tick;
    m_recent.add(tick, m_batchBytes);
    m_elapsedMs = tick - m_startTick;  // modulo 2^32
    m_fileMeasured = true;
    // Still within the starting millisecond: the bytes are counted, but there is no time to divide
    // by.
    if (m_elapsedMs == 0)
        return;
    const double seconds = double(m_elapsedMs) / 1000.0;
    // Averages the file's mean speed with the previous value, which smooths it. From 0, 200000
    // bytes in 2 s give (100 + 0) / 2 = 50, and the same pace at the next block gives 75.
    m_speed = float(((double(m_fileBytes) / 1000.0) / seconds + double(m_speed)) / 2.0);
    m_shownSeconds = seconds + double(m_carried);
    // Until the samples span enough time (at the start, after a pause) the
    // speed shown stays as it was; the first one is the described speed.
    const double recent = m_recent.speed();
    if (recent >= 0)
        m_shownSpeed = recent;
    else if (m_shownSpeed <= 0)
        m_shownSpeed = double(m_speed);
    // With no bytes in the last seconds the time remaining keeps its last
    // value rather than dividing by zero.
    if (m_shownSpeed > 0)
        m_timeLeft = (double(m_total - m_batchBytes) / 1024.0) / m_shownSpeed;
    m_timed = true;
}

void TransferFigures::endFile()
{
    // Whole seconds are carried to the next file's shown time, so 2.5 s adds 2. Clearing the flag
    // below keeps a second call from adding them again.
    if (m_fileMeasured)
        m_carried += roundHalfEven(double(m_elapsedMs) / 1000.0);
    m_fileMeasured = false;
    m_fileDone = true;
    m_batchDone = true;
    // Nothing is left of a whole batch, whatever the last speed was.
    if (m_batchBytes >= m_total)
        m_timeLeft = 0;
}

double TransferFigures::fileSpeed() const
{
    // A burst of blocks read at once from the socket says nothing yet.
    const std::uint32_t span = m_lastBlockTick - m_firstBlockTick;
    if (m_firstBlockBytes == 0 || span < RecentSpeed::kLeastSpanMs)
        return -1;
    // The first block is left out, as the time it took is not in the span: 5000 bytes with a first
    // block of 1000, over 2000 ms, give 2 thousand bytes per second.
    return double(m_fileBytes - m_firstBlockBytes) / double(span);
}

std::int64_t TransferFigures::fileBarValue() const
{
    // The maximum is 1.024 times the size, 1024 for 1000 bytes, so a finished file is set to the
    // maximum itself to fill the bar. One that ended short keeps its plain value.
    return m_fileDone && m_fileListed > 0 && fileValue() >= m_fileListed ? m_fileMaximum : fileValue();
}

std::int64_t TransferFigures::batchBarValue() const
{
    return m_batchDone && m_total > 0 && m_batchBytes >= m_total ? m_batchMaximum : batchValue();
}

QString TransferFigures::totalText() const { return kilobyteForm(double(m_total) / 1024.0); }

QString TransferFigures::leftPlainText() const { return plainNumber(double(m_total) / 1024.0); }

QString TransferFigures::doneText() const { return kilobyteForm(double(m_batchBytes) / 1024.0); }

QString TransferFigures::leftText() const
{
    return kilobyteForm(double(m_total - m_batchBytes) / 1024.0);
}

QString TransferFigures::timeText() const { return secondsForm(m_shownSeconds); }

QString TransferFigures::speedText() const { return speedForm(m_shownSpeed); }

QString TransferFigures::timeLeftText() const { return secondsForm(m_timeLeft); }

TransferFigures TransferFigures::combined(const std::vector<TransferFigures>& parts, const TransferFigures& current,
                                          std::uint32_t elapsedMs, RecentSpeed* recent)
{
    TransferFigures r;
    // Starts true so that a single unfinished part clears it.
    r.m_batchDone = true;
    for (const TransferFigures& p : parts) {
        r.m_total += p.m_total;
        r.m_batchBytes += p.m_batchBytes;
        r.m_batchAlready += p.m_batchAlready;
        r.m_timed = r.m_timed || p.m_timed;
        r.m_batchDone = r.m_batchDone && p.m_batchDone;
    }
    r.m_batchMaximum = barMaximum(r.m_total + r.m_batchAlready);
    r.m_fileBytes = current.m_fileBytes;
    r.m_fileAlready = current.m_fileAlready;
    r.m_fileMaximum = current.m_fileMaximum;
    // Time comes from the caller and is not summed, since parts that run side by side would count
    // the same seconds twice.
    r.m_elapsedMs = elapsedMs;
    r.m_fileMeasured = current.m_fileMeasured;
    r.m_fileListed = current.m_fileListed;
    r.m_fileDone = current.m_fileDone;
    r.m_firstBlockTick = current.m_firstBlockTick;
    r.m_firstBlockBytes = current.m_firstBlockBytes;
    r.m_lastBlockTick = current.m_lastBlockTick;
    r.m_shownSeconds = double(elapsedMs) / 1000.0;
    r.m_carried = 0;
    // The samples belong to the caller and last from call to call, while `r` is built anew each
    // time; elapsedMs serves as their tick.
    if (recent)
        recent->add(elapsedMs, r.m_batchBytes);
    if (r.m_timed && elapsedMs > 0 && r.m_batchBytes > 0) {
        // A plain mean over the whole elapsed time, shown only until the recent samples give a
        // speed.
        r.m_speed = float((double(r.m_batchBytes) / 1000.0) / r.m_shownSeconds);
        const double last = recent ? recent->speed() : -1;
        r.m_shownSpeed = last >= 0 ? last : double(r.m_speed);
        if (r.m_shownSpeed > 0)
            r.m_timeLeft = (double(r.m_total - r.m_batchBytes) / 1024.0) / r.m_shownSpeed;
    }
    // Both tests are needed: a part may still be at work although the summed bytes have reached
    // the total.
    if (r.m_batchDone && r.m_batchBytes >= r.m_total)
        r.m_timeLeft = 0;
    return r;
}
