#pragma once
// The question about an SSH server's host key that no file of trusted keys
// holds, or that differs from the key kept, and the key shown on request.
// The connect asks through this service, so tests answer in place of a
// user; the default opens a window.

#include <QString>
#include <QStringList>
#include <cstdint>

struct HostKeyView {
    QString host;
    std::uint16_t port = 0;
    QString keyType;          // "ssh-ed25519"
    QString fingerprint;      // "SHA256:..."
    bool changed = false;     // another key was kept for this server
    QString keptFingerprint;  // changed: the fingerprint kept before
    QString protocol;         // "SSH, aes128-ctr" for a connected server
};

class HostKeyQuestion {
public:
    enum class Answer { TrustAlways, TrustForSession, Cancel };

    virtual ~HostKeyQuestion() = default;
    // Asks whether to trust the key.
    virtual Answer ask(const HostKeyView& view) = 0;
    // Shows the key of a connected server (the padlock's click).
    virtual void show(const HostKeyView& view) = 0;

    // The service in force; the default opens real windows once the
    // windows have put it in place (platform/ui/services.h). Without
    // windows nothing is trusted: the answer is Cancel.
    static HostKeyQuestion& instance();
    // Installs another service (tests); nullptr restores the default.
    static void install(HostKeyQuestion* question);
    static void setDefault(HostKeyQuestion* question);
};

// The question's heading: what happened, and for a changed key the warning.
QString hostKeyHeading(const HostKeyView& view, bool asking);
// The lines shown below it: server, key type, fingerprint (and the one kept
// before), and the connection's protocol when there is one.
QStringList hostKeyLines(const HostKeyView& view);
// Enter's answer: Cancel for a changed key, which may be an interception;
// trusting for good for a key never seen, as ssh's first "yes" does.
HostKeyQuestion::Answer defaultHostKeyAnswer(const HostKeyView& view);
