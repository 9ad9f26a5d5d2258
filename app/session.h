#pragma once
// One connection to a server and everything that belongs to it: the
// connection's state (handles, the server's details, the current folders),
// its transfer queue and the worker threads that run it, the main
// connection's keep-alive, the passphrases typed for its key files, the
// comparison of its two panes and the activity log's text. A session reads
// nothing of another session, so several can be connected at once; the
// windows show one and hand their commands to it.
//
// A session has no window: the main window (or a test) makes one and shows
// it. It lives on the thread that made it.

#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "connection/security.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "transfer/transfersettings.h"

struct ConnectPlan;

class KeepAlive;
class TransferService;
struct PaneCompareState;

class Session : public QObject {
public:
    // `keepAliveOn`: whether the user wants the main connection kept alive
    // (read at each beat); none: always.
    explicit Session(TransferServiceSettings settings = {}, std::function<bool()> keepAliveOn = {},
                     QObject* parent = nullptr);
    // Its transfer threads end first (within their short waits).
    ~Session() override;

    ConnectionState& state() { return m_state; }
    const ConnectionState& state() const { return m_state; }
    bool connected() const { return m_state.connected(); }

    // The queue of this session's transfers, run on connections of its own
    // made with this session's details.
    TransferService& transfers() { return *m_transfers; }
    // The main connection's keep-alive: told of every use of the connection.
    KeepAlive& keepAlive() { return *m_keepAlive; }
    // The two panes' comparison and synchronized browsing.
    PaneCompareState& compare() { return *m_compare; }
    // Passphrases the user typed for key files, by file, in memory only,
    // until the session ends (Disconnect).
    QMap<QString, QString>& passphrases() { return m_passphrases; }
    // The activity log's text since it was last emptied (a connect empties
    // it), with its CR LF line ends; the window's log shows it.
    QString& logText() { return m_logText; }

    // --- the connect, in its steps; the window shows each ---
    // Takes the plan's details for this session's connection (closing the
    // one it had): every later connection of the session, a transfer's or a
    // reconnect's, is made with them.
    void begin(const ConnectPlan& plan);
    // Opens the Internet handle under the site's name; false when it could
    // not.
    bool openInternet();
    // What the connect met on its way: how the connection is secured, or
    // why it was not made.
    struct Opened {
        inet::SecurityOutcome security;  // FTP
        inet::SshOutcome ssh;            // SFTP
        inet::LastFailure failure;       // when it failed
    };
    // Connects, asking the user (through the question services) about a
    // certificate or host key no file trusts, a key file's passphrase and
    // the server's own questions, and connecting again with each answer;
    // the engine never waits on a window. False when it failed: the
    // Internet handle is then closed too.
    bool connect(Opened& opened);
    // The session ends (Disconnect): its transfers are cancelled quietly,
    // its connections closed, its passphrases forgotten.
    void end();

    // Closes the main connection and the Internet handle, whichever are set.
    void closeHandles();
    // From now on no keep-alive beat is sent: the program ends.
    void setEnding() { m_ending = true; }

private:
    ConnectionState m_state;
    QString m_logText;
    QMap<QString, QString> m_passphrases;
    bool m_ending = false;
    std::unique_ptr<PaneCompareState> m_compare;
    KeepAlive* m_keepAlive = nullptr;  // a child
    // Last, so it goes first: its workers read the state until they end.
    std::unique_ptr<TransferService> m_transfers;
};
