/*
 * Turns server replies into log-in decisions: one function reduces a FEAT reply to flags, the
 * other maps stage, reply code and encryption mode to the next step. Neither keeps state between
 * calls, so the caller carries the stage and whether TLS is up from one reply to the next.
 */
#include "connection/ftplogin.h"

namespace inet {

ServerFeatures parseFeatures(int code, const QList<QByteArray>& lines)
{
    ServerFeatures f;
    if (code != 211)
        return f;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        const QByteArray feature = trimmed.split(' ').value(0).toUpper();
        if (feature == "UTF8")
            f.utf8 = true;
        else if (feature == "MLST" || feature == "MLSD")
            f.mlsd = true;
        // A new if, not a further else: MLST has already matched above to set mlsd, and its facts
        // must be kept too.
        if (feature == "MLST")
            f.mlstFacts = trimmed.mid(4).trimmed();
        else if (feature == "REST" && trimmed.toUpper().split(' ').contains("STREAM"))
            f.restStream = true;
        else if (feature == "MFMT")
            f.mfmt = true;
        else if (feature == "SIZE")
            f.size = true;
    }
    return f;
}

namespace ftplogin {

Next after(Stage stage, int code, address::Encryption mode, bool encrypted)
{
    using address::Encryption;
    const int kind = code / 100;
    // Under TLS a successful PASS, or a USER taken at once, still leaves the data connections to
    // settle, so PROT comes before the log-in counts as done.
    const Next loggedIn = encrypted ? Next::ProtectData : Next::LoggedIn;
    switch (stage) {
    case Stage::Greeting:
        if (code == 120)
            return Next::ReadAgain;
        if (code != 220)
            return Next::Refused;
        return mode == Encryption::ExplicitIfAvailable || mode == Encryption::ExplicitRequired ? Next::SendAuth
                                                                                             : Next::SendUser;
    case Stage::Auth:
        if (code == 234)
            return Next::Handshake;
        // A 502, say, sends USER in clear under ExplicitIfAvailable, but ends the log-in under
        // ExplicitRequired before any password goes out.
        if (kind == 4 || kind == 5)
            return mode == Encryption::ExplicitRequired ? Next::AuthRefused : Next::SendUser;
        return Next::Refused;
    case Stage::User:
        // Some servers take the user at once, with no PASS step.
        if (code == 331)
            return Next::SendPass;
        return kind == 2 ? loggedIn : Next::Refused;
    case Stage::Pass:
        return kind == 2 ? loggedIn : Next::Refused;
    case Stage::Prot:
        if (kind == 2)
            return Next::LoggedIn;
        return mode == Encryption::ExplicitIfAvailable ? Next::LoggedInDataClear : Next::ProtRefused;
    }
    return Next::Refused;
}

}  // namespace ftplogin
}  // namespace inet
