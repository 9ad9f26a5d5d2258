#pragma once
// Every test program keeps the window's per-user settings in a scratch
// folder of its own (set up by the test main), emptied before each test, so
// no test reads or writes the user's real settings.

#include <QString>

namespace usersettings {

// Points the settings at a fresh scratch folder; called once by the test main.
void useScratchFolder();
// Forgets everything kept so far (called before each test).
void clear();
// The next main windows run one transfer connection with no speed limit,
// unverified,
// as a choice the user kept (called before each test): each test tells the
// story of one connection unless it sets more itself.
void keepOneConnection();
// The next main window starts on `folder`, as if it had been the last
// local folder used.
void startLocalIn(const QString& folder);
// The settings file's text, as the user would find it on disk.
QByteArray fileText();

}  // namespace usersettings
