#include "sites/keyringstore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace passwords {

namespace {

int g_waits = 0;

// Counts a wait for as long as it lasts.
struct Waiting {
    Waiting() { ++g_waits; }
    ~Waiting() { --g_waits; }
};

const QString kService = QStringLiteral("Zephtra");
const QString kProbeEntry = QStringLiteral("Zephtra keyring probe");

// The names a keeper of secrets answers to on the session bus: the Secret
// Service (GNOME Keyring, KeePassXC, KWallet's bridge) and KWallet itself.
const char* const kKeepers[] = {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"};

struct JobResult {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString data;
    bool timedOut = false;
};

// Runs one job to its end or to the time limit. The wait repaints the
// windows and lets no user input through, as the network waits do. A job
// that outlives the limit deletes itself when it ends.
JobResult run(QKeychain::Job* job, std::chrono::milliseconds limit)
{
    JobResult r;
    bool done = false;
    QEventLoop loop;
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* j) {
        r.error = j->error();
        r.errorText = j->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
            r.data = read->textData();
        done = true;
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    job->start();
    const Waiting waiting;
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    r.timedOut = !done;
    return r;
}

// Whether a refusal is the user's own: QtKeychain says so for KWallet; the
// Secret Service's dismissed prompt comes as an error whose text says it.
bool cancelledByUser(const JobResult& r)
{
    return r.error == QKeychain::AccessDeniedByUser || r.errorText.contains(QLatin1String("cancel"), Qt::CaseInsensitive)
           || r.errorText.contains(QLatin1String("dismiss"), Qt::CaseInsensitive);
}

const QString kCancelled = QStringLiteral("its unlock was cancelled");

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// Waits for a Secret Service prompt's answer.
class PromptWaiter : public QObject {
    Q_OBJECT
public:
    QEventLoop loop;
    bool done = false;
    bool dismissed = false;
public slots:
    void completed(bool wasDismissed, const QDBusVariant&)
    {
        done = true;
        dismissed = wasDismissed;
        loop.quit();
    }
};

enum class Unlock { NotNeeded, Unlocked, Dismissed, NoAnswer };

// Asks the Secret Service to unlock the default collection when it is
// locked, and waits for the user's answer. QtKeychain cannot tell a
// dismissed unlock from any other refusal; the service's prompt says it.
Unlock unlockDefault(QDBusConnection& bus, std::chrono::milliseconds limit)
{
    const QString collection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
    QDBusInterface props(kSecrets, collection, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    const QDBusReply<QDBusVariant> locked =
        props.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    // No default collection yet, or not locked: the write makes or uses it.
    if (!locked.isValid() || !locked.value().variant().toBool())
        return Unlock::NotNeeded;
    QDBusInterface service(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), bus);
    const QDBusMessage answer =
        service.call(QStringLiteral("Unlock"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)}));
    // Refused outright: the write that follows says why.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() < 2)
        return Unlock::NotNeeded;
    const QString prompt = qdbus_cast<QDBusObjectPath>(answer.arguments().at(1)).path();
    if (prompt.isEmpty() || prompt == QLatin1String("/"))
        return Unlock::Unlocked;
    PromptWaiter waiter;
    bus.connect(kSecrets, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"), &waiter,
                SLOT(completed(bool, QDBusVariant)));
    QDBusInterface(kSecrets, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), bus)
        .call(QStringLiteral("Prompt"), QString());
    QTimer::singleShot(limit, &waiter.loop, &QEventLoop::quit);
    const Waiting waiting;
    if (!waiter.done)
        waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!waiter.done)
        return Unlock::NoAnswer;
    return waiter.dismissed ? Unlock::Dismissed : Unlock::Unlocked;
}

// A job of ours: the program's service name, no fallback to a plain file.
template <typename J>
J* job(const QString& entry)
{
    auto* j = new J(kService);
    j->setInsecureFallback(false);
    j->setKey(entry);
    return j;
}

// What a finished (or timed-out) request means; Found when it succeeded.
Answer outcome(const JobResult& r)
{
    if (r.timedOut)
        return {Answer::Failed, {}, QStringLiteral("the keyring did not answer")};
    if (r.error == QKeychain::NoError)
        return {Answer::Found, {}, {}};
    if (r.error == QKeychain::EntryNotFound)
        return {Answer::NotFound, {}, {}};
    if (cancelledByUser(r))
        return {Answer::Cancelled, {}, kCancelled};
    return {Answer::Failed, {}, r.errorText};
}

}  // namespace

bool keyringBusy() { return g_waits > 0; }

KeyringStore::KeyringStore(std::chrono::milliseconds limit) : m_limit(limit) {}

KeyringStore::State KeyringStore::probe()
{
    // A cancelled unlock is the user's answer for this run, and a keyring
    // that did not answer would hold every request as long again.
    if (m_state == State::Working || m_state == State::Cancelled || m_state == State::TimedOut)
        return m_state;
    auto fail = [this](State state, const QString& reason) {
        m_state = state;
        m_reason = reason;
        return state;
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail(State::NoBus, QStringLiteral("there is no session bus (%1)").arg(bus.lastError().message()));
    QDBusConnectionInterface* names = bus.interface();
    const QStringList activatable = names ? names->activatableServiceNames().value() : QStringList();
    bool keeper = false;
    for (const char* name : kKeepers)
        keeper = keeper || (names && names->isServiceRegistered(QLatin1String(name)).value())
                 || activatable.contains(QLatin1String(name));
    if (!keeper)
        return fail(State::NoService, QStringLiteral("no keyring service runs on the session bus"));

    if (names && (names->isServiceRegistered(kSecrets).value() || activatable.contains(kSecrets))) {
        const Unlock unlock = unlockDefault(bus, m_limit);
        // Without a display no one could be asked: that is no cancel.
        const bool display = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
        if (unlock == Unlock::Dismissed && display)
            return fail(State::Cancelled, kCancelled);
        if (unlock == Unlock::Dismissed)
            return fail(State::Unusable, QStringLiteral("the keyring is locked, and no unlock can be asked for "
                                                        "without a display"));
        if (unlock == Unlock::NoAnswer)
            return fail(State::TimedOut, QStringLiteral("the keyring's unlock did not answer"));
    }
    // A random probe value: a stale entry from an earlier run cannot pass.
    const QString value = QString::number(QRandomGenerator::system()->generate64(), 36);
    auto* write = job<QKeychain::WritePasswordJob>(kProbeEntry);
    write->setTextData(value);
    const JobResult w = run(write, m_limit);
    if (w.timedOut)
        return fail(State::TimedOut, QStringLiteral("the keyring did not answer within %1 seconds")
                                         .arg(std::chrono::duration_cast<std::chrono::seconds>(m_limit).count()));
    if (w.error != QKeychain::NoError && cancelledByUser(w))
        return fail(State::Cancelled, kCancelled);
    if (w.error != QKeychain::NoError)
        return fail(State::Unusable, QStringLiteral("the keyring refused to keep a password (%1)").arg(w.errorText));
    const JobResult r = run(job<QKeychain::ReadPasswordJob>(kProbeEntry), m_limit);
    run(job<QKeychain::DeletePasswordJob>(kProbeEntry), m_limit);
    if (r.timedOut || r.error != QKeychain::NoError || r.data != value)
        return fail(State::Unusable, QStringLiteral("the keyring did not give back what it was given (%1)")
                                         .arg(r.timedOut ? QStringLiteral("no answer") : r.errorText));
    m_reason.clear();
    return m_state = State::Working;
}

Answer KeyringStore::read(const QString& entry)
{
    if (probe() != State::Working)
        return unavailable();
    const JobResult r = run(job<QKeychain::ReadPasswordJob>(entry), m_limit);
    const Answer a = outcome(r);
    return a.ok() ? Answer{Answer::Found, r.data, {}} : a;
}

Answer KeyringStore::write(const QString& entry, const QString& password)
{
    if (probe() != State::Working)
        return unavailable();
    auto* j = job<QKeychain::WritePasswordJob>(entry);
    j->setTextData(password);
    return outcome(run(j, m_limit));
}

Answer KeyringStore::remove(const QString& entry)
{
    if (probe() != State::Working)
        return unavailable();
    return outcome(run(job<QKeychain::DeletePasswordJob>(entry), m_limit));
}

Answer KeyringStore::unavailable() const
{
    return {m_state == State::Cancelled ? Answer::Cancelled : Answer::Failed, {}, m_reason};
}

}  // namespace passwords

#include "keyringstore.moc"
