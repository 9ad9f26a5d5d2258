#pragma once
// The SSH log-in's decisions, apart from the engine that carries them out:
// which keys are offered in which order, and how a round of
// keyboard-interactive prompts is answered, given what the user gave
// (SshLogin, the password). Plain functions, no network.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "connection/sftp.h"

namespace inet::sshlogin {

// Keys are offered short of the server's limit of attempts (sshd's
// MaxAuthTries is 6), so the password still gets its turn.
inline constexpr int kKeyOffers = 5;

// One step of the public-key part, in OpenSSH's order.
struct KeyStep {
    enum class Kind {
        Agent,    // the keys of the agent at SSH_AUTH_SOCK
        KeyFile,  // `file`: offered by its public half first, when there is one
        Note,     // `note`: a file not offered, said among the ways tried
    } kind;
    QString file;
    QString note;
};
// The agent, when wanted and running; then the key files the user named
// (else id_ed25519, id_ecdsa and id_rsa in `sshDir`) that exist and whose
// passphrase was not refused, up to kKeyOffers offers with the agent's.
std::vector<KeyStep> keySteps(const SshLogin& login, bool agentRunning, const QString& sshDir,
                              const std::function<bool(const QString& file)>& isFile);

// How a round of keyboard-interactive prompts is answered.
enum class Answer {
    None,           // no prompts: the round goes on unanswered
    Given,          // the answers the user gave, once, when they are as many as the prompts
    Password,       // one hidden prompt: the password
    PasswordWrong,  // the same hidden prompt again after the password: refused
    AskTheUser,     // questions only the user can answer: the connect ends asking them
};
Answer answerPrompts(int prompts, bool firstEchoes, const SshLogin& login, bool answersUsed,
                     bool havePassword, bool passwordUsed);

}  // namespace inet::sshlogin
