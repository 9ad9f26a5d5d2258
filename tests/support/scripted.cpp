/*
 * Logs each dialog in one shared list, in the order shown, and takes replies from two separate
 * queues, one for questions and one for input boxes.
 */
#include "scripted.h"

void ScriptedDialogs::message(const QString& text, Icon icon, const QString& title)
{
    // Logged before the hook runs, so onMessage already finds this message in lastText().
    m_calls.push_back({Call::Message, text, icon, title});
    if (onMessage)
        onMessage(text);
}

Dialogs::Answer ScriptedDialogs::question(const QString& text, Icon icon, const QString& title, Answer byDefault)
{
    m_calls.push_back({Call::Question, text, icon, title, byDefault});
    // byDefault is only logged: an empty queue gives No even when it is Yes.
    if (m_answers.empty())
        return Answer::No;
    const Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

QString ScriptedDialogs::input(const QString& prompt, const QString& title, const QString&)
{
    // The default text is neither logged nor returned.
    m_calls.push_back({Call::Input, prompt, Icon::None, title});
    if (m_inputs.empty())
        return {};
    const QString t = m_inputs.front();
    m_inputs.pop_front();
    return t;
}

QStringList ScriptedDialogs::texts() const
{
    QStringList out;
    for (const Call& c : m_calls)
        out << c.text;
    return out;
}
