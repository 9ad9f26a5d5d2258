#pragma once
// The tabs open when the program ended, kept for the next start: each tab's
// server and folders as a connect request, never its password. The file is
// the user's alone (0600) and is replaced whole, never half-written.

#include <QString>
#include <vector>

#include "app/connectrequest.h"

namespace keptabs {

struct Tab {
    ConnectRequest request;  // no password: `password` is never set
    // The connect logged in with a password: the next one needs it again
    // (from the profile's store, or asked for).
    bool hadPassword = false;
};

// The file in the settings folder beside the window's settings.
QString defaultFile();
// Writes the tabs (an empty list removes the file). Empty on success, else
// why not.
QString write(const QString& file, const std::vector<Tab>& tabs);
// The tabs kept; none when the file is missing or not one of ours.
std::vector<Tab> read(const QString& file);

}  // namespace keptabs
