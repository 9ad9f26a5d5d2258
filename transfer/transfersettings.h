#pragma once
// The choices of Tools > "Transfer settings…": transfers at once, the two
// speed limits, the main connection's keep-alive and the transfer
// connection's idle time. Kept in the window's settings file under
// "transfers/"; a key never written leaves the value in force as it is, so
// a settings file from before these choices changes nothing.

#include <QSettings>

struct TransferSettings {
    int transfersAtOnce = 2;   // 1 to 10
    int downloadKib = 0;       // KiB/s, 0: none
    int uploadKib = 0;
    bool keepAlive = true;     // the idle main connection is kept alive
    int idleSeconds = 60;      // a transfer connection with nothing to move closes then

    static constexpr int kMaxAtOnce = 10;
    static constexpr int kMaxKib = 1024 * 1024;  // 1 GiB/s
    static constexpr int kMinIdleSeconds = 5;
    static constexpr int kMaxIdleSeconds = 3600;

    // The values in force now.
    static TransferSettings current();
    // Puts these values in force at once: the limits hold for the files
    // moving now, transfers at once from the next run.
    void apply() const;
    // Each value brought into its range.
    TransferSettings bounded() const;

    // `base` with the keys the file holds read over it.
    static TransferSettings read(const QSettings& file, const TransferSettings& base);
    void write(QSettings& file) const;

    bool operator==(const TransferSettings&) const = default;
};

// Whether the idle main connection is kept alive (on by default).
namespace keepalive {
void setEnabled(bool on);
bool enabled();
}  // namespace keepalive
