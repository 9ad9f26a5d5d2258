#pragma once
#include <functional>
// Scripted stand-ins for the services that talk to a user or the desktop.

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/overwritequestion.h"
#include "platform/shell.h"

class ScriptedDialogs : public Dialogs {
public:
    struct Call {
        enum Kind { Message, Question, Input } kind;
        QString text;
        Icon icon = Icon::None;
        QString title;
        Answer byDefault = Answer::Yes;  // of a question
    };

    ScriptedDialogs() { Dialogs::install(this); }
    ~ScriptedDialogs() override { Dialogs::install(nullptr); }

    // Answers for the next questions and input boxes, in order. A question
    // with no answer queued is answered No; an input box, with empty text.
    void answer(Answer a) { m_answers.push_back(a); }
    void type(const QString& text) { m_inputs.push_back(text); }

    void message(const QString& text, Icon icon, const QString& title = {}) override;
    Answer question(const QString& text, Icon icon, const QString& title = {},
                    Answer byDefault = Answer::No) override;
    QString input(const QString& prompt, const QString& title, const QString& defaultText = {}) override;

    const std::vector<Call>& calls() const { return m_calls; }
    QStringList texts() const;          // every shown text, in order
    QString lastText() const { return m_calls.empty() ? QString() : m_calls.back().text; }
    void clear() { m_calls.clear(); }
    // Called with each message as it is shown, to look at the windows then.
    std::function<void(const QString&)> onMessage;

private:
    std::vector<Call> m_calls;
    std::deque<Answer> m_answers;
    std::deque<QString> m_inputs;
};

class ScriptedShell : public Shell {
public:
    struct Request { QString target, workingDir; };
    ScriptedShell() { Shell::install(this); }
    ~ScriptedShell() override { Shell::install(nullptr); }
    void open(const QString& target, const QString& workingDir = {}) override
    {
        requests.push_back({target, workingDir});
    }
    std::vector<Request> requests;
};

class ScopedManualClock : public ManualClock {
public:
    ScopedManualClock() { Clock::install(this); }
    ~ScopedManualClock() override { Clock::install(nullptr); }
};

// Answers the question before a file is replaced: the queued choices in
// order, then Overwrite (what a transfer did before it asked). Installed
// for its lifetime; the one before comes back afterwards. Asked on the
// windows' thread.
class ScriptedOverwrite : public OverwriteQuestion {
public:
    ScriptedOverwrite() { m_previous = OverwriteQuestion::install(this); }
    ~ScriptedOverwrite() override { OverwriteQuestion::install(m_previous); }
    void answer(Answer a, bool applyToRest = false) { m_answers.push_back({a, applyToRest}); }
    Choice ask(const OverwriteView& view) override
    {
        asked.push_back(view);
        if (m_answers.empty())
            return {Answer::Overwrite, false};
        const Choice c = m_answers.front();
        m_answers.pop_front();
        return c;
    }
    std::vector<OverwriteView> asked;

private:
    OverwriteQuestion* m_previous = nullptr;
    std::deque<Choice> m_answers;
};
