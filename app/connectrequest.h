#pragma once
// What a connect is asked to do, as one value: the quick-connect bar, the
// site manager, the server history and an address given at start each make
// one and hand it to the connect, which reads no window. planConnect() is
// the decision (where to, as whom, how), a plain function; the connect does
// what the plan says.

#include <QString>
#include <cstdint>
#include <optional>

#include "connection/address.h"

// How a connect ended: refused before anything changed (a wrong address or
// port, transfers the user kept), failed, or connected.
enum class ConnectOutcome { NotStarted, Failed, Connected };

struct ConnectRequest {
    // A host, or an address such as ftps://host:port; an address with a
    // scheme is whole: it decides the protocol, and its port or the
    // protocol's own is the port.
    QString server;
    QString port;                 // as typed; blank: the protocol's own
    QString user;                 // as typed; "annonymous" stands for anonymous
    // Not given: the connect logs in with none (the place where a password
    // still to be asked for would be asked).
    std::optional<QString> password;
    // A saved password that could not be read: asked for at the connect,
    // never sent empty.
    bool askPassword = false;
    bool savePassphrase = false;  // the key file's passphrase kept with the saved passwords
    bool sftp = false;            // SSH, when the server names no FTP scheme
    address::Encryption encryption = address::Encryption::ExplicitIfAvailable;
    bool passive = true;
    bool ascii = false;           // ASCII transfers, binary otherwise
    QString keyFile;              // SFTP's key file; empty: the agent, then the default keys
    QString localDir;             // opened after the connect; empty: none
    QString remoteDir;
    int timeOffsetMinutes = 0;    // the server's LIST times ahead of UTC
    QString siteName;             // the profile's name; empty: the program's
};

// The port a connect goes to: the address's own; else its scheme's
// (sftp:// 22, ftps:// 990, ftpes:// 21); else the port box. Nothing for a
// box that is not a port from 1 to 65535 (a blank one included).
std::optional<std::uint16_t> portFor(const address::ServerAddress& typed, const QString& portBox);

// What the connect does, decided from a request alone.
struct ConnectPlan {
    QString host;
    std::uint16_t port = 21;
    bool sftp = false;
    address::Encryption encryption = address::Encryption::ExplicitIfAvailable;
    QString user;                 // as sent
    QString password;             // as sent
    bool passive = true;
    bool ascii = false;
    QString keyFile;              // SFTP only
    QString localDir;
    QString remoteDir;
    int timeOffsetMinutes = 0;
    QString siteName;
};

struct ConnectDecision {
    enum class Refusal { None, Address, Port };
    Refusal refusal = Refusal::None;
    ConnectPlan plan;             // when not refused
};

// What planConnect() takes from outside the request, so that it stays a
// function of its arguments.
struct ConnectDefaults {
    QString localLogin;           // the user SSH logs in as when none is named
    QString anonymousPassword;    // never sent over SSH
    QString siteName;             // when the request names none
};

// Refuses an address that is not a host and a port that is not one; an
// address's user and password take the place of the boxes'. Over SSH, which
// has no anonymous log-in, no user (or "anonymous") is `localLogin` and the
// anonymous password is not sent.
ConnectDecision planConnect(const ConnectRequest& request, const ConnectDefaults& defaults);

// The quick-connect bar's boxes, and what a connect from them makes of them.
struct QuickConnectBar {
    QString server;
    QString user;
    QString password;
    QString port;
};
struct QuickConnect {
    bool wrongAddress = false;    // an address (with "://") that is not one
    QuickConnectBar shown;        // what the boxes show from now on
    ConnectRequest request;
    QString path;                 // the address's folder, opened once connected
};
// The bar has no choices of its own: the default mode and binary, unless an
// address in the server box (ftp://user:pass@host:port/path) names another
// protocol. Its password serves this connect only: the password box is
// left as it was. An address with no user, and an empty user box, is the
// anonymous log-in over FTP.
QuickConnect quickConnect(const QuickConnectBar& bar, bool passive, const QString& anonymousPassword);

// A server of the history as a request: its host, user and port, SFTP
// again as its address; no password.
ConnectRequest historyRequest(const QString& host, const QString& user, std::uint16_t port, bool sftp);
