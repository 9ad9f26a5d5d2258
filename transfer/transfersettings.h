#pragma once
// What a transfer service works with, and the choices of Tools > "Transfer
// settings…" that set part of it.
//
// TransferServiceSettings is a value each TransferService holds: two
// services in one process keep their own. Its defaults are the program's.
//
// TransferSettings are the window's choices: transfers at once, the two
// speed limits, the main connection's keep-alive and the transfer
// connection's idle time. Kept in the window's settings file under
// "transfers/"; a key never written leaves the value in force as it is, so
// a settings file from before these choices changes nothing.

#include <QSettings>

#include "transfer/walk.h"

struct TransferServiceSettings {
    // Transfer connections a run uses at once (1 to 10; the main connection
    // is not counted). From the next run.
    int transfersAtOnce = 2;
    // Speed limits in KiB/s (0: none), shared by all transfer connections of
    // a direction; a change holds at once, also during a run.
    int downloadKib = 0;
    int uploadKib = 0;
    // Milliseconds the transfer connection stays open with nothing to move.
    int idleMs = 60000;
    // Transferred files keep their source's modification time; read when a
    // run starts.
    bool keepTimes = true;
    // Milliseconds a new transfer connection waits for the server's greeting
    // before the run borrows the main connection instead (the main
    // connection waits the whole reply limit: some servers look names up
    // first).
    int greetingMs = 10000;
    // Bounds on each folder walk of a run.
    transfer::WalkLimits walkLimits;
    // Each file checked against the server's checksum where the server gives
    // one (Tools > "Verify transfers"), and over SSH also by a hash command
    // where SFTP offers none ("also by a command on SSH servers"); read when
    // a run starts.
    bool verify = true;
    bool verifyByCommand = true;

    static constexpr int kMaxAtOnce = 10;
};

struct TransferSettings {
    int transfersAtOnce = TransferServiceSettings{}.transfersAtOnce;  // 1 to 10
    int downloadKib = TransferServiceSettings{}.downloadKib;          // KiB/s, 0: none
    int uploadKib = TransferServiceSettings{}.uploadKib;
    bool keepAlive = true;     // the idle main connection is kept alive
    // A transfer connection with nothing to move closes then.
    int idleSeconds = TransferServiceSettings{}.idleMs / 1000;

    static constexpr int kMaxAtOnce = TransferServiceSettings::kMaxAtOnce;
    static constexpr int kMaxKib = 1024 * 1024;  // 1 GiB/s
    static constexpr int kMinIdleSeconds = 5;
    static constexpr int kMaxIdleSeconds = 3600;

    // The choices as a service's settings and the keep-alive show them.
    static TransferSettings of(const TransferServiceSettings& service, bool keepAlive);
    // `service` with these choices (each brought into its range) put in;
    // what the window does not choose stays as it is.
    TransferServiceSettings appliedTo(TransferServiceSettings service) const;
    // Each value brought into its range.
    TransferSettings bounded() const;

    // `base` with the keys the file holds read over it.
    static TransferSettings read(const QSettings& file, const TransferSettings& base);
    void write(QSettings& file) const;

    bool operator==(const TransferSettings&) const = default;
};
