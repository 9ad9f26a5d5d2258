#pragma once
// The question that changes the permissions of remote files or a folder:
// read, write and execute for owner, group and others, and the octal value.
// The Properties command asks through this service, so tests answer in
// place of a user; the default opens a window.

#include <QString>
#include <QStringList>
#include <optional>

struct PermissionsView {
    QString heading;     // "Permissions of 2 files in /docs:"
    QStringList names;   // what changes, as a person reads it
    int value = 0;       // the bits shown set
    int mixed = 0;       // bits that differ between the files: shown undecided
    // False when the server gave no mode for some of them: nothing is
    // shown set, and nothing can be sent until the user chooses.
    bool known = true;
};

// The bits chosen (`value`) and those left as each file has them (`keep`:
// the bits still undecided).
struct PermissionsAnswer {
    int value = 0;
    int keep = 0;
};

class PermissionsQuestion {
public:
    virtual ~PermissionsQuestion() = default;
    // nullopt: cancelled, nothing changes.
    virtual std::optional<PermissionsAnswer> ask(const PermissionsView& view) = 0;

    // The service in force; the default opens a real window once the
    // windows have put it in place (platform/ui/services.h). Without
    // windows the answer is nullopt.
    static PermissionsQuestion& instance();
    // Installs another service (tests); nullptr restores the default.
    static void install(PermissionsQuestion* question);
    static void setDefault(PermissionsQuestion* question);
};
