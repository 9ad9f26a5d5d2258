// Server > "Find files…" and Client > "Find files…": the search windows and
// what their results lead to (a transfer, a deletion, the pane opened on a
// result's folder).

#include <QFileInfo>
#include <QLineEdit>

#include "app/deletequestion.h"
#include "app/ui/frmmain.h"
#include "app/ui/remoterequest.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/dialogs.h"
#include "transfer/ui/frmfind.h"
#include "transfer/transferservice.h"

namespace {

QString quotedReadable(const QString& path) { return QLatin1Char('"') + inet::readable(path) + QLatin1Char('"'); }

// A result's path below the folder searched, as the question names it.
QString belowTop(const transfer::SearchHit& h, const QString& top)
{
    // The closing slash keeps a sibling with the same beginning from matching. With top "/pub", a
    // hit "x.txt" in "/pub/a" becomes "a/x.txt", while one in "/public" doesn't start with "/pub/"
    // and keeps its full path.
    QString base = top;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString full = h.folder.endsWith(QLatin1Char('/')) ? h.folder + h.name : h.folder + QLatin1Char('/') + h.name;
    return full.startsWith(base) ? full.mid(base.size()) : full;
}

// Any answer other than Yes counts as a refusal.
bool yes(const QString& question)
{
    return Dialogs::instance().question(question, Dialogs::Icon::Question, {}, Dialogs::Answer::No) ==
           Dialogs::Answer::Yes;
}

}  // namespace

void frmmain::zRemFind() { openFind(true); }

void frmmain::zLokFind() { openFind(false); }

// Each side has one window, built on first use and kept. Its callbacks capture only this and the
// side, and call state() each time they run, so a kept window works with the state of that moment
// and not the one it was created under.
void frmmain::openFind(bool remote)
{
    // A reference to the member pointer, so the assignment after the callbacks are filled in
    // stores the new window for the next call.
    frmFind*& window = remote ? m_findRemote : m_findLocal;
    if (!window) {
        frmFind::Actions a;
        a.folder = [this, remote] { return remote ? inet::readable(state().RemoteDir) : localfs::folderPath(state().LocalDir); };
        a.walkLimits = [this] { return transfers().settings().walkLimits; };
        // The two optionals say different things. An empty outer one means the search can't start,
        // here because there is no connection. An empty inner one means a local search, which
        // needs no connection. Otherwise the inner one holds a copy of the connection state.
        a.details = [this, remote]() -> std::optional<std::optional<ConnectionState>> {
            if (!remote)
                return std::optional<ConnectionState>();
            if (!state().connected()) {
                Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
                return std::nullopt;
            }
            return std::optional<ConnectionState>(state());
        };
        a.log = [this](const QString& line) { m_log.line(line); };
        a.openFolder = [this, remote](const QString& folder) {
            if (remote)
                openRemotePath(folder);
            else
                openLocalPath(folder);
        };
        // Local hits need the connection too, since transferring them means uploading.
        a.transfer = [this, remote](const QList<transfer::SearchHit>& hits) {
            if (!state().connected()) {
                Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
                return;
            }
            QList<BatchFile> files;
            for (const transfer::SearchHit& h : hits) {
                BatchFile f;
                f.name = h.name;
                f.size = std::int64_t(h.size);
                if (remote) {
                    // Each into the folder the local pane shows.
                    f.remote = h.path;
                    // The name is appended directly, so LocalDir has to end with a slash, as
                    // RemoteDir must for uploads. A hit found in a subfolder goes straight into
                    // the shown folder, without its subpath.
                    f.local = state().LocalDir + h.name;
                    f.listed = h.time;
                } else {
                    f.local = h.path;
                    f.remote = state().RemoteDir + h.name;
                }
                files << f;
            }
            remote ? downloadBatch(files) : uploadBatch(files);
        };
        // Returns the hits that were really deleted. A missing connection or a declined question
        // gives an empty list.
        a.remove = [this, remote](const QList<transfer::SearchHit>& hits, const QString& top) {
            QList<transfer::SearchHit> gone;
            QStringList names;
            for (const transfer::SearchHit& h : hits)
                names << belowTop(h, top);
            if (remote && !state().connected()) {
                Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
                return gone;
            }
            const QString asked = remote ? QStringLiteral("Are you sure to delete all of these files?")
                                         : QStringLiteral("Are you sure to delete these files?\r\nif you are, don't "
                                                          "look for them in recycle!");
            if (!yes(deletion::question(asked, remote ? state().ServerName : QString(), top, names)))
                return gone;
            bool shownFolder = false;
            QStringList failed;
            for (const transfer::SearchHit& h : hits) {
                // A refused hit is left out of both lists: it is neither returned as deleted nor
                // named in the closing message.
                if (refuseQueued(h.path, remote, QStringLiteral("deleted")))
                    continue;
                if (remote) {
                    m_log.line(QStringLiteral(" > Deleting: ") + quotedReadable(h.path));
                    const remote::Result r = remote::request(QStringLiteral("the deletion of ") + h.path,
                                                             [&] { return FtpDeleteFileA(state().hConnection, h.path); });
                    // Ends the whole batch at once with the hits deleted so far, skipping the
                    // closing message and the pane refresh.
                    if (r.gone())
                        return gone;
                    // One failed file doesn't stop the rest; it is logged, kept for the closing
                    // message and passed over.
                    if (!r.done()) {
                        m_log.line(QStringLiteral(" > An error occured while deleting file!"));
                        m_log.line(remote::reasonLine(r.failure));
                        failed << inet::readable(h.path);
                        continue;
                    }
                    m_log.line(QStringLiteral(" > OK"));
                    // Cuts the path after its last slash: "/pub/a.txt" gives "/pub/", which is
                    // compared with RemoteDir. Once one deleted file matches, the flag stays set.
                    shownFolder = shownFolder || h.path.left(h.path.lastIndexOf(QLatin1Char('/')) + 1) == state().RemoteDir;
                } else {
                    QString why;
                    if (localfs::deleteFile(h.path, &why) != localfs::Outcome::Done) {
                        failed << QStringLiteral("\"%1\": %2").arg(h.path, why);
                        continue;
                    }
                    // QFileInfo::path() gives the folder without a closing slash, so one is added
                    // before comparing with LocalDir.
                    shownFolder = shownFolder || localfs::withSlash(QFileInfo(h.path).path()) == state().LocalDir;
                }
                gone << h;
            }
            if (!failed.isEmpty())
                Dialogs::instance().message(QStringLiteral("These files could not be deleted:\r\n") +
                                                failed.join(QStringLiteral("\r\n")),
                                            Dialogs::Icon::Warning);
            // The pane is listed again once, after the loop, and only if a file from its shown
            // folder was deleted.
            if (shownFolder)
                remote ? zRemRef() : LocalList();
            return gone;
        };
        window = new frmFind(remote, std::move(a), this);
    }
    // Runs at every opening, not just the first, because the pane may have moved to another folder
    // since.
    window->showFolder();
    window->show();
    window->raise();
    window->activateWindow();
    window->txtPattern->setFocus();
}
