#pragma once
// One tab of the main window: a session and the widgets that show it (the
// local pane, the remote pane, the connection panel and the log), with what
// the window keeps of that pane's use (the folder list's path, the lists'
// sort, a drag under way). The main window points its controls and its
// commands at the current tab's (frmmain::showTab), so every command acts
// on the tab the user sees.

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/connectrequest.h"
#include "app/ui/activitylog.h"
#include "app/ui/filelist.h"

class ListFilter;
class RemotePane;
class LocalFolderPane;
class CompareView;
class PathBar;
struct TransferServiceSettings;
class Session;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QSplitter;
class QToolButton;
class QTreeWidget;

class SessionTab : public QWidget {
public:
    // The session's transfers start with `settings`; `keepAliveOn` as the
    // session takes it.
    SessionTab(const TransferServiceSettings& settings, std::function<bool()> keepAliveOn, QWidget* parent = nullptr);
    // The session's transfer threads end before the widgets go.
    ~SessionTab() override;

    Session& session() { return *m_session; }
    const Session& session() const { return *m_session; }

    // The connect this tab made last, or the one it keeps for its first use
    // (a tab of the last run). The password stays in memory only.
    std::optional<ConnectRequest> request;
    // A tab of the last run that connects when it is first shown.
    bool connectOnShow = false;

    // The tab's caption: the profile's name, else user@host, else "New tab";
    // a mark in front while its transfers run, another while it is not
    // connected.
    QString title() const;
    // The server as the tab names it, without marks ("" when none).
    QString serverName() const;

    // The remote pane: the server's tree and files and their commands.
    RemotePane* remote = nullptr;
    // The local pane: the user's folders and files and their commands.
    LocalFolderPane* local = nullptr;
    // The compare view: the two panes' marks, browsing them together and
    // Synchronize.
    CompareView* compare = nullptr;

    // --- the widgets (objectName = the main window's member name) ---
    QFrame* Picture1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QToolButton* Padlock = nullptr;
    QPlainTextEdit* txtInfo = nullptr;
    QSplitter* SplitLog = nullptr;
    QSplitter* SplitPanes = nullptr;
    QSplitter* SplitBottom = nullptr;

    // --- what the window keeps of the panes' use ---
    ActivityLog log{nullptr};
    QPoint dragFrom;
    QTreeWidget* dragList = nullptr;
    QString dragNode;
    QString dragFolder;

private:
    std::unique_ptr<Session> m_session;
};

// The marks of a tab's caption.
namespace tabmarks {
inline constexpr QChar kBusy = QChar(0x21C5);          // ⇅ transfers run
inline constexpr QChar kNotConnected = QChar(0x25CB);  // ○ not connected
// The caption from its parts.
QString caption(const QString& server, bool connected, bool busy);
}  // namespace tabmarks
