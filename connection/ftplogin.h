#pragma once
// The FTP log-in's decisions, apart from the engine that carries them out:
// what FEAT says the server can do, and after each reply of the log-in what
// comes next, given the encryption mode the user chose. Plain functions,
// no network.

#include <QByteArray>
#include <QList>

#include "connection/address.h"

namespace inet {

// What a FEAT reply lists (RFC 2389: one feature a line, its name first).
struct ServerFeatures {
    bool utf8 = false;
    // MLSD listings: MLSD, or MLST alone, which servers list while MLSD works.
    bool mlsd = false;
    bool restStream = false;  // REST STREAM: a transfer may begin at an offset
    bool mfmt = false;        // a file's time can be set
    bool size = false;
    QByteArray mlstFacts;     // as listed after MLST: "type*;size*;modify*;UNIX.mode;"
};
// `code` and `lines` as the reply came; anything but 211 lists nothing.
ServerFeatures parseFeatures(int code, const QList<QByteArray>& lines);

namespace ftplogin {

// The reply that was just read.
enum class Stage {
    Greeting,  // the server's first reply
    Auth,      // to AUTH TLS
    User,      // to USER
    Pass,      // to PASS
    Prot,      // to PROT P, on a control connection under TLS
};

enum class Next {
    ReadAgain,    // "120 ready in n minutes": the greeting is still to come
    SendAuth,     // AUTH TLS
    Handshake,    // 234: TLS on the control connection, then USER
    SendUser,
    SendPass,     // 331
    ProtectData,  // logged in under TLS: PBSZ 0, PROT P
    LoggedIn,     // logged in (data connections encrypted where PROT P was agreed)
    LoggedInDataClear,  // PROT P refused where the mode allows data in clear
    Refused,      // the server refused or answered out of turn: the connect fails
    AuthRefused,  // TLS required and AUTH TLS refused: nothing goes in clear
    ProtRefused,  // encrypted data required and PROT P refused
};

// What follows the reply `code` read at `stage`, in `mode` (as
// address::encryptionFor() gave it); `encrypted`: the control connection
// is under TLS.
Next after(Stage stage, int code, address::Encryption mode, bool encrypted);

}  // namespace ftplogin
}  // namespace inet
