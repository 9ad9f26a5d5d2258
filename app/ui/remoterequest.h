#pragma once
// One remote request of a window command. When it fails because the server
// had closed the connection, the connection is mended on the way: a new one
// with the last connect's details, in the folder that was shown (a log line
// says so), and the request is made once more. When the connection cannot
// be mended, that is reported once (a box and a log line with the cause),
// the handles are closed and the program is not connected, as after
// Disconnect; the command then says nothing more.

#include <QString>
#include <functional>

#include "connection/wininet.h"

class Session;

namespace remote {

enum class Outcome { Done, Failed, Gone };

struct Result {
    Outcome outcome = Outcome::Done;
    inet::LastFailure failure;  // why, when it failed
    bool done() const { return outcome == Outcome::Done; }
    bool gone() const { return outcome == Outcome::Gone; }
};

// `attempt` makes the request on the session's connection (its
// hConnection, read afresh each time), and returns whether it succeeded.
// `what` is what the Stop window names while the request waits ("the
// listing of /pub/").
Result request(Session& session, const QString& what, const std::function<bool()>& attempt);
// The same on the main window's session.
Result request(const QString& what, const std::function<bool()>& attempt);

// A failure's cause as a person reads it ("Connection refused"); "Unknown"
// when the engine gave none.
QString reasonText(const inet::LastFailure& failure);
// The log line that gives a failure's cause: " > Reason: " and the cause.
QString reasonLine(const inet::LastFailure& failure);

}  // namespace remote
