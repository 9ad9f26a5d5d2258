#pragma once
// SFTP (version 3, over SSH) behind the same Internet-client operations as
// FTP: InternetConnectA with INTERNET_SERVICE_SFTP, or connectSftp() below,
// gives a connection handle on which every operation of wininet.h works.
// Handles, time limits, the wait hook, stop() and lastFailure() behave as
// for FTP; an SFTP connection belongs to the thread that opened it.
//
// The engine never asks the user anything. A host key found in neither the
// user's ~/.ssh/known_hosts (read, never written) nor the program's own file
// of trusted keys, a key that differs from the one kept, a key file that
// needs its passphrase and keyboard-interactive questions the password does
// not answer all end the connect with an SshOutcome that says what to ask;
// the caller connects again with the answer. Nothing is authenticated before
// the host key is trusted.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "connection/connectionsettings.h"
#include "connection/wininet.h"

namespace inet {

// What a connect may use to log in and which host key it accepts.
struct SshLogin {
    // The SHA256: fingerprint of a host key the user accepted although no
    // file keeps it (or keeps another); empty when none was accepted.
    QString acceptedKey;
    // Accept acceptedKey alone, whatever the files say, and never end with a
    // question about the key: a transfer connection beside a control
    // connection that accepted that key.
    bool onlyAcceptedKey = false;
    bool useAgent = true;        // the agent at SSH_AUTH_SOCK, when set
    // Private key files tried after the agent; empty: id_ed25519, id_ecdsa
    // and id_rsa in ~/.ssh.
    QStringList keyFiles;
    QString passphrase;          // for an encrypted key file
    // Key files whose passphrase the user would not give: not offered, and
    // the log-in goes on with the next way.
    QStringList skippedKeys;
    // Answers to keyboard-interactive prompts, in their order, given after
    // an outcome with Failure::Prompts.
    QStringList answers;
};

struct SshPrompt {
    QString text;
    bool echo = false;  // the answer may be shown as typed
};

struct SshOutcome {
    enum class Failure {
        None,
        UnknownKey,      // the host key is kept nowhere: ask
        ChangedKey,      // another key is kept for this host: ask, warning
        KeyNotAccepted,  // onlyAcceptedKey and the key is another one
        RevokedKey,      // a known_hosts file marks the key "@revoked": refused, never asked
        KeysUnreadable,  // a known_hosts file cannot be read whole: nothing is decided
        Passphrase,      // keyFile needs a passphrase (none, or a wrong one, given)
        Prompts,         // keyboard-interactive prompts that need answers
        LoginRefused,    // every method was tried and refused
    } failure = Failure::None;
    // The server's host key (also on success).
    QString keyType;          // "ssh-ed25519"
    QString fingerprint;      // "SHA256:..."
    QByteArray keyBlob;       // the key itself, to keep it (trustHostKey)
    QString keptFingerprint;  // ChangedKey: the fingerprint kept before
    QString keyFile;          // Passphrase: the file
    // Prompts: the server's name and instruction, and its prompts.
    QString promptName;
    QString instruction;
    QList<SshPrompt> prompts;
    QString cipher;           // negotiated, client to server ("aes128-ctr")
    QString authMethods;      // what the server offered, for a refusal's message
    // How the log-in was accepted: "the key /home/me/.ssh/id_ed25519", "a key
    // of the agent", "keyboard-interactive" or "the password".
    QString loggedInWith;
    // Each way tried before, with why it failed ("the password: refused").
    QStringList tried;
};

// InternetConnectA for SFTP with what to log in with; `outcome` (optional)
// tells how it went, also on failure.
HINTERNET connectSftp(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                      const QString& password, const SshLogin& login, SshOutcome* outcome = nullptr);
// How an open SFTP connection went (host key, cipher); empty for another handle.
SshOutcome sshOutcomeOf(HINTERNET hConnection);
// True for a handle of an SFTP connection, or a find or file handle of one.
bool isSftpHandle(HINTERNET handle);

// Where the engine finds the user's files. Empty fields take the defaults:
// `home` QDir::homePath() (its .ssh holds known_hosts and the key files),
// `trustedKeys` "known_hosts" in the per-user data folder. For the whole
// program, tests included.
struct SshFiles {
    QString home;
    QString trustedKeys;
};
void setSshFiles(const SshFiles& files);
SshFiles sshFiles();  // with the defaults filled in

// Keeps a host key the user trusts for good in the program's own file.
bool trustHostKey(const QString& host, std::uint16_t port, const QByteArray& keyBlob);


}  // namespace inet
