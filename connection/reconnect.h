#pragma once
// Mends a connection the server has closed: a new connection with the
// details of the last connect, in the folder that was shown, so the request
// that found the old one closed can be made again. It has no window: the
// caller says what happened. It works on a ConnectionState, so another
// connection with a state of its own can be mended the same way.

#include <QString>

#include "connection/wininet.h"

struct ConnectionState;

class Reconnector {
public:
    // Takes the cause of the last failure on the state's connection.
    explicit Reconnector(ConnectionState& state);

    // The last request failed because the connection is gone: closed or
    // reset by the server, a 421 reply, a time limit, or a stop that could
    // not end cleanly.
    bool lost() const { return m_lost; }
    // The request may be made again on a new connection: the server had
    // closed the connection before it could act on it. After a time limit or
    // a stop it may have acted, or the user did not want it.
    bool repeatable() const;
    // The cause of the request's failure; after a failed reconnect(), why
    // connecting again failed.
    const inet::LastFailure& failure() const { return m_failure; }

    // Closes the old handles, connects again with the state's last details
    // and enters its RemoteDir when it has one (a folder gone since is left
    // to the next request to report). False when the connect failed: the
    // handles are then closed and empty.
    bool reconnect();
    // After a failed reconnect() over SFTP: the server showed another host
    // key than the one accepted at the first connect (its type and
    // fingerprint here; empty otherwise). Nothing was authenticated.
    const QString& otherHostKey() const { return m_otherHostKey; }

private:
    ConnectionState& m_state;
    inet::LastFailure m_failure;
    bool m_lost = false;
    QString m_otherHostKey;
};
