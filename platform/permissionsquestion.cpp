/*
 * Looks up who answers the permissions question on each call: the installed service, then the
 * default, else a fallback that cancels. The pointers are not owned, so a service must outlive its
 * registration.
 */
#include "platform/permissionsquestion.h"

namespace {

class NoWindowPermissions : public PermissionsQuestion {
public:
    std::optional<PermissionsAnswer> ask(const PermissionsView&) override { return std::nullopt; }
};

PermissionsQuestion* g_installed = nullptr;
PermissionsQuestion* g_default = nullptr;

}  // namespace

PermissionsQuestion& PermissionsQuestion::instance()
{
    static NoWindowPermissions fallback;
    if (g_installed)
        return *g_installed;
    return g_default ? *g_default : fallback;
}

void PermissionsQuestion::install(PermissionsQuestion* question) { g_installed = question; }
void PermissionsQuestion::setDefault(PermissionsQuestion* question) { g_default = question; }
