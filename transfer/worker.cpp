#include "transfer/worker.h"

#include <QFile>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include "connection/lending.h"
#include "connection/reconnect.h"
#include "connection/security.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transfer/digest.h"
#include "transfer/partfile.h"
#include "transfer/runshare.h"
#include "transfer/fileplan.h"
#include "transfer/speedlimit.h"
#include "transfer/syncsteps.h"
#include "transfer/workerreports.h"

namespace {

// What is still said to the server while the program ends waits this long.
constexpr int kEndingWaitMs = 250;

constexpr int icon(Dialogs::Icon i) { return int(i); }

QString causeText(const inet::LastFailure& f)
{
    return f.text.isEmpty() ? QStringLiteral("Unknown") : f.text;
}

QString reasonLine(const inet::LastFailure& f) { return QStringLiteral(" > Reason: ") + causeText(f); }

// A local path is free when nothing, not even a link or a .part, has it.
bool localNameTaken(const QString& path)
{
    const QFileInfo at(path);
    return at.exists() || at.isSymLink() || QFileInfo::exists(path + QStringLiteral(".part"));
}

}  // namespace

TransferWorker::TransferWorker(TransferQueue& queue, WorkerReports& service, int slot)
    : m_queue(queue),
      m_service(service),
      m_slot(slot),
      m_share(std::make_shared<transfer::RunShare>()),
      m_decider([this](const OverwriteView& v) { return m_service.fromWorkerAskOverwrite(v); }, localNameTaken)
{
}

TransferWorker::~TransferWorker()
{
    closeConnection();
    // What is whole goes in place before the thread ends.
    flushGroup();
    m_commits.reset();
}

bool TransferWorker::cancelled() const { return m_service.cancelAsked(); }

void TransferWorker::log(const QString& line)
{
    static const QString kReason = QStringLiteral(" > Reason: ");
    if (line.startsWith(kReason))
        m_reason = line.mid(kReason.size());
    m_service.fromWorkerLog(line, QString());
}

void TransferWorker::logWithUntimed(const QString& line, const QString& untimed)
{
    m_service.fromWorkerLog(line, untimed);
}

void TransferWorker::say(const QString& text, int i, const QString& title)
{
    if (m_message.isEmpty())
        m_message = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    if (!m_service.quiet())
        m_service.fromWorkerSay(text, i, title);
}

// Called by the engine at least every 50 ms while it waits: a Cancel or the
// program's end stops the wait. Inside a block's read or write, closing the
// file stops it at once; otherwise the request is asked to stop.
void TransferWorker::hook()
{
    // Figures held back by the 50 ms spacing go out while the network is
    // quiet, so the window never shows less than has arrived.
    if (m_figuresHeld)
        showFigures(false);
    if (!cancelled() && !m_service.ending())
        return;
    if (m_service.ending())
        endQuickly();
    if (m_inBlockCall && m_file != 0) {
        if (!m_closeAsked) {
            m_closeAsked = true;
            InternetCloseHandle(m_file);
        }
        return;
    }
    // A walk is one long request of many listings: each of them is stopped,
    // not only the first.
    if (!m_stopAsked || m_walking)
        m_stopAsked = inet::stop();
}

void TransferWorker::endQuickly()
{
    const inet::Timeouts brief{kEndingWaitMs, kEndingWaitMs, kEndingWaitMs};
    inet::defaultSettings().timeouts = brief;
    inet::changeTimeouts(m_conn.hOpen, brief);
}

void TransferWorker::run(const Start& start)
{
    if (!m_idle) {
        m_idle = new QTimer(this);
        m_idle->setSingleShot(true);
        connect(m_idle, &QTimer::timeout, this, [this] {
            if (m_conn.hConnection)
                log(QStringLiteral(" > Transfer connection closed after %1 s without transfers.")
                        .arg(m_idleMs / 1000.0));
            closeConnection();
        });
    }
    m_idle->stop();
    m_idleMs = start.idleMs;
    m_keepTimes = start.keepTimes;
    m_verify = start.verify;
    m_verifyByCommand = start.verifyByCommand;
    m_walkLimits = start.walkLimits;
    m_downloadLimit = start.downloadLimit;
    m_uploadLimit = start.uploadLimit;
    // This thread's connections, the open one and those made later, wait
    // with the window's limits and this worker's hook.
    inet::ConnectionSettings given = start.settings;
    given.waitHook = [this] { hook(); };
    inet::defaultSettings() = given;
    if (m_conn.hOpen)
        inet::changeSettings(m_conn.hOpen, given);

    // Another server, user or mode than the open connection's: a new one.
    const ConnectionState& d = start.details;
    if (m_conn.hConnection &&
        (d.ServerName != m_conn.ServerName || d.ServerPort != m_conn.ServerPort || d.UserName != m_conn.UserName ||
         d.Password != m_conn.Password || d.Passive != m_conn.Passive || d.Encryption != m_conn.Encryption ||
         d.AcceptedDigest != m_conn.AcceptedDigest || d.Service != m_conn.Service ||
         d.AcceptedHostKey != m_conn.AcceptedHostKey || d.KeyFile != m_conn.KeyFile))
        closeConnection();
    const HINTERNET hOpen = m_conn.hOpen, hConnection = m_conn.hConnection;
    m_conn = d;
    m_conn.hOpen = hOpen;
    m_conn.hConnection = hConnection;
    m_conn.RemoteDir.clear();  // every queued path is absolute

    m_run = start.run;
    m_share = start.share ? start.share : std::make_shared<transfer::RunShare>();
    m_left = false;
    if (m_conn.hConnection)
        m_share->granted();  // kept open from the last run
    m_decider.newBatch();
    m_figures.startBatch(start.total);
    m_lastShown = Clock::instance().tickCount();
    showFigures(true);

    bool completed = true;
    int failed = 0;
    int count = 0;
    for (;;) {
        // Waiting folders come first (the queue hands them out before the
        // files after them); each is walked by the connection that took it.
        QueuedFile item;
        const TransferQueue::Take take = m_queue.takeFor(m_slot, m_run, item);
        if (take == TransferQueue::Take::End)
            break;
        if (take == TransferQueue::Take::Wait) {
            // While another connection walks a folder, this one logs in, so
            // it is ready when the folder's files arrive rather than after.
            if (m_share->connections() > 1 && !m_conn.hConnection && m_queue.walking() && !cancelled() &&
                !connected()) {
                if (!m_left) {
                    completed = false;
                    m_queue.endRun();
                }
                break;
            }
            // And it lists folders of that walk ahead of it.
            if (m_share->connections() > 1 && m_conn.hConnection && m_share->listings().wanted() && !cancelled() &&
                !inet::lastFailure(m_conn.hConnection).connectionLost) {
                listAhead();
                continue;
            }
            // Another connection walks a folder or moves a file of the same
            // target: its end frees something. A target may also wait for
            // a commit group to be in place: this one's goes now.
            if (m_figuresHeld)
                showFigures(false);
            flushGroup();
            m_queue.waitForChange(50);
            continue;
        }
        // With several connections, each is made before its first file
        // counts as started: one the server refuses gives its file back.
        if (m_share->connections() > 1 && !cancelled() && !connected()) {
            if (m_left) {
                m_queue.putBack(m_slot, item);
                break;
            }
            if (!item.folder)
                ++count;
            completed = false;
            m_queue.endRun();
            break;
        }
        Outcome o;
        if (item.folder) {
            o = cancelled() ? cancelFile() : expandFolder(item, false);
            if (o == Outcome::Failed)
                ++count;  // the run's end counts it among what failed
        } else {
            ++count;
            takeJoined();
            m_service.fromWorkerFileStarted(item, m_share->nextNumber(), m_slot);
            m_reason.clear();
            m_message.clear();
            o = cancelled() ? cancelFile() : item.upload ? upload(item) : download(item);
            if (o == Outcome::Failed && !m_left)
                m_service.fromWorkerFileFailed(item, m_reason.isEmpty() ? m_message : m_reason);
        }
        if (m_left) {
            m_queue.putBack(m_slot, item);
            count -= item.folder ? 0 : 1;
            break;
        }
        m_queue.release(m_slot);
        if (o == Outcome::Failed)
            ++failed;
        if (o == Outcome::Stop || o == Outcome::Cancelled) {
            completed = false;
            m_queue.endRun();
            break;
        }
    }
    // Whole files of a folder go in place before the run's end is shown.
    failed += settleCommits() + std::exchange(m_commitFailures, 0);
    m_chunk.clear();
    m_chunk.shrink_to_fit();
    // A borrowed connection goes back before the window refreshes on it.
    if (m_borrowed)
        closeConnection();
    m_service.fromWorkerRunEnded(m_run, completed, failed, count);
    if (m_service.ending())
        closeConnection();
    else if (m_conn.hConnection)
        m_idle->start(m_idleMs);
}

void TransferWorker::listAhead()
{
    std::uint64_t walk = 0;
    const std::optional<QString> folder = m_share->listings().claim(walk);
    if (!folder)
        return;
    // Stopped by Cancel as the walk's own listings are. A failure here is
    // the walk's to meet again on its own connection; a connection lost on
    // the way is mended before this one's next file.
    m_stopAsked = false;
    m_walking = true;
    std::optional<transfer::FolderListing> listing = transfer::listFolder(m_conn.hConnection, *folder);
    m_walking = false;
    m_share->listings().done(walk, *folder, std::move(listing));
}

bool TransferWorker::borrowMain()
{
    inet::ConnectionLoan loan;
    m_service.fromWorkerAsk([this, &loan] {
        loan = inet::lendConnection(m_service.mainConnection());
        return 0;
    }, 0);
    if (!loan.holdsConnection())
        return false;
    m_conn.hOpen = InternetOpenA(m_conn.SiteName, INTERNET_OPEN_TYPE_DIRECT, QString(), QString(),
                                 INTERNET_FLAG_NO_CACHE_WRITE);
    m_conn.hConnection = m_conn.hOpen ? inet::adoptConnection(m_conn.hOpen, loan) : 0;
    if (!m_conn.hConnection) {
        InternetCloseHandle(m_conn.hOpen);
        m_conn.hOpen = 0;
        m_service.fromWorkerGiveBack(loan);
        return false;
    }
    m_borrowed = true;
    m_share->granted();
    log(QStringLiteral(" > The server takes no second connection: the transfers use the main connection "
                       "until they end, and browsing waits."));
    return true;
}

void TransferWorker::giveBack()
{
    const inet::ConnectionLoan back = inet::returnConnection(m_conn.hConnection);
    InternetCloseHandle(m_conn.hOpen);
    m_conn.hConnection = 0;
    m_conn.hOpen = 0;
    m_borrowed = false;
    m_service.fromWorkerGiveBack(back);
}

void TransferWorker::closeConnection()
{
    if (m_idle)
        m_idle->stop();
    if (m_service.ending())
        endQuickly();
    if (m_borrowed && !m_service.ending()) {
        giveBack();
        return;
    }
    m_borrowed = false;
    InternetCloseHandle(m_conn.hConnection);
    InternetCloseHandle(m_conn.hOpen);
    m_conn.hConnection = 0;
    m_conn.hOpen = 0;
}

bool TransferWorker::connected()
{
    if (m_conn.hConnection)
        return true;
    log(QStringLiteral(" > Opening a transfer connection to ") + m_conn.ServerName + QStringLiteral("..."));
    Reconnector connect(m_conn);
    m_share->connecting();
    const bool made = connect.reconnect();
    m_share->connected(made);
    if (made) {
        const inet::SecurityOutcome o = inet::securityOf(m_conn.hConnection);
        log(o.encrypted ? QStringLiteral(" > Transfer connection ready, secured: ") + o.protocol +
                              QStringLiteral(", ") + o.cipher + QLatin1Char('.')
                        : QStringLiteral(" > Transfer connection ready."));
        return true;
    }
    if (cancelled())
        return false;
    // A server that takes one connection from us, or that takes a second
    // one and never greets it: the run borrows the window's, which browses
    // again once the run has ended.
    const inet::LastFailure& refused = connect.failure();
    // Another host key than the one accepted: nothing was authenticated,
    // and it is not the server refusing us but perhaps someone in between.
    const QString otherKey = connect.otherHostKey();
    if (!otherKey.isEmpty())
        warnOfOtherHostKey(otherKey);
    if (refused.noGreeting) {
        const inet::Timeouts t = inet::defaultSettings().timeouts;
        const int waited = t.greetingMs > 0 ? std::min(t.greetingMs, t.replyMs) : t.replyMs;
        log(QStringLiteral(" > The server did not greet the transfer connection within %1 s.").arg(waited / 1000.0));
    }
    // One of several connections: the run goes on with those the server
    // granted; only when it granted none does one of them borrow the main
    // connection (or say that none could be made).
    if (m_share->connections() > 1) {
        const int granted = m_share->settledGrants([this] { return cancelled() || m_service.ending(); });
        if (granted > 0) {
            if (otherKey.isEmpty()) {
                log(QStringLiteral(" > The server refused transfer connection %1 of %2; the files go on the %3 it took.")
                        .arg(m_slot + 1)
                        .arg(m_share->connections())
                        .arg(granted));
                log(reasonLine(refused));
            }
            m_left = true;
            return false;
        }
        if (!m_share->claimFallback()) {
            m_left = true;
            return false;
        }
    }
    // Likewise one whose log-in asks the user again (a one-time code).
    if ((refused.tooManyConnections || refused.noGreeting || refused.asksTheUser) && borrowMain())
        return true;
    if (otherKey.isEmpty())  // otherwise said above
        say(QStringLiteral("Can't open a transfer connection to the server.\r\n") + causeText(connect.failure()),
            icon(Dialogs::Icon::Warning));
    log(QStringLiteral(" > Transfer connection failed."));
    log(reasonLine(connect.failure()));
    return false;
}

bool TransferWorker::onConnection(const std::function<bool()>& request, inet::LastFailure& why, bool harmless)
{
    m_stopAsked = false;
    why = inet::lastFailure(m_conn.hConnection);
    if (!m_conn.hConnection)
        return false;
    // A connection an earlier request lost (a time limit, a file broken off)
    // is mended before this request is sent: none of it reached the server,
    // so it goes on the new connection whatever the old one's cause was.
    if (why.connectionLost) {
        if (cancelled() || !mend(why))
            return false;
    } else {
        if (request())
            return true;
        Reconnector lost(m_conn);
        why = lost.failure();
        if (cancelled() || !lost.lost())
            return false;
        // A question (SIZE, MDTM) changes nothing on the server: asked again
        // also after a time limit; anything else only when the server had
        // closed the connection before it could act on it.
        const bool again = harmless ? why.cause != inet::Cause::Stopped : lost.repeatable();
        if (!mend(why))
            return false;
        if (!again)
            return false;
    }
    if (request())
        return true;
    why = inet::lastFailure(m_conn.hConnection);
    return false;
}

void TransferWorker::warnOfOtherHostKey(const QString& key)
{
    const QString warning = QStringLiteral("Transfer connection %1 met another host key than the one you accepted "
                                           "(%2); it was closed. Someone may be intercepting the connection.")
                                .arg(m_slot + 1)
                                .arg(key);
    log(QStringLiteral(" > ") + warning);
    if (m_share->metOtherHostKey(m_slot + 1))
        say(warning, icon(Dialogs::Icon::Warning));
}

bool TransferWorker::mend(inet::LastFailure& why)
{
    Reconnector again(m_conn);
    const inet::LastFailure lostBy = again.failure();
    if (!again.reconnect()) {
        if (!again.otherHostKey().isEmpty())
            warnOfOtherHostKey(again.otherHostKey());
        InternetCloseHandle(m_conn.hConnection);
        InternetCloseHandle(m_conn.hOpen);
        m_conn.hConnection = m_conn.hOpen = 0;
        why = again.failure();
        why.text = causeText(lostBy) + QStringLiteral("; connecting again: ") + causeText(again.failure());
        why.connectionLost = true;
        return false;
    }
    log(QStringLiteral(" > Connection lost, connected again. Reason: ") + causeText(lostBy));
    why = lostBy;
    why.connectionLost = true;
    return true;
}

TransferWorker::Outcome TransferWorker::connectionGone(const inet::LastFailure& why)
{
    say(QStringLiteral("The connection to the server was lost.\r\n") + causeText(why), icon(Dialogs::Icon::Warning));
    log(QStringLiteral(" > Connection to server lost. Reason: ") + causeText(why));
    return Outcome::Stop;
}

HINTERNET TransferWorker::openRemote(const QueuedFile& f, std::uint32_t access, inet::LastFailure& why,
                                     bool& stopped, const inet::FileStart& start)
{
    stopped = false;
    if (!connected()) {
        stopped = true;
        return 0;
    }
    HINTERNET h = 0;
    onConnection([&] {
        h = inet::openFileAt(m_conn.hConnection, f.remote, access, f.type, start);
        return h != 0;
    }, why);
    return h;
}

void TransferWorker::takeJoined()
{
    if (const std::int64_t joined = m_queue.takeJoinedBytes())
        m_figures.addToTotal(joined);
}

void TransferWorker::showFigures(bool force)
{
    showFiguresAt(force, Clock::instance().tickCount());
}

// One reading of the tick counter a block: it dates the block and decides
// whether the figures go out.
void TransferWorker::blockDone(std::uint32_t bytes)
{
    const std::uint32_t tick = Clock::instance().tickCount();
    m_figures.addBlock(bytes, tick);
    showFiguresAt(false, tick);
    transfer::SpeedLimit* limit = m_uploading ? m_uploadLimit : m_downloadLimit;
    if (const std::uint32_t wait = limit ? limit->account(bytes, tick) : 0)
        pause(wait);
}

void TransferWorker::pause(std::uint32_t ms)
{
    const QDeadlineTimer until{qint64(ms)};
    while (!until.hasExpired() && !cancelled() && !m_service.ending()) {
        QThread::msleep(std::min<qint64>(until.remainingTime(), 50));
        if (m_figuresHeld)
            showFigures(false);
    }
}

transfer::OverwriteDecision TransferWorker::decideShared(const transfer::OverwriteCase& c)
{
    transfer::OverwriteDecision d;
    m_share->inTurn([&] {
        m_decider.setRemembered(m_share->remembered());
        d = m_decider.decide(c);
        m_share->remember(m_decider.remembered());
    });
    return d;
}

void TransferWorker::showFiguresAt(bool force, std::uint32_t tick)
{
    if (!force && std::uint32_t(tick - m_lastShown) < 50) {
        m_figuresHeld = true;
        return;
    }
    m_figuresHeld = false;
    m_lastShown = tick;
    takeJoined();
    m_service.fromWorkerFigures(m_figures, m_slot);
}

// A local file name comes only from a plain name: list text such as a label
// that still holds a typed "../x" would lead out of the folder.
bool TransferWorker::plainName(const QString& name)
{
    const QString why = localfs::nameProblem(name);
    if (why.isEmpty())
        return true;
    failed(QStringLiteral("\"%1\" cannot be a local file name (%2); it was skipped.").arg(name, why),
           QStringLiteral(" > Not a plain file name! ") + name + QStringLiteral(" skipped!"));
    return false;
}

TransferWorker::Outcome TransferWorker::failed(const QString& message, const QString& line)
{
    say(message, icon(Dialogs::Icon::Warning));
    log(line);
    return Outcome::Failed;
}

TransferWorker::Outcome TransferWorker::fileFailed(const QueuedFile& f, const QString& message, const QString& line)
{
    if (f.group == 0)
        return failed(message, line);
    // A folder of many files would stop at a box for each: the failed list
    // and the run's end box tell of them.
    if (m_message.isEmpty())
        m_message = message;
    log(line);
    return Outcome::Failed;
}

QString TransferWorker::changedSincePreview(const QueuedFile& f, inet::LastFailure& why)
{
    if (!f.approved || !f.preview)
        return {};
    const QueuedFile::PreviewTarget& shown = *f.preview;
    if (!f.upload) {
        const QFileInfo target(f.local);
        const compare::LocalEntry planned{target.fileName(), false, shown.size, shown.time, false};
        QString failure;
        const compare::Drift d =
            compare::checkLocal(target.absolutePath(), target.fileName(), shown.exists ? &planned : nullptr, &failure);
        return d == compare::Drift::None ? QString() : d == compare::Drift::Failed ? failure : compare::driftText(d);
    }
    std::optional<std::uint64_t> size;
    onConnection([&] {
        size = inet::remoteSize(m_conn.hConnection, f.remote);
        return size.has_value();
    }, why, true);
    // A server without SIZE, or a file gone meanwhile, cannot lose what the
    // preview did not show: only another size is a change.
    return size && *size != shown.size ? compare::driftText(compare::Drift::SizeChanged) : QString();
}

TransferWorker::Outcome TransferWorker::leftAlone(const QString& target, const QString& changed)
{
    m_message = QStringLiteral("%1 changed after the preview (%2); it was left alone.").arg(target, changed);
    log(QStringLiteral(" > Left alone, changed since the preview: %1 (%2)").arg(target, changed));
    return Outcome::Failed;
}

void TransferWorker::logReason()
{
    const inet::LastFailure why = inet::lastFailure(m_conn.hConnection);
    if (why.cause != inet::Cause::None)
        log(reasonLine(why));
}

TransferWorker::Outcome TransferWorker::cancelFile()
{
    if (m_file != 0) {
        InternetCloseHandle(m_file);
        m_file = 0;
    }
    // Once for the run, however many connections stopped.
    if (m_share->claimCancelBox())
        say(QStringLiteral("Opertion Canceled."), icon(Dialogs::Icon::Information));
    return Outcome::Cancelled;
}

// ---------------------------------------------------------------------------
// Download

TransferWorker::Outcome TransferWorker::download(const QueuedFile& f)
{
    m_uploading = false;
    if (!plainName(f.name))
        return Outcome::Failed;
    settle(f.local);
    logWithUntimed(QStringLiteral(" > Accomplishing data transfer..."),
                   QStringLiteral(" > Downloading from: ") + inet::readable(f.remote) + QStringLiteral(", to: ") + f.local);
    if (linkedTarget(f))
        return Outcome::Failed;

    if (!connected())
        return cancelled() ? cancelFile() : Outcome::Stop;
    inet::LastFailure lostBy;
    if (const QString changed = changedSincePreview(f, lostBy); !changed.isEmpty())
        return leftAlone(f.local, changed);
    // Asked (when the target exists) before anything is opened or changed.
    QDateTime remoteTime;
    const transfer::OverwriteDecision answer = decideDownload(f, remoteTime, lostBy);
    if (!m_conn.hConnection)
        return cancelled() ? cancelFile() : connectionGone(lostBy);
    const transfer::DownloadPlan plan = transfer::planDownload(answer, f.local, f.size);
    using Step = transfer::DownloadPlan::Step;
    if (plan.step == Step::CancelBatch) {
        log(QStringLiteral(" > Transfer canceled; ") + f.local + QStringLiteral(" was left as it was."));
        return Outcome::Cancelled;
    }
    if (plan.step == Step::Skip) {
        log(QStringLiteral(" > Skipped: ") + f.local + QStringLiteral(" exists."));
        return Outcome::Done;
    }
    if (plan.renamed)
        log(QStringLiteral(" > Saved as: ") + plan.target);
    if (plan.step == Step::PutInPlace)
        return commitWhole(f, plan.target, remoteTime);

    // The file arrives as <target>.part beside its target and replaces it
    // only when complete; a failed or cancelled one stays as the .part, from
    // whose end a later download of the same remote file continues.
    transfer::PartFile part(plan.target);
    std::uint64_t offset = plan.offset;
    if (const std::optional<Outcome> notOpened = openDownload(f, part, offset, remoteTime))
        return *notOpened;
    const transfer::LoopResult moved = receiveFile(f, part, offset);
    return finishDownload(f, part, moved);
}

// A link at the target would carry the file out of the folder: it is
// skipped, and the link and its target are left alone. The .part is opened
// without following links and only a plain file is replaced, so a link made
// meanwhile is never written through either.
bool TransferWorker::linkedTarget(const QueuedFile& f)
{
    if (!QFileInfo(f.local).isSymLink())
        return false;
    fileFailed(f, QStringLiteral("The local file %1 is a symbolic link; it was skipped and left as it was.").arg(f.local),
               QStringLiteral(" > Local file is a symbolic link! ") + f.local + QStringLiteral(" skipped!"));
    return true;
}

std::optional<TransferWorker::Outcome> TransferWorker::openDownload(const QueuedFile& f, transfer::PartFile& part,
                                                                    std::uint64_t& offset, const QDateTime& remoteTime)
{
    const auto listedSize = std::uint64_t(std::max<std::int64_t>(0, f.size));
    if (!part.open(offset, listedSize, remoteTime)) {
        return fileFailed(f, QStringLiteral("Can't create the local file %1.").arg(part.target()),
                          QStringLiteral(" > Can't create local file! ") + part.target() + QStringLiteral(" skipped!"));
    }
    if (offset > 0)
        log(QStringLiteral(" > Resuming at byte %1 of %2.").arg(offset).arg(f.size));
    // The copy gets the server's time: the exact one where it was asked,
    // otherwise the listing's, so it never looks newer than its source.
    if (m_keepTimes)
        part.setModified(remoteTime.isValid() ? remoteTime : f.time);

    inet::LastFailure why;
    bool stopped = false;
    inet::FileStart from;
    from.offset = offset;
    from.listedSize = f.size;
    const auto next = [&] {
        return transfer::afterOpenFailure({cancelled(), stopped, !m_conn.hConnection, why.connectionLost, f.group != 0,
                                           offset > 0});
    };
    using After = transfer::AfterOpenFailure;
    m_file = openRemote(f, GENERIC_READ, why, stopped, from);
    if (!m_file && next() == After::StartAgain) {
        log(QStringLiteral(" > Can't resume: ") + causeText(why) + QStringLiteral("; starting from the beginning."));
        offset = 0;
        from.offset = 0;
        if (part.open(0, listedSize, remoteTime))
            m_file = openRemote(f, GENERIC_READ, why, stopped, from);
    }
    if (m_file)
        return std::nullopt;
    // Nothing arrived: a .part made for this attempt goes again.
    offset > 0 ? part.keep() : part.discard();
    switch (next()) {
    case After::Cancel:
        return cancelFile();
    case After::Stop:
        return Outcome::Stop;
    case After::ConnectionGone:
        return connectionGone(why);
    case After::StartAgain:  // not after a start from the beginning
    case After::FileFails:
        if (f.group == 0)
            say(QStringLiteral("Can't open file path!\r\n") + causeText(why), icon(Dialogs::Icon::Warning),
                QStringLiteral("Problém s URL"));
        log(QStringLiteral(" > Can't open file path! ") + inet::readable(f.remote) + QStringLiteral(" skipped!"));
        log(reasonLine(why));
        return Outcome::Failed;
    case After::BatchStops:
        break;
    }
    say(QStringLiteral("Can't open file path!"), icon(Dialogs::Icon::Warning), QStringLiteral("Problém s URL"));
    log(QStringLiteral(" > Can't open file path! Request canceled!"));
    log(reasonLine(why));
    return Outcome::Stop;
}

transfer::LoopResult TransferWorker::receiveFile(const QueuedFile& f, transfer::PartFile& part, std::uint64_t offset)
{
    // The figures count the bytes moved now.
    if (offset > 0)
        m_figures.addToTotal(-std::int64_t(offset));
    m_figures.startFile(f.size, Clock::instance().tickCount(), std::int64_t(offset));
    showFigures(true);
    m_closeAsked = false;
    transfer::BlockObserver* digest = startDigest(f, part.partPath(), std::int64_t(offset));
    const transfer::LoopResult moved = transfer::receive(m_file, part.device(), *this, digest);
    m_figures.endFile();
    showFigures(true);
    if (m_closeAsked)
        m_file = 0;  // closed from the wait hook already
    return moved;
}

namespace {

// What arrived stays for a later download; an empty .part says nothing.
void keepWhatArrived(transfer::PartFile& part)
{
    part.keep();
    if (QFileInfo(part.partPath()).size() == 0)
        part.discard();
}

}  // namespace

TransferWorker::Outcome TransferWorker::finishDownload(const QueuedFile& f, transfer::PartFile& part,
                                                       const transfer::LoopResult& moved)
{
    if (moved.stopped || cancelled()) {
        keepWhatArrived(part);
        return cancelFile();
    }
    // The server's final reply decides whether the file arrived whole.
    const bool closed = InternetCloseHandle(m_file);
    m_file = 0;
    if (cancelled()) {
        keepWhatArrived(part);
        return cancelFile();
    }
    if (moved.connectionFailed || (!closed && !moved.diskFailed)) {
        keepWhatArrived(part);
        const bool kept = QFileInfo::exists(part.partPath());
        const inet::LastFailure why = inet::lastFailure(m_conn.hConnection);
        if (why.cause == inet::Cause::EndedEarly) {
            // Not whole, though the server said the transfer ended well.
            say(why.text + (kept ? QStringLiteral("; what arrived is kept in %1.").arg(QFileInfo(part.partPath()).fileName())
                                 : QStringLiteral(".")),
                icon(Dialogs::Icon::Warning));
            if (kept)
                part.markFailed(QStringLiteral("ended-early"));
        } else {
            say(QStringLiteral("Downloading %1 failed; the local file was left as it was.").arg(f.name),
                icon(Dialogs::Icon::Warning));
        }
        log(QStringLiteral(" > Data transfer failed! ") + inet::readable(f.remote) + QStringLiteral(" not saved!"));
        logReason();
        if (kept)
            log(QStringLiteral(" > What arrived is kept in ") + part.partPath());
        return Outcome::Failed;
    }
    // Checked before it is committed: a copy that is not the server's
    // stays the .part, marked so that it is fetched again whole.
    if (!moved.diskFailed && part.device().flush()) {
        const auto size = std::uint64_t(QFileInfo(part.partPath()).size());
        if (const std::optional<Outcome> mismatch = checkAgainstServer(f, f.remote, part.partPath(), size, false)) {
            part.keep();
            part.markFailed(transfer::PartFile::kChecksumFailed);
            log(QStringLiteral(" > What arrived is kept in ") + part.partPath());
            return *mismatch;
        }
    }
    if (moved.diskFailed || !putInPlace(part, f)) {
        // What is on the disk cannot be trusted to continue from.
        part.discard();
        return failed(QStringLiteral("Can't write the local file %1.").arg(part.target()),
                      QStringLiteral(" > Can't write local file! ") + part.target() + QStringLiteral(" not saved!"));
    }
    log(QStringLiteral(" > OK"));
    return Outcome::Done;
}

bool TransferWorker::putInPlace(transfer::PartFile& part, const QueuedFile& f)
{
    return f.group != 0 ? commitInGroup(part, f) : part.commit();
}

// The .part is whole from an earlier download of the unchanged remote file
// (its meta names the same size and exact time, and no failure): it is put
// in place as it is, not fetched again.
TransferWorker::Outcome TransferWorker::commitWhole(const QueuedFile& f, const QString& target,
                                                   const QDateTime& remoteTime)
{
    transfer::PartFile part(target);
    if (m_keepTimes)
        part.setModified(remoteTime.isValid() ? remoteTime : f.time);
    log(QStringLiteral(" > Already whole in %1, unchanged on the server: put in place without downloading it again.")
            .arg(part.partPath()));
    m_figures.addToTotal(-f.size);
    if (!putInPlace(part, f))
        return failed(QStringLiteral("Can't write the local file %1.").arg(target),
                      QStringLiteral(" > Can't write local file! ") + target + QStringLiteral(" not saved! ") +
                          part.error());
    log(QStringLiteral(" > OK"));
    return Outcome::Done;
}

transfer::OverwriteDecision TransferWorker::decideDownload(const QueuedFile& f, QDateTime& remoteTime,
                                                           inet::LastFailure& why)
{
    // A replacement the user chose in a synchronize preview, which showed
    // both files, is not asked about again.
    if (f.approved)
        return {};
    transfer::PartFile part(f.local);
    const QFileInfo there(f.local);
    const bool binary = (f.type & 3) != FTP_TRANSFER_TYPE_ASCII;
    // A time the server does not give is told from one a lost connection
    // could not: the connection is mended and the time asked on the new one.
    const transfer::TimeQuestion q{binary, inet::canRestart(m_conn.hConnection), f.group != 0, f.size,
                                   there.exists() || there.isSymLink() || QFileInfo::exists(part.partPath())};
    if (transfer::asksExactTime(q)) {
        onConnection([&] {
            remoteTime = inet::remoteTime(m_conn.hConnection, f.remote);
            return remoteTime.isValid();
        }, why, true);
        if (!m_conn.hConnection)
            return {};
    }
    const bool restarts = binary && inet::canRestart(m_conn.hConnection);
    transfer::OverwriteCase c;
    c.download = true;
    c.sourcePath = inet::readable(f.remote);
    c.targetPath = f.local;
    const auto size = std::uint64_t(std::max<std::int64_t>(0, f.size));
    c.source = {true, size, remoteTime, remoteTime.isValid()};
    c.target = {there.exists(), std::uint64_t(there.size()), there.lastModified().toUTC(), true};
    c.binary = binary;
    c.serverRestarts = restarts;
    c.partOffset = restarts ? part.resumeOffset(size, remoteTime) : 0;
    const QString folder = there.absolutePath() + QLatin1Char('/');
    m_decider.setNameTaken([folder](const QString& name) { return localNameTaken(folder + name); });
    return decideShared(c);
}

// ---------------------------------------------------------------------------
// Upload

TransferWorker::Outcome TransferWorker::upload(const QueuedFile& f)
{
    m_uploading = true;
    if (!plainName(f.name))
        return Outcome::Failed;
    settle(f.local);
    logWithUntimed(QStringLiteral(" > Begining data transfer..."),
                   QStringLiteral(" > Uploading from: ") + f.local + QStringLiteral(", to: ") + inet::readable(f.remote));

    // The local file first: a file that cannot be read must not leave an
    // empty file on the server in place of the one there.
    QFile source(f.local);
    if (!source.open(QIODevice::ReadOnly)) {
        return fileFailed(f, QStringLiteral("Can't open the local file %1.").arg(f.local),
                          QStringLiteral(" > Can't open local file! ") + f.local + QStringLiteral(" skipped!"));
    }
    const std::int64_t length = source.size();

    if (!connected())
        return cancelled() ? cancelFile() : Outcome::Stop;
    // A file of the name on the server is asked about before it is replaced.
    inet::LastFailure lostBy;
    if (const QString changed = changedSincePreview(f, lostBy); !changed.isEmpty())
        return leftAlone(inet::readable(f.remote), changed);
    if (!m_conn.hConnection)
        return cancelled() ? cancelFile() : connectionGone(lostBy);
    const transfer::OverwriteDecision answer = decideUpload(f, length, lostBy);
    if (!m_conn.hConnection)
        return cancelled() ? cancelFile() : connectionGone(lostBy);
    const transfer::UploadPlan plan = transfer::planUpload(answer, f.remote, inet::canRestart(m_conn.hConnection));
    using Step = transfer::UploadPlan::Step;
    if (plan.step == Step::CancelBatch) {
        log(QStringLiteral(" > Transfer canceled; ") + inet::readable(f.remote) + QStringLiteral(" was left as it was."));
        return Outcome::Cancelled;
    }
    if (plan.step == Step::Skip) {
        log(QStringLiteral(" > Skipped: ") + inet::readable(f.remote) + QStringLiteral(" exists."));
        return Outcome::Done;
    }
    QueuedFile to = f;
    to.remote = plan.remote;
    if (plan.renamed)
        log(QStringLiteral(" > Saved as: ") + inet::readable(to.remote));
    std::int64_t startAt = 0;
    inet::FileStart start;
    // A local file that cannot be read from there is sent whole.
    if (plan.resume && source.seek(qint64(plan.offset))) {
        startAt = std::int64_t(plan.offset);
        start.offset = plan.offset;
        start.append = plan.append;
        log(QStringLiteral(" > Resuming at byte %1 of %2.").arg(startAt).arg(length));
        m_figures.addToTotal(-startAt);
    }
    // Where the engine can, the time goes with the close (SFTP: FSETSTAT on
    // the open handle), with no round trip of its own.
    if (m_keepTimes)
        start.modified = QFileInfo(f.local).lastModified().toUTC();

    if (const std::optional<Outcome> notOpened = openUpload(to, start))
        return *notOpened;
    const transfer::LoopResult moved = sendFile(to, source, startAt, length);
    return finishUpload(to, moved, start.modified);
}

std::optional<TransferWorker::Outcome> TransferWorker::openUpload(const QueuedFile& to, const inet::FileStart& start)
{
    inet::LastFailure why;
    bool stopped = false;
    m_file = openRemote(to, GENERIC_WRITE, why, stopped, start);
    if (m_file)
        return std::nullopt;
    using After = transfer::AfterOpenFailure;
    switch (transfer::afterOpenFailure({cancelled(), stopped, !m_conn.hConnection, why.connectionLost, to.group != 0})) {
    case After::Cancel:
        return cancelFile();
    case After::Stop:
        return Outcome::Stop;
    case After::ConnectionGone:
        return connectionGone(why);
    case After::StartAgain:  // an upload continues by the server's answer, never asked again
    case After::FileFails:
        if (to.group == 0)
            say(QStringLiteral("Cant create requested file on server\r\n") + causeText(why),
                icon(Dialogs::Icon::Warning));
        log(QStringLiteral(" > Cant create requested file on server! ") + inet::readable(to.remote) +
            QStringLiteral(" skipped!"));
        log(reasonLine(why));
        return Outcome::Failed;
    case After::BatchStops:
        break;
    }
    say(QStringLiteral("Cant create requested file on server"), icon(Dialogs::Icon::Warning));
    log(QStringLiteral(" > Cant create requested file on server! request canceled!"));
    log(reasonLine(why));
    return Outcome::Stop;
}

transfer::LoopResult TransferWorker::sendFile(const QueuedFile& to, QFile& source, std::int64_t startAt,
                                              std::int64_t length)
{
    m_figures.startFile(to.size, Clock::instance().tickCount(), startAt);
    showFigures(true);
    m_closeAsked = false;
    transfer::BlockObserver* digest = startDigest(to, to.local, startAt);
    const transfer::LoopResult moved = transfer::send(m_file, source, startAt, length, m_chunk, *this, digest);
    // Said as it happens, before the figures' last word.
    if (moved.connectionFailed)
        saySendFailed(to);
    source.close();
    m_figures.endFile();
    showFigures(true);
    if (m_closeAsked)
        m_file = 0;
    return moved;
}

void TransferWorker::saySendFailed(const QueuedFile& to)
{
    say(QStringLiteral("Sending %1 to the server failed; the file on the server is incomplete.").arg(to.name),
        icon(Dialogs::Icon::Warning));
    log(QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!"));
}

TransferWorker::Outcome TransferWorker::finishUpload(const QueuedFile& to, const transfer::LoopResult& moved,
                                                     const QDateTime& modified)
{
    if (moved.stopped)
        return cancelFile();
    const bool closed = InternetCloseHandle(m_file);
    m_file = 0;
    if (cancelled())
        return cancelFile();
    if (moved.connectionFailed) {
        logReason();
        return Outcome::Failed;
    }
    if (moved.diskFailed) {
        say(QStringLiteral("Can't read the local file %1; the file on the server is incomplete.").arg(to.local),
            icon(Dialogs::Icon::Warning));
        log(QStringLiteral(" > Can't read local file! ") + to.local + QStringLiteral(" not sent whole!"));
        return Outcome::Failed;
    }
    if (!closed) {
        // The server did not confirm the file: the same as a failed write.
        saySendFailed(to);
        logReason();
        return Outcome::Failed;
    }
    if (const std::optional<Outcome> mismatch
        = checkAgainstServer(to, to.remote, to.local, std::uint64_t(QFileInfo(to.local).size()), true))
        return *mismatch;
    // The server's copy gets the local file's time where the server can
    // set one; elsewhere it keeps the time the server gave it, unsaid.
    if (m_keepTimes) {
        QString refusal;
        const inet::TimeSet set = inet::uploadTimeSet(m_conn.hConnection, &refusal);
        if (set == inet::TimeSet::NotOffered)
            inet::setRemoteTime(m_conn.hConnection, to.remote, modified);
        else if (set == inet::TimeSet::Refused)
            log(QStringLiteral(" > The server kept its own time for the file: ") + refusal);
    }
    log(QStringLiteral(" > OK"));
    return Outcome::Done;
}

transfer::OverwriteDecision TransferWorker::decideUpload(const QueuedFile& f, std::int64_t length,
                                                         inet::LastFailure& why)
{
    // In a folder made for this run there is nothing to replace; a
    // replacement chosen in a synchronize preview is not asked again.
    if (f.fresh || f.approved)
        return {};
    // SIZE tells whether the server has the file; a server without SIZE
    // gets the file as before, replaced without a question. Only a live
    // server's refusal says so: a SIZE that found the connection lost is
    // asked again on a mended one, so a file there is never replaced unasked.
    transfer::OverwriteCase c;
    c.download = false;
    c.sourcePath = f.local;
    c.targetPath = inet::readable(f.remote);
    const QFileInfo here(f.local);
    c.source = {true, std::uint64_t(std::max<std::int64_t>(0, length)), here.lastModified().toUTC(), true};
    c.binary = (f.type & 3) != FTP_TRANSFER_TYPE_ASCII;
    std::optional<std::uint64_t> size;
    onConnection([&] {
        size = inet::remoteSize(m_conn.hConnection, f.remote);
        return size.has_value();
    }, why, true);
    if (!m_conn.hConnection)
        return {};
    if (size) {
        QDateTime time;
        inet::LastFailure ignored;
        onConnection([&] {
            time = inet::remoteTime(m_conn.hConnection, f.remote);
            return time.isValid();
        }, ignored, true);
        if (!m_conn.hConnection) {
            why = ignored;
            return {};
        }
        c.target = {true, *size, time, time.isValid()};
    }
    const QString folder = f.remote.left(f.remote.lastIndexOf(QLatin1Char('/')) + 1);
    transfer::OverwriteDecider& d = m_decider;
    // A free name on the server is one SIZE does not find.
    d.setNameTaken([this, folder](const QString& name) {
        return inet::remoteSize(m_conn.hConnection, folder + name).has_value();
    });
    transfer::OverwriteDecision decision = decideShared(c);
    // A large file may have been written in ranges at once: its last ones
    // may have left holes below the server's size, so it continues below them.
    using Action = transfer::OverwriteDecision::Action;
    if (decision.action == Action::Resume) {
        decision.offset = inet::uploadResumeAt(m_conn.hConnection, decision.offset, c.source.size);
        if (decision.offset == 0)
            decision.action = Action::Transfer;
    }
    return decision;
}
