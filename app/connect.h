#pragma once
// The connect: takes its parameters from the site manager's fields.

class FrmConnect;

void RunConnect(FrmConnect& form);
