#pragma once
// The desktop's shell: the default Shell service of the windowed program.

#include "platform/shell.h"

class DesktopShell : public Shell {
public:
    void open(const QString& target, const QString& workingDir = {}) override;
};
