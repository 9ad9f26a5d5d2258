/*
 * Keeps every value in one INI-format QSettings, the opaque states under "window/" so their keys
 * can't clash with the other settings. Setters change the values in memory; they reach the file at
 * a sync or when QSettings flushes by itself.
 */
#include "app/windowsettings.h"

WindowSettings::WindowSettings(const QString& file) : m_settings(file, QSettings::IniFormat) {}

QByteArray WindowSettings::state(const QString& key) const
{
    return m_settings.value(QStringLiteral("window/") + key).toByteArray();
}

void WindowSettings::setState(const QString& key, const QByteArray& value)
{
    m_settings.setValue(QStringLiteral("window/") + key, value);
}

QString WindowSettings::lastLocalFolder() const
{
    return m_settings.value(QStringLiteral("local/lastFolder")).toString();
}

void WindowSettings::setLastLocalFolder(const QString& folder)
{
    m_settings.setValue(QStringLiteral("local/lastFolder"), folder);
}

bool WindowSettings::showReplies() const
{
    // INI values come back as text, so "false" and "0" read as false.
    return m_settings.value(QStringLiteral("log/showServerReplies"), false).toBool();
}

void WindowSettings::setShowReplies(bool on)
{
    m_settings.setValue(QStringLiteral("log/showServerReplies"), on);
}
