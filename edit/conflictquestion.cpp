/*
 * Decides who answers when an edited file has changed on the server: an installed question first,
 * then the default, then a built-in one that answers Cancel.
 */
#include "edit/conflictquestion.h"

namespace edit {

namespace {

class Unasked : public ConflictQuestion {
public:
    ConflictAnswer ask(const QString&) override { return ConflictAnswer::Cancel; }
};

Unasked g_unasked;
ConflictQuestion* g_default = nullptr;
ConflictQuestion* g_installed = nullptr;

}  // namespace

QString ConflictQuestion::text(const QString& name)
{
    return QStringLiteral("%1 was changed on the server since you opened it.").arg(name);
}

ConflictQuestion& ConflictQuestion::instance()
{
    if (g_installed)
        return *g_installed;
    return g_default ? *g_default : g_unasked;
}

// Nothing here takes ownership, so a question must outlive its registration; putting the returned
// pointer back undoes a nested install.
ConflictQuestion* ConflictQuestion::install(ConflictQuestion* question)
{
    ConflictQuestion* before = g_installed;
    g_installed = question;
    return before;
}

void ConflictQuestion::setDefault(ConflictQuestion* question) { g_default = question; }

}  // namespace edit
