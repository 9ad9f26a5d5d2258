#pragma once
// Sees every save of the files being edited, however the editor saves:
// in place, by writing a new file and renaming it over the old one, by
// renaming the old one to a backup first, or through a scratch file. It
// watches each copy's folder (a rename over the file ends a watch on the
// file itself) and the file too while it exists (a write in place changes
// no folder), matching by name, and polls every file's size, time and inode
// as a backstop. A file must be quiet for kQuietMs before it counts; then a
// SHA-256 of its content is compared with the baseline (what was last
// downloaded or uploaded): only a changed content is reported. A file that
// is missing for a while is waited for, never dropped.

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

namespace edit {

// The SHA-256 of a file's content, read without following a link; nothing
// when it cannot be read (missing, a link, no plain file).
std::optional<QByteArray> contentHash(const QString& path);

class EditWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 500;
    static constexpr int kPollMs = 2000;

    explicit EditWatcher(QObject* parent = nullptr);

    // Starts (or goes on) watching `path`, whose content as last moved to or
    // from the server has the digest `baseline`.
    void watch(const QString& path, const QByteArray& baseline);
    void setBaseline(const QString& path, const QByteArray& baseline);
    void unwatch(const QString& path);
    bool watching(const QString& path) const { return m_files.contains(path); }

    // Looks at `path` again after the quiet time and says a content that
    // differs from the baseline, also one said before (a save that came
    // while its file uploaded).
    void check(const QString& path);

signals:
    // The file's content differs from its baseline and has been quiet
    // for kQuietMs. Said again for each later change, not for the same one.
    void changed(const QString& path, const QByteArray& digest);

private:
    struct Stamp {
        bool exists = false;
        std::int64_t size = -1;
        std::int64_t mtimeNs = 0;
        std::uint64_t inode = 0;
        std::int64_t ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Watched {
        QByteArray baseline;
        QByteArray reported;  // the last digest said through changed()
        Stamp seen;
        QTimer* quiet = nullptr;
    };
    static Stamp stampOf(const QString& path);
    void folderChanged(const QString& folder);
    void look(const QString& path);
    void settle(const QString& path);
    void rewatch();

    QFileSystemWatcher m_fs;
    QTimer m_poll;
    QHash<QString, Watched> m_files;
};

}  // namespace edit
