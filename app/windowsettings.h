#pragma once
// What the main window keeps between runs, per user: its size and place,
// the splitters, the lists' column widths, the last local folder and the
// "Show server replies" choice. One INI file (userfolders::settingsFile()
// unless a test names another); nothing secret is ever written to it.

#include <QByteArray>
#include <QSettings>
#include <QString>

class WindowSettings {
public:
    explicit WindowSettings(const QString& file);

    QString file() const { return m_settings.fileName(); }

    // Opaque states saved by Qt (geometry, splitters, headers); empty when
    // never saved.
    QByteArray state(const QString& key) const;
    void setState(const QString& key, const QByteArray& value);

    QString lastLocalFolder() const;
    void setLastLocalFolder(const QString& folder);

    bool showReplies() const;
    void setShowReplies(bool on);

    // Writes what is pending to the file now.
    void sync() { m_settings.sync(); }

    QSettings& raw() { return m_settings; }

private:
    QSettings m_settings;
};
