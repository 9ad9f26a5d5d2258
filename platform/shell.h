#pragma once
// Hands an address or a local file to the desktop, which opens it with the
// program associated with it. The result is not examined.

#include <QString>

class Shell {
public:
    virtual ~Shell() = default;
    // `target` is a web address or a local file path; `workingDir` is the
    // folder the started program should work in (may be empty).
    virtual void open(const QString& target, const QString& workingDir = {}) = 0;

    // The service in force: the desktop's once the windows have put it in
    // place (platform/ui/services.h); without them a request is only noted
    // among the program's warnings.
    static Shell& instance();
    static void install(Shell* shell);  // nullptr restores the default
    static void setDefault(Shell* shell);
};
