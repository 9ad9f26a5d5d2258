// Which service answers: one a test installed, else the default the windows
// put in place at start-up (platform/ui/services.h), else one that asks
// nobody. A program without windows cannot ask: it is told no, and trusts
// and replaces nothing.
#include <QtGlobal>

#include <utility>

#include "platform/certificatequestion.h"
#include "platform/dialogs.h"
#include "platform/overwritequestion.h"
#include "platform/shell.h"

namespace {

// No method waits for an answer that cannot come. password() needs no override: the base class
// passes it to input(), which gives the empty text of a cancel.
class NoWindowDialogs : public Dialogs {
public:
    // The text goes in as an argument, not as the format, so a % in it is printed as it is.
    void message(const QString& text, Icon, const QString&) override { qWarning("%s", qUtf8Printable(text)); }
    // The caller's default is ignored: even with Yes as Enter's answer the result is No.
    Answer question(const QString& text, Icon, const QString&, Answer) override
    {
        qWarning("%s (answered No: no window to ask in)", qUtf8Printable(text));
        return Answer::No;
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
};

class NoDesktopShell : public Shell {
public:
    void open(const QString& target, const QString&) override
    {
        qWarning("Not opened (no desktop): %s", qUtf8Printable(target));
    }
};

class NoWindowOverwrite : public OverwriteQuestion {
public:
    Choice ask(const OverwriteView&) override { return {Answer::Cancel, false}; }
};

class NoWindowCertificate : public CertificateQuestion {
public:
    Answer ask(const CertificateView&) override { return Answer::Cancel; }
    void show(const CertificateView&) override {}
};

// Holds the two registrations of one service and chooses between them on each call. It owns
// neither object, so whoever registers one must keep it alive until it is replaced or cleared.
template <class Service, class Fallback>
struct Slot {
    Service* installed = nullptr;
    Service* byDefault = nullptr;
    Service& current()
    {
        // Each Slot type has its own fallback, built on the first call to current() even when
        // another service answers.
        static Fallback fallback;
        if (installed)
            return *installed;
        return byDefault ? *byDefault : fallback;
    }
};

// The pointers are null before any global's constructor runs, so a service registered from such a
// constructor is not reset later.
Slot<Dialogs, NoWindowDialogs> g_dialogs;
Slot<Shell, NoDesktopShell> g_shell;
Slot<OverwriteQuestion, NoWindowOverwrite> g_overwrite;
Slot<CertificateQuestion, NoWindowCertificate> g_certificate;

}  // namespace

Dialogs& Dialogs::instance() { return g_dialogs.current(); }
void Dialogs::install(Dialogs* dialogs) { g_dialogs.installed = dialogs; }
void Dialogs::setDefault(Dialogs* dialogs) { g_dialogs.byDefault = dialogs; }

Shell& Shell::instance() { return g_shell.current(); }
void Shell::install(Shell* shell) { g_shell.installed = shell; }
void Shell::setDefault(Shell* shell) { g_shell.byDefault = shell; }

OverwriteQuestion& OverwriteQuestion::instance() { return g_overwrite.current(); }
OverwriteQuestion* OverwriteQuestion::install(OverwriteQuestion* question)
{
    // Returning the former pointer lets the caller put it back afterwards.
    return std::exchange(g_overwrite.installed, question);
}
void OverwriteQuestion::setDefault(OverwriteQuestion* question) { g_overwrite.byDefault = question; }

CertificateQuestion& CertificateQuestion::instance() { return g_certificate.current(); }
void CertificateQuestion::install(CertificateQuestion* question) { g_certificate.installed = question; }
void CertificateQuestion::setDefault(CertificateQuestion* question) { g_certificate.byDefault = question; }
