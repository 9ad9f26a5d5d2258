#pragma once
// The window that asks before a file is replaced: the default
// OverwriteQuestion service of the windowed program.

#include "platform/overwritequestion.h"

// The real window, modal over the owner window of the boxes (Dialogs::owner());
// closing it is Cancel.
class OverwriteWindow : public OverwriteQuestion {
public:
    Choice ask(const OverwriteView& view) override;
};
