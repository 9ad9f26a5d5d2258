#pragma once
// The state of one connection: its handles, the details it was made with
// (a later connection of the same session, a transfer's or a reconnect's,
// is made the same way), and the current folders. Each session holds one.

#include <QString>
#include <QStringList>
#include <cstdint>

#include <QByteArray>

#include "connection/address.h"
#include "connection/wininet.h"

struct ConnectionState {
    HINTERNET hOpen = 0;          // Internet handle, 0 when not connected
    HINTERNET hConnection = 0;    // FTP connection handle, 0 when not connected
    std::int32_t TransferType = 0;  // FTP_TRANSFER_TYPE_BINARY or _ASCII, set at each connect
    QString ServerName;
    QString UserName;             // as sent to the server
    QString Password;             // kept in memory only; never logged or stored
    std::uint16_t ServerPort = 0;
    bool Passive = true;
    // How the connection is secured, and the certificate the user accepted
    // when it failed the checks: a later connection of this session (a
    // transfer's) connects the same way and accepts only that certificate.
    address::Encryption Encryption = address::Encryption::ExplicitIfAvailable;
    QByteArray AcceptedDigest;
    // INTERNET_SERVICE_FTP or INTERNET_SERVICE_SFTP. Over SFTP, the host key
    // the connect accepted (its SHA256: fingerprint): later connections of
    // this session take that key alone and never ask.
    std::uint32_t Service = INTERNET_SERVICE_FTP;
    QString AcceptedHostKey;
    // Over SFTP: the key file to log in with, alone (empty: the agent's keys,
    // then the default ones), and the passphrase the user gave for it, kept
    // in memory only, for the connections made again.
    QString KeyFile;
    QString KeyPassphrase;
    // Over SFTP: the key files whose passphrase the user did not give at
    // this connect (Cancel): skipped by the connections made again too.
    QStringList SkippedKeys;
    QString SiteName;             // the agent name of the last connect
    // Minutes the server's LIST times are ahead of UTC (the profile's
    // "TimeOffset"; 0 for a quick connect): MLSD and MDTM times are UTC.
    int TimeOffsetMinutes = 0;
    QString LocalDir;             // current local folder, always ending in "/"
    QString SearchPath;           // folder of the next listing followed by the file mask
    QString RemoteDir;            // current remote folder, absolute, ending in "/"

    bool connected() const { return hOpen != 0 && hConnection != 0; }
};
