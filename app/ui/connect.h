#pragma once
// The connect: takes its parameters from the site manager's fields.

#include <QString>

class FrmConnect;

void RunConnect(FrmConnect& form);

// The user name sent for the one typed: "anonymous" for the boxes' default
// "annonymous", anything else as it is.
QString loginName(const QString& typed);
