#pragma once
// The files being edited, each a local copy of a server's file that is
// uploaded whenever a save changes its content. For each it keeps the
// server, the remote path, the digest of the content last moved and the
// server's size and time as last seen, so that a file changed on the server
// meanwhile is never overwritten unseen: the user is asked first.
//
// An upload goes under a temporary name in the same folder and is renamed
// over the original, keeping its permissions, so the server never holds
// half a file; where the original is a link, or the server will not rename
// over a file, it is uploaded in place and the log says so once. A save
// that lands while its file uploads is uploaded after it. A failed upload
// keeps the copy and says why.
//
// The list is kept in a file (no password) and read again at start: a copy
// with changes not uploaded is offered again, never deleted.
//
// Requests go through EditConnections, which the window gives: the
// session's connection to that server, mended as every request is.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <list>
#include <vector>

#include "connection/wininet.h"
#include "edit/editcache.h"

namespace edit {

class EditWatcher;

class EditConnections {
public:
    virtual ~EditConnections() = default;
    // Runs `attempt` on a connection to `server`; false when there is none
    // or the request failed (`failure` says why).
    virtual bool run(const EditServer& server, const QString& what,
                     const std::function<bool(HINTERNET)>& attempt, inet::LastFailure* failure) = 0;
    // A request is running on that connection now: try again later.
    virtual bool busy(const EditServer&) const { return false; }
};

// The server's size and time of a file, as asked before a download or an
// upload; a part the server does not give is left unset.
struct RemoteStamp {
    std::int64_t size = -1;
    QDateTime time;
    bool exists = false;
    bool operator==(const RemoteStamp&) const = default;
};
// Whether the server's file is another than the one recorded: a size or a
// time both sides know that differ, or a file that is gone.
bool changedOnServer(const RemoteStamp& recorded, const RemoteStamp& now);

// "name (conflict 2027-01-04 10.15).ext": the name a copy of the user's
// version is saved under beside the server's file.
QString conflictName(const QString& name, const QDateTime& when);
// "name (server).ext": the server's version downloaded beside the copy.
QString theirsName(const QString& name);

enum class ConflictAnswer { Overwrite, SaveAsCopy, OpenTheirs, Cancel };

struct EditedFile {
    enum class State { Unchanged, Changed, Uploading, Uploaded, Conflict, Failed };
    EditServer server;
    QString remotePath;  // absolute, in the form of connection/wiretext.h
    QString localPath;
    QByteArray digest;   // SHA-256 of the content last downloaded or uploaded
    RemoteStamp stamp;   // the server's file then
    int mode = -1;       // its permission bits as listed (-1: not given)
    bool remoteLink = false;
    State state = State::Unchanged;
    QDateTime uploadedAt;
    QString reason;      // why it failed, or what the conflict left
    // Not kept: a save came during its upload; the log said it goes in place.
    bool again = false;
    bool inPlaceSaid = false;

    QString name() const;  // the remote file's name as shown
    QString stateText() const;
};

class Editing : public QObject {
    Q_OBJECT
public:
    Editing(EditConnections& connections, QObject* parent = nullptr);
    ~Editing() override;

    // Where the list is kept (empty: not kept) and where copies are made
    // (the user's cache folder). Setting the list file reads it.
    void setListFile(const QString& path);
    void setCacheRoot(const QString& root) { m_cacheRoot = root; }
    QString cacheRoot() const { return m_cacheRoot; }
    // Asked when the server's file changed since the copy was made.
    void setConflictQuestion(std::function<ConflictAnswer(const EditedFile&)> ask) { m_ask = std::move(ask); }
    // Lines for the activity log.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }
    // Whether an upload is checked against the server's checksum before it
    // takes the original's place (the transfers' "Verify transfers"), and
    // over SSH also by a hash command; asked at each upload. None: never.
    struct Verification {
        bool on = false;
        bool byCommand = true;
    };
    void setVerification(std::function<Verification()> v) { m_verification = std::move(v); }

    struct Listed {
        std::int64_t size = -1;
        int mode = -1;
        bool link = false;
    };
    // Downloads `remotePath` of `server` into its copy's place. For editing
    // (`watch`), the copy is watched and listed; a file already being
    // edited is not downloaded again (its copy may hold changes). The local
    // path, or nothing with `why`.
    std::optional<QString> open(const EditServer& server, const QString& remotePath, const Listed& listed,
                                bool watch, QString* why);

    const std::list<EditedFile>& files() const { return m_files; }
    const EditedFile* find(const QString& localPath) const;
    // Whether the copy's content differs from what was last moved.
    bool hasChanges(const EditedFile& f) const;
    // Files with changes not uploaded: all, or those of `server`.
    int unsaved() const;
    int unsaved(const EditServer& server) const;

    // Uploads the copy now (also when its content looks unchanged to the
    // watcher). False when it did not reach the server.
    bool uploadNow(const QString& localPath);
    // Ends the editing of a file: it is no longer watched and is dropped
    // from the list; its copy is deleted when `deleteCopy` is set. Refused
    // (false) while it uploads.
    bool stop(const QString& localPath, bool deleteCopy);

    EditWatcher& watcher() { return *m_watcher; }

signals:
    void filesChanged();

private:
    EditedFile* entry(const QString& localPath);
    void saved(const QString& localPath, const QByteArray& digest);
    bool upload(EditedFile& f);
    bool send(HINTERNET h, EditedFile& f, const QString& target, bool temporary, QByteArray* digest);
    void keep();
    void load();
    void say(const QString& line) const;

    EditConnections& m_connections;
    std::unique_ptr<EditWatcher> m_watcher;
    std::list<EditedFile> m_files;  // a file's entry stays put while others come and go
    QString m_listFile;
    QString m_cacheRoot;
    std::function<ConflictAnswer(const EditedFile&)> m_ask;
    std::function<void(const QString&)> m_log;
    std::function<Verification()> m_verification;
    QString m_sendProblem;  // why the last send() failed, where it knows better than the connection
    std::vector<EditServer> m_inPlaceSaid;  // servers whose in-place upload the log told once
};

// The list file's name in the per-user data folder (beside the kept queue).
QString listFileIn(const QString& folder);

}  // namespace edit
