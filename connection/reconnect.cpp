/*
 * Replaces a dropped connection by closing both handles held in the shared ConnectionState and
 * building new ones from the login details stored there. The constructor reads the failure first,
 * because the closed handle can no longer explain itself. A caller checks lost() and repeatable(),
 * calls reconnect(), and on false reads failure(). The new handles go straight into the state, so
 * its other users see them too.
 */
#include "connection/reconnect.h"

#include "connection/connectionsettings.h"
#include "connection/security.h"
#include "connection/sftp.h"
#include "connection/state.h"

Reconnector::Reconnector(ConnectionState& state)
    : m_state(state), m_failure(inet::lastFailure(state.hConnection))
{
    // The handle is tested as well because a failure reported for a missing connection can carry
    // connectionLost too; a state that has no connection has lost none.
    m_lost = state.hConnection != 0 && m_failure.connectionLost;
}

bool Reconnector::repeatable() const
{
    return m_lost && m_failure.cause == inet::Cause::Closed;
}

bool Reconnector::reconnect()
{
    ConnectionState& s = m_state;
    // The connection made again keeps what the one it replaces was given.
    const inet::ConnectionSettings kept = s.hOpen ? inet::settingsOf(s.hOpen) : inet::defaultSettings();
    // The settings above had to be read while hOpen was still open. The connection goes before the
    // Internet handle it was opened on.
    InternetCloseHandle(s.hConnection);
    InternetCloseHandle(s.hOpen);
    s.hConnection = 0;
    s.hOpen = inet::openInternet(s.SiteName, kept);
    if (!s.hOpen) {
        m_failure = {inet::Cause::Invalid, QStringLiteral("No Internet handle"), true};
        return false;
    }
    // The same encryption mode and the certificate accepted at the last connect:
    // another certificate now fails the connect rather than being trusted.
    const inet::Security security{s.Encryption, s.AcceptedDigest};
    if (s.Service == INTERNET_SERVICE_SFTP) {
        // The host key of the first connect, and no question about another.
        inet::SshLogin login;
        login.acceptedKey = s.AcceptedHostKey;
        login.onlyAcceptedKey = !s.AcceptedHostKey.isEmpty();
        if (!s.KeyFile.isEmpty()) {
            login.keyFiles = QStringList{s.KeyFile};
            login.useAgent = false;
        }
        login.passphrase = s.KeyPassphrase;
        login.skippedKeys = s.SkippedKeys;
        inet::SshOutcome o;
        s.hConnection = inet::connectSftp(s.hOpen, s.ServerName, s.ServerPort, s.UserName, s.Password, login, &o);
        // Set on each SFTP attempt, so a key reported by an earlier one is cleared when this one
        // ends differently.
        m_otherHostKey = o.failure == inet::SshOutcome::Failure::KeyNotAccepted
                             ? o.keyType + QLatin1Char(' ') + o.fingerprint
                             : QString();
    } else {
        s.hConnection = inet::connectSecured(s.hOpen, s.ServerName, s.ServerPort, s.UserName, s.Password,
                                             s.Passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT,
                                             security);
    }
    if (!s.hConnection) {
        // With no connection handle to ask, the reason is taken from hOpen, and so before hOpen is
        // closed.
        m_failure = inet::lastFailure(s.hOpen);
        m_failure.connectionLost = true;
        InternetCloseHandle(s.hOpen);
        s.hOpen = 0;
        return false;
    }
    if (!s.RemoteDir.isEmpty())
        FtpSetCurrentDirectoryA(s.hConnection, s.RemoteDir);
    m_failure = {};
    m_lost = false;
    return true;
}
