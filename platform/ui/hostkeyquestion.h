#pragma once
// The window about an SSH server's host key: the default HostKeyQuestion
// service of the windowed program.

#include "platform/hostkeyquestion.h"

// The real window, modal over the owner window of the boxes (Dialogs::owner()).
class HostKeyWindow : public HostKeyQuestion {
public:
    Answer ask(const HostKeyView& view) override;
    void show(const HostKeyView& view) override;
};
