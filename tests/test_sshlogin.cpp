// The SSH log-in's decisions without a server: which keys are offered in
// which order, and how keyboard-interactive prompts are answered.

#include <gtest/gtest.h>

#include "connection/sshlogin.h"

namespace {

using inet::sshlogin::Answer;
using inet::sshlogin::KeyStep;

// The steps as one line: "agent", "key <file>" or "note <text>".
QString describe(const std::vector<KeyStep>& steps)
{
    QStringList out;
    // Only the field that belongs to the step's kind is printed, so a file set on an agent step,
    // or a note set on a key step, would not fail a row.
    for (const KeyStep& s : steps)
        out << (s.kind == KeyStep::Kind::Agent     ? QStringLiteral("agent")
                : s.kind == KeyStep::Kind::KeyFile ? QStringLiteral("key ") + s.file
                                                   : QStringLiteral("note ") + s.note);
    return out.join(QStringLiteral(" | "));
}

}  // namespace

// Every row calls keySteps with a file check of its own: a path exists exactly when the row's
// `existing` holds it. So neither key files nor a running agent are needed, and `agentRunning` is
// just a value passed in.
TEST(SshLogin, KeysAreOfferedInOrderAndWithinTheServersAttempts)
{
    struct Row {
        const char* what;
        bool useAgent;
        bool agentRunning;
        QStringList keyFiles;
        QStringList skipped;
        QStringList existing;
        QString want;
    };
    // The first row names id_rsa before id_ed25519 in `existing` and yet wants id_ed25519 first:
    // the order offered must come from keySteps, not from what the file check knows.
    const QStringList defaults{"/h/.ssh/id_ed25519", "/h/.ssh/id_ecdsa", "/h/.ssh/id_rsa"};
    // Two more than the five offers allowed, so the list must be cut: with the agent counted /k/1
    // to /k/4 remain, without it /k/1 to /k/5. The note for a skipped /k/6 would come after the
    // fifth offer, so it is dropped too.
    const QStringList seven{"/k/1", "/k/2", "/k/3", "/k/4", "/k/5", "/k/6", "/k/7"};
    const Row rows[] = {
        {"the agent, then the default files that exist", true, true, {}, {}, {"/h/.ssh/id_rsa", "/h/.ssh/id_ed25519"},
         "agent | key /h/.ssh/id_ed25519 | key /h/.ssh/id_rsa"},
        {"no agent running", true, false, {}, {}, defaults,
         "key /h/.ssh/id_ed25519 | key /h/.ssh/id_ecdsa | key /h/.ssh/id_rsa"},
        {"the agent not wanted", false, true, {}, {}, {"/h/.ssh/id_ecdsa"}, "key /h/.ssh/id_ecdsa"},
        {"missing default files are not mentioned", true, false, {}, {}, {}, ""},
        {"a named file replaces the defaults; missing, it is said", false, false, {"/k/mine", "/k/gone"}, {},
         {"/k/mine", "/h/.ssh/id_rsa"}, "key /k/mine | note the key /k/gone: no such file"},
        {"a key whose passphrase the user would not give is skipped", false, false, {"/k/locked", "/k/open"},
         {"/k/locked"}, {"/k/locked", "/k/open"},
         "note the key /k/locked: skipped, its passphrase not given | key /k/open"},
        {"five offers at most, the agent's counted", true, true, seven, {}, seven,
         "agent | key /k/1 | key /k/2 | key /k/3 | key /k/4"},
        {"past five offers, even a skipped key is not said", false, false, seven, {"/k/6"}, seven,
         "key /k/1 | key /k/2 | key /k/3 | key /k/4 | key /k/5"},
    };
    for (const Row& r : rows) {
        inet::SshLogin login;
        login.useAgent = r.useAgent;
        login.keyFiles = r.keyFiles;
        login.skippedKeys = r.skipped;
        const auto steps = inet::sshlogin::keySteps(login, r.agentRunning, "/h/.ssh/",
                                                    [&](const QString& f) { return r.existing.contains(f); });
        EXPECT_EQ(describe(steps), r.want) << r.what;
    }
}

// Each row is a single round of prompts. What earlier rounds spent comes in through `answersUsed`
// and `passwordUsed`, so a second round is tested without playing the first.
TEST(SshLogin, PromptsAreAnsweredWithWhatTheUserGaveOrAsked)
{
    struct Row {
        const char* what;
        int prompts;
        bool firstEchoes;
        QStringList answers;
        bool answersUsed;
        bool havePassword;
        bool passwordUsed;
        Answer want;
    };
    // The user's answers count only when their number fits: two for two prompts are given, two for
    // one prompt are passed over and the password goes instead. Once used they are not repeated,
    // and two prompts are then asked even with a password at hand.
    const Row rows[] = {
        {"a round with no prompts", 0, false, {}, false, true, false, Answer::None},
        {"one hidden prompt: the password", 1, false, {}, false, true, false, Answer::Password},
        {"the same prompt after the password: it was wrong", 1, false, {}, false, true, true, Answer::PasswordWrong},
        {"an echoed prompt is no password question", 1, true, {}, false, true, false, Answer::AskTheUser},
        {"two prompts (a one-time code): asked", 2, false, {}, false, true, false, Answer::AskTheUser},
        {"no password given: asked", 1, false, {}, false, false, false, Answer::AskTheUser},
        {"the user's answers, as many as the prompts", 2, false, {"secret", "123456"}, false, true, false,
         Answer::Given},
        {"the user's answers go once", 2, false, {"secret", "123456"}, true, true, false, Answer::AskTheUser},
        {"answers that do not fit the prompts: the password", 1, false, {"a", "b"}, false, true, false,
         Answer::Password},
    };
    for (const Row& r : rows) {
        inet::SshLogin login;
        login.answers = r.answers;
        // Both sides are compared as int, so a mismatch prints as two plain numbers; `what` tells
        // which row it was.
        EXPECT_EQ(int(inet::sshlogin::answerPrompts(r.prompts, r.firstEchoes, login, r.answersUsed, r.havePassword,
                                                    r.passwordUsed)),
                  int(r.want))
            << r.what;
    }
}
