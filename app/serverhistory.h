#pragma once
// The last ten servers connected to, newest first: host, user name and
// port, never a password. Kept in the window's settings file.

#include <QList>
#include <QString>
#include <cstdint>

class QSettings;

class ServerHistory {
public:
    struct Entry {
        QString host;
        QString user;
        std::uint16_t port = 21;
        bool sftp = false;  // connected over SFTP
        bool operator==(const Entry&) const = default;
        // "user@host:port" as the history menu shows it, "sftp://" before it
        // for SFTP.
        QString text() const;
    };
    static constexpr int kMaximum = 10;

    explicit ServerHistory(QSettings& settings) : m_settings(settings) {}

    QList<Entry> entries() const;
    // Puts `entry` first; an equal entry further down goes, and so does the
    // eleventh.
    void add(const Entry& entry);

private:
    QSettings& m_settings;
};
