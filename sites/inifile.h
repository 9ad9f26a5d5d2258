#pragma once
// The initialization-file format of profile files: "[section]" header lines
// and key=value lines, read and written one key at a time with the usual
// private-profile rules. Sections and keys match without regard to case;
// a write replaces a key in place or appends it to its section (or the
// section to the file) and keeps every other byte of the file as it was.
// Text is UTF-8.

#include <QByteArray>
#include <QString>

class IniFile {
public:
    enum class Status {
        Ok,          // read whole
        Missing,     // no such file: reads as empty, a save creates it
        Unreadable,  // present but not readable: reads as empty, never saved over
    };

    IniFile() = default;
    // The file as it is on disk now.
    static IniFile load(const QString& path);

    Status status() const { return m_status; }
    QString errorString() const { return m_error; }

    // The value of `key` in `section`, at most `limit` characters with no
    // blank at either end; a value ends at the first NUL. A missing section
    // or key reads as empty.
    QString value(const QString& section, const QString& key, int limit) const;

    // Sets `key` in `section`. Refused (false) when a name or the value
    // holds what would change the file's other lines: a line break or NUL,
    // "]" in a section name, "=" in a key, an empty name.
    bool setValue(const QString& section, const QString& key, const QString& value);

    // Writes the file atomically: on failure the old file stays whole.
    bool save(const QString& path, QString* error = nullptr) const;

    const QByteArray& bytes() const { return m_data; }

private:
    QByteArray m_data;
    Status m_status = Status::Missing;
    QString m_error;
};
