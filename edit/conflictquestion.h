#pragma once
// The question before an edited file replaces one changed on the server:
// "<name> was changed on the server since you opened it." with Overwrite,
// "Save mine as a copy", "Open theirs" and Cancel, Cancel by default. A
// service, so tests answer in place of a user; without windows the answer is
// Cancel: nothing is overwritten unseen.

#include <QString>

#include "edit/editing.h"

namespace edit {

class ConflictQuestion {
public:
    virtual ~ConflictQuestion() = default;
    virtual ConflictAnswer ask(const QString& name) = 0;

    // "<name> was changed on the server since you opened it."
    static QString text(const QString& name);

    static ConflictQuestion& instance();
    // Returns the one installed before; nullptr restores the default.
    static ConflictQuestion* install(ConflictQuestion* question);
    static void setDefault(ConflictQuestion* question);
};

}  // namespace edit
