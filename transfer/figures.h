#pragma once
// The figures of one transfer batch, brought up to date after every block:
// bytes of the batch and of the current file, the file's elapsed time from
// the tick counter, the smoothed speed, the seconds carried over from the
// files already done, the time remaining, and the progress bars' values. The
// transfer window only paints what this class has computed.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// The speed of the last seconds: the bytes moved between the oldest sample
// of the tick counter at most kWindowMs old and the newest. A spell with no
// bytes at all (a question, a pause) longer than the window drops out of it,
// so the speed follows a changed limit within seconds.
class RecentSpeed {
public:
    static constexpr std::uint32_t kWindowMs = 5000;
    static constexpr std::uint32_t kSpacingMs = 250;  // between kept samples
    // Below this span the samples say too little.
    static constexpr std::uint32_t kLeastSpanMs = 100;

    void clear() { *this = RecentSpeed(); }
    // `bytes` moved in all by `tick`.
    void add(std::uint32_t tick, std::int64_t bytes);
    // Thousands of bytes per second over the window; negative while the
    // samples span less than kLeastSpanMs.
    double speed() const;

private:
    struct Sample {
        std::uint32_t tick = 0;
        std::int64_t bytes = 0;
    };
    static constexpr int kSamples = int(kWindowMs / kSpacingMs) + 2;
    std::array<Sample, kSamples> m_ring{};
    int m_first = 0;
    int m_count = 0;
    Sample m_last;
};

class TransferFigures {
public:
    // A new batch of `total` bytes: batch bytes, speed and carried seconds 0.
    void startBatch(std::int64_t total);
    // Another batch joins the running one: its bytes add to the total.
    void addToTotal(std::int64_t bytes);
    // A new file of `listedSize` bytes begins at `tick`; `already` of them
    // are there from an earlier transfer (a resumed file). The bars start at
    // that part; every other figure counts only the bytes moved now.
    void startFile(std::int64_t listedSize, std::uint32_t tick, std::int64_t already = 0);
    // `bytes` more of the current file arrived (or went out) by `tick`.
    void addBlock(std::int64_t bytes, std::uint32_t tick);
    // The current file is done: its measured seconds, rounded half to even,
    // are carried into the next files' elapsed time.
    void endFile();

    std::int64_t total() const { return m_total; }
    std::int64_t batchBytes() const { return m_batchBytes; }
    std::int64_t fileBytes() const { return m_fileBytes; }
    // Milliseconds of the current file as last measured (tick difference
    // modulo 2^32), and whether a measurement was taken in it.
    std::uint32_t elapsedMs() const { return m_elapsedMs; }
    bool fileMeasured() const { return m_fileMeasured; }
    // Whether the time figures were set at all in this batch; until then the
    // time, speed and time-remaining labels keep their text.
    bool timed() const { return m_timed; }
    // The described speed: the file's average since its start, halved
    // towards the newest value at every block; thousands of bytes per second.
    float speed() const { return m_speed; }
    // The speed shown, and the time remaining counted from: that of the last
    // seconds (RecentSpeed), the described one until those span enough time.
    double shownSpeed() const { return m_shownSpeed; }
    std::int64_t carriedSeconds() const { return m_carried; }
    double shownSeconds() const { return m_shownSeconds; } // this file's seconds + carried
    double timeLeft() const { return m_timeLeft; }         // seconds, may be negative
    // The current file's speed from its first block to its last one so far
    // (the time before it, opening the file, does not count); negative
    // while those span less than RecentSpeed::kLeastSpanMs.
    double fileSpeed() const;
    // The current file's reading or writing has ended (true before any file).
    bool fileDone() const { return m_fileDone; }

    // Label texts.
    QString totalText() const;      // lbCelkem while the batch runs
    QString leftPlainText() const;  // lbLeft at the start: total / 1024, plain
    QString doneText() const;       // lbFar
    QString leftText() const;       // lbLeft
    QString timeText() const;       // lbTime
    QString speedText() const;      // lbSpeed
    QString timeLeftText() const;   // lbTimeLeft

    // Progress: the batch bar runs to total x 1.024, the file bar to the
    // listed size x 1.024; their values are the batch and file bytes.
    std::int64_t batchMaximum() const { return m_batchMaximum; }
    std::int64_t fileMaximum() const { return m_fileMaximum; }
    std::int64_t batchValue() const { return m_batchBytes + m_batchAlready; }
    std::int64_t fileValue() const { return m_fileBytes + m_fileAlready; }
    // What the bars show: their value, and their maximum once the file
    // (the batch) is whole, so a done file's bar is full, not at 1/1.024.
    std::int64_t fileBarValue() const;
    std::int64_t batchBarValue() const;

    // The whole run's figures while several connections move files at once:
    // bytes and totals are the sums of each connection's `parts`, the time is
    // the run's own (`elapsedMs` since it started), the speed that of the
    // run's last seconds (`recent`, kept by the caller from call to call and
    // brought up to date here; the run's bytes over its time without it),
    // and the time remaining what is left at that speed. The file's figures
    // (its bar) are those of `current`.
    static TransferFigures combined(const std::vector<TransferFigures>& parts, const TransferFigures& current,
                                    std::uint32_t elapsedMs, RecentSpeed* recent = nullptr);

    // Rounds to the nearest whole number, halves to the even one.
    static std::int64_t roundHalfEven(double value);
    // Shortest decimal form, up to 15 significant digits, no grouping.
    static QString plainNumber(double value);
    // The three label forms: pattern and unit.
    static QString kilobyteForm(double kilobytes);
    static QString secondsForm(double seconds);
    static QString speedForm(double speed);

private:
    std::int64_t m_total = 0;
    std::int64_t m_batchBytes = 0;
    std::int64_t m_fileBytes = 0;
    std::int64_t m_batchMaximum = 0;
    std::int64_t m_fileMaximum = 0;
    std::int64_t m_fileAlready = 0;   // of the current file, there before it started
    std::int64_t m_batchAlready = 0;  // the same, of every file of the batch so far
    std::uint32_t m_startTick = 0;
    std::uint32_t m_elapsedMs = 0;
    bool m_fileMeasured = false;
    bool m_timed = false;
    float m_speed = 0;
    double m_shownSpeed = 0;
    RecentSpeed m_recent;
    std::int64_t m_fileListed = 0;
    bool m_fileDone = true;
    bool m_batchDone = true;           // no file in motion (combined: on any of the parts)
    std::uint32_t m_firstBlockTick = 0;
    std::int64_t m_firstBlockBytes = 0;  // of the current file, in its first block
    std::uint32_t m_lastBlockTick = 0;
    std::int64_t m_carried = 0;
    double m_shownSeconds = 0;
    double m_timeLeft = 0;
};
