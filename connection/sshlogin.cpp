/*
 * Turns the log-in details into an ordered list of key steps and picks how a prompt round is
 * answered, keeping no state: the caller passes in what was already used.
 */
#include "connection/sshlogin.h"

namespace inet::sshlogin {

std::vector<KeyStep> keySteps(const SshLogin& login, bool agentRunning, const QString& sshDir,
                              const std::function<bool(const QString& file)>& isFile)
{
    std::vector<KeyStep> steps;
    int offers = 0;
    if (login.useAgent && agentRunning) {
        steps.push_back({KeyStep::Kind::Agent, {}, {}});
        ++offers;
    }
    QStringList files = login.keyFiles;
    // The names are appended directly, so `sshDir` must end in a slash.
    if (files.isEmpty())
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
            files << sshDir + QLatin1String(name);
    for (const QString& file : files) {
        if (!isFile(file)) {
            // The default files are looked for, not asked for.
            if (!login.keyFiles.isEmpty())
                steps.push_back({KeyStep::Kind::Note, {}, QStringLiteral("the key ") + file + QStringLiteral(": no such file")});
            continue;
        }
        // Notes use up no offer: after the agent and four files, the next existing file ends the
        // list.
        if (offers >= kKeyOffers)
            break;
        if (login.skippedKeys.contains(file)) {
            steps.push_back(
                {KeyStep::Kind::Note, {}, QStringLiteral("the key ") + file + QStringLiteral(": skipped, its passphrase not given")});
            continue;
        }
        steps.push_back({KeyStep::Kind::KeyFile, file, {}});
        ++offers;
    }
    return steps;
}

Answer answerPrompts(int prompts, bool firstEchoes, const SshLogin& login, bool answersUsed, bool havePassword,
                     bool passwordUsed)
{
    // Tested first, since an empty answer list would match zero prompts below and return Given.
    if (prompts == 0)
        return Answer::None;
    if (!answersUsed && login.answers.size() == prompts)
        return Answer::Given;
    // Also reached when the counts differ: two answers for one hidden prompt fall through to the
    // password.
    if (prompts == 1 && !firstEchoes && havePassword)
        return passwordUsed ? Answer::PasswordWrong : Answer::Password;
    return Answer::AskTheUser;
}

}  // namespace inet::sshlogin
