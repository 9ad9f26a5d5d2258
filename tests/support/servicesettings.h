#pragma once
// Changes part of a transfer service's settings, the rest kept as they are:
// changeSettings(window->transfers(), [](auto& s) { s.idleMs = 200; });

#include "transfer/transferservice.h"

template <class Edit>
void changeSettings(TransferService& service, Edit edit)
{
    TransferService::Settings s = service.settings();
    edit(s);
    service.setSettings(s);
}
