#pragma once
// The window about a server certificate: the default CertificateQuestion
// service of the windowed program.

#include "platform/certificatequestion.h"

// The real window, modal over the owner window of the boxes (Dialogs::owner()).
class CertificateWindow : public CertificateQuestion {
public:
    Answer ask(const CertificateView& view) override;
    void show(const CertificateView& view) override;
};
