#include "transfer/transferservice.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "connection/state.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transfer/runend.h"
#include "transfer/runshare.h"
#include "transfer/worker.h"

namespace {

// How often at most the window shows what the transfer thread reported.
constexpr int kShowEveryMs = 50;

// A box of the transfers waits while the window's own request waits on the
// network: a box opened inside that wait would hold the request past its
// time limit.
bool mainThreadWaiting() { return inet::busyMs() >= 0; }

// A queued file holds its own path; a folder not yet walked, everything in it.
bool holds(const QString& queued, bool folder, const QString& path)
{
    return queued == path ||
           (folder && path.size() > queued.size() && path.startsWith(queued) && path[queued.size()] == QLatin1Char('/'));
}

}  // namespace

TransferService::TransferService(const ConnectionState& session, Settings settings, QObject* parent)
    : QObject(parent), m_session(session)
{
    setSettings(settings);
}

HINTERNET TransferService::mainConnection() const { return m_session.hConnection; }

void TransferService::setSettings(const Settings& settings)
{
    m_settings = settings;
    m_settings.transfersAtOnce = std::clamp(settings.transfersAtOnce, 1, Settings::kMaxAtOnce);
    // A limit set again unchanged would start its accounting afresh.
    if (m_downloadLimit.limit() != m_settings.downloadKib)
        m_downloadLimit.setLimit(m_settings.downloadKib);
    if (m_uploadLimit.limit() != m_settings.uploadKib)
        m_uploadLimit.setLimit(m_settings.uploadKib);
}

void TransferService::keepQueueIn(const QString& folder)
{
    if (folder.isEmpty()) {
        m_keeper.reset();
        return;
    }
    const QString path = queuefile::pathIn(folder);
    if (m_keeper && m_keeper->path() == path)
        return;
    m_keeper = std::make_unique<QueueKeeper>(path, [this] { return snapshot(); }, [this](const QString& note) {
        emit logged({{QStringLiteral(" > ") + note, QString()}});
    });
    if (!m_keepTimer) {
        m_keepTimer = new QTimer(this);
        m_keepTimer->setInterval(int(QueueKeeper::kEveryMs) / 4);
        connect(m_keepTimer, &QTimer::timeout, this, [this] {
            if (m_keeper)
                m_keeper->tick();
            if (!m_keeper || !m_keeper->pending())
                m_keepTimer->stop();
        });
    }
}

SavedQueue TransferService::snapshot() const
{
    // Kept for the program's end: what was kept then, less what the ending
    // connections put in place since (keepPlacedOut).
    if (m_keptForEnd)
        return m_kept;
    SavedQueue q = m_server;
    // In motion first: they were the first in the queue. Then the files
    // that arrived whole but wait in a commit group for their names: a kill
    // before the rename must not lose them. A file under its name is no
    // longer held, so it is not fetched again.
    q.files = m_queue.unfinished();
    // The folders the run started in, widened where a batch from elsewhere
    // joined it: the check at resume keeps only what lies inside them.
    for (const QueuedFile& f : q.files) {
        for (auto [folder, path] : {std::pair{&q.localFolder, &f.local}, std::pair{&q.remoteFolder, &f.remote}}) {
            const QString base = folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/');
            if (!path->startsWith(base))
                *folder = queuefile::commonFolder(*folder, queuefile::folderOf(*path));
        }
    }
    for (QueuedFile& f : q.files) {
        f.fresh = false;  // what the session left may hold part of it
        f.approved = false;
    }
    return q;
}

void TransferService::queueChanged()
{
    if (!m_keeper || m_ending || m_keptForEnd)
        return;
    m_keeper->changed();
    if (m_keeper->pending() && m_keepTimer && !m_keepTimer->isActive())
        m_keepTimer->start();
}

int TransferService::offerSaved()
{
    if (!m_keeper || m_ending)
        return 0;
    const ConnectionState& s = m_session;
    const std::optional<SavedQueue> saved = queuefile::read(m_keeper->path());
    if (!saved) {
        // A damaged file is no use to anyone.
        if (QFile::exists(m_keeper->path()))
            m_keeper->forget();
        return 0;
    }
    if (saved->files.empty() || !saved->sameServer(s.ServerName, s.ServerPort, s.UserName, s.Service))
        return 0;
    // Anyone who can write the file could name any path in it: what lies
    // outside the run's folders, or through a link, is not offered.
    SavedQueue q = *saved;
    const QStringList dropped = queuefile::check(q);
    if (!dropped.isEmpty()) {
        LogLines lines;
        for (const QString& line : dropped)
            lines.emplace_back(line, QString());
        emit logged(lines);
    }
    if (q.files.empty()) {
        m_keeper->forget();
        return 0;
    }
    // Shown with where the files go and which they are; No unless the user
    // says otherwise.
    const Dialogs::Answer a = Dialogs::instance().question(queuefile::question(q), Dialogs::Icon::Question, QString(),
                                                           Dialogs::Answer::No);
    if (a != Dialogs::Answer::Yes) {
        m_keeper->forget();
        return 0;
    }
    const bool starts = !busy();
    const int n = int(q.files.size());
    add(std::move(q.files));
    if (starts) {
        m_server.localFolder = q.localFolder;
        m_server.remoteFolder = q.remoteFolder;
    }
    return n;
}

// The worker uses this object (its queue, flags and message path) for as
// long as its thread runs, so the thread ends before anything here is freed.
// An ending worker's waits are all short (its engine's limits drop to
// kEndingWaitMs, its walk stops between listings, its questions return at
// once), so this wait ends soon after shutdown() has asked.
TransferService::~TransferService()
{
    shutdown(2000);
    const bool waited = !m_threads.empty();
    for (std::unique_ptr<QThread>& t : m_threads)
        t->wait();
    m_threads.clear();
    if (waited)
        keepPlacedOut();
}

void TransferService::add(std::vector<QueuedFile> files)
{
    if (files.empty() || m_ending)
        return;
    const bool start = m_queue.add(files);  // gives each its id
    if (start) {
        m_run = files;
        if (!m_failures.empty()) {
            m_failures.clear();
            emit failuresReported(m_failures);
        }
        emit filesQueued(m_run, true, m_queue.waiting());
        startRun(m_queue.runTotal());
    } else {
        m_run.insert(m_run.end(), files.begin(), files.end());
        emit filesQueued(files, false, m_queue.waiting());
    }
    queueChanged();
}

void TransferService::startRun(std::int64_t total)
{
    m_cancel = false;
    m_verified = {};
    m_quiet = false;
    ++m_runsOpen;
    {
        const ConnectionState& s = m_session;
        m_server.host = s.ServerName;
        m_server.port = s.ServerPort;
        m_server.user = s.UserName;
        m_server.service = s.Service;
    }
    // The folders the run is started in: those of its first file or folder.
    m_server.localFolder = m_run.empty() ? QString() : queuefile::folderOf(m_run.front().local);
    m_server.remoteFolder = m_run.empty() ? QString() : queuefile::folderOf(m_run.front().remote);
    const int n = m_settings.transfersAtOnce;
    while (int(m_workers.size()) < n) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("transfers %1").arg(m_workers.size() + 1));
        auto* w = new TransferWorker(m_queue, *this, int(m_workers.size()));
        w->moveToThread(thread.get());
        thread->start();
        m_threads.push_back(std::move(thread));
        m_workers.push_back(w);
    }
    TransferWorker::Start start;
    start.details = m_session;
    start.details.hOpen = 0;
    start.details.hConnection = 0;
    // What the window's thread gives its new connections, its wait hook
    // aside: a transfer thread waits with a hook of its own.
    start.settings = inet::defaultSettings();
    start.settings.waitHook = {};
    start.settings.timeouts.greetingMs = m_settings.greetingMs;
    start.idleMs = m_settings.idleMs;
    start.keepTimes = m_settings.keepTimes;
    start.walkLimits = m_settings.walkLimits;
    start.downloadLimit = &m_downloadLimit;
    start.uploadLimit = &m_uploadLimit;
    start.verify = m_settings.verify;
    start.verifyByCommand = m_settings.verifyByCommand;
    start.run = m_queue.run();
    start.share = std::make_shared<transfer::RunShare>(n);
    m_parts[start.run] = RunParts{n, true, 0, 0, start.share};
    m_connections = n;
    m_runStarted = Clock::instance().tickCount();
    m_runSpeed.clear();
    m_slotFigures.clear();
    m_slotFiles.clear();
    m_lastSlot = 0;
    for (int i = 0; i < n; ++i) {
        TransferWorker::Start mine = start;
        mine.total = i == 0 ? total : 0;  // the sums of the connections' figures are the run's
        TransferWorker* w = m_workers[std::size_t(i)];
        QMetaObject::invokeMethod(w, [w, mine] { w->run(mine); }, Qt::QueuedConnection);
    }
}

void TransferService::keepForEnd()
{
    if (!m_keeper || m_ending || m_keptForEnd)
        return;
    showReported();
    if (m_queue.running() || m_runsOpen > 0) {
        m_queue.takePlaced();  // from now on, what is put in place is noted
        m_kept = snapshot();
        m_keptForEnd = true;
        m_keeper->changed();
        m_keeper->flush();
    }
    m_keptForEnd = true;
}

void TransferService::keepPlacedOut()
{
    if (!m_keeper || !m_keptForEnd)
        return;
    const std::set<QString> placed = m_queue.takePlaced();
    const auto before = m_kept.files.size();
    std::erase_if(m_kept.files, [&](const QueuedFile& f) { return !f.upload && !f.folder && placed.count(f.local); });
    if (m_kept.files.size() == before)
        return;
    m_keeper->changed();
    m_keeper->flush();
}

void TransferService::cancel(bool quiet, bool keepQueue)
{
    if (!m_queue.running() && m_runsOpen == 0)
        return;
    if (keepQueue)
        keepForEnd();
    if (quiet)
        m_quiet = true;
    m_cancel = true;
    m_queue.clear();
    emit waitingCleared();
}

bool TransferService::removeWaiting(std::uint64_t id)
{
    const bool removed = m_queue.remove(id);
    if (removed)
        m_run.erase(std::remove_if(m_run.begin(), m_run.end(), [id](const QueuedFile& f) { return f.id == id; }),
                    m_run.end());
    if (removed)
        queueChanged();
    return removed;
}

QueuedFile TransferService::latestStarted() const
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    return m_reported.started.empty() ? m_current : m_reported.started.back().file;
}

bool TransferService::holdsLocal(const QString& path) const
{
    for (const auto& [local, remote] : m_queue.inHand())
        if (local == path)
            return true;
    if (const QueuedFile current = latestStarted(); current.id != 0 && current.local == path)
        return true;
    const std::vector<QueuedFile> w = m_queue.waiting();
    return std::any_of(w.begin(), w.end(), [&](const QueuedFile& f) { return holds(f.local, f.folder, path); });
}

bool TransferService::holdsRemote(const QString& path) const
{
    for (const auto& [local, remote] : m_queue.inHand())
        if (remote == path)
            return true;
    if (const QueuedFile current = latestStarted(); current.id != 0 && current.remote == path)
        return true;
    const std::vector<QueuedFile> w = m_queue.waiting();
    return std::any_of(w.begin(), w.end(), [&](const QueuedFile& f) { return holds(f.remote, f.folder, path); });
}

void TransferService::restart()
{
    if (busy() || m_run.empty())
        return;
    std::vector<QueuedFile> files = m_run;
    // What the stopped run made may hold part of a file now.
    for (QueuedFile& f : files)
        f.fresh = false;
    add(std::move(files));
}

bool TransferService::retryFailed()
{
    if (m_failures.empty() || m_ending)
        return false;
    std::vector<QueuedFile> files;
    for (const Failure& f : m_failures) {
        files.push_back(f.file);
        // What the failed attempt left (a .part) is continued, never taken
        // for a file with nothing of it on the disk.
        files.back().fresh = false;
    }
    m_failures.clear();
    emit failuresReported(m_failures);
    add(std::move(files));
    return true;
}

void TransferService::fromWorkerFileFailed(const QueuedFile& file, const QString& reason)
{
    QMetaObject::invokeMethod(this, [this, file, reason] {
        m_failures.push_back({file, reason});
        emit failuresReported(m_failures);
    }, Qt::QueuedConnection);
}

void TransferService::fromWorkerVerified(const QueuedFile&, hashing::Algo algo, const QString& why)
{
    QMetaObject::invokeMethod(this, [this, algo, why] { m_verified.add(algo, why); }, Qt::QueuedConnection);
}

void TransferService::endSession()
{
    cancel(true);
    for (TransferWorker* w : m_workers)
        QMetaObject::invokeMethod(w, [w] { w->closeConnection(); }, Qt::QueuedConnection);
}

void TransferService::shutdown(int ms)
{
    // What waits or moves now is kept before the queue is dropped.
    keepForEnd();
    if (m_ending.exchange(true))
        return;
    m_quiet = true;
    m_cancel = true;
    m_queue.clear();
    for (auto& [ask, answer] : m_asks)
        answer->done.release();
    m_asks.clear();
    if (m_threads.empty())
        return;
    // Each worker closes its connection and goes on its own thread, where
    // its engine and sockets live.
    for (TransferWorker* w : m_workers)
        QMetaObject::invokeMethod(w, [w] {
            w->closeConnection();
            delete w;
            QThread::currentThread()->quit();
        }, Qt::QueuedConnection);
    m_workers.clear();
    // Not ended yet: the destructor waits for the rest, and the window
    // closes meanwhile.
    QDeadlineTimer until(ms);
    bool all = true;
    for (std::unique_ptr<QThread>& t : m_threads)
        all = t->wait(until) && all;
    if (all) {
        m_threads.clear();
        keepPlacedOut();
    }
}

// ---------------------------------------------------------------------------
// From the worker thread

void TransferService::reportLater()
{
    if (m_showPosted)
        return;
    m_showPosted = true;
    QMetaObject::invokeMethod(this, [this] { QTimer::singleShot(kShowEveryMs, this, [this] { showReported(); }); },
                              Qt::QueuedConnection);
}

void TransferService::showReported()
{
    Reported r;
    {
        std::lock_guard<std::mutex> lock(m_reportedMutex);
        std::swap(r, m_reported);
        m_showPosted = false;
    }
    // The log keeps the worker's order; only the last started file and the
    // latest figures are still worth showing.
    // One write for all of them: a folder of small files brings hundreds.
    if (!r.lines.empty())
        emit logged(r.lines);
    // Files that started and ended meanwhile only leave the Waiting list.
    for (std::size_t i = 0; i < r.started.size(); ++i) {
        const Reported::Started& st = r.started[i];
        m_current = st.file;
        m_slotFiles[st.slot] = st.file;
        m_lastSlot = st.slot;
        if (i + 1 < r.started.size())
            emit fileSkippedOver(st.file.id);
        else
            emit fileStarted(st.file, st.number);
    }
    if (!r.started.empty())
        queueChanged();
    if (r.figures.empty())
        return;
    for (auto& [slot, f] : r.figures)
        m_slotFigures[slot] = f;
    std::vector<TransferFigures> parts;
    std::vector<Moving> moving;
    for (const auto& [slot, f] : m_slotFigures) {
        parts.push_back(f);
        const auto file = m_slotFiles.find(slot);
        if (file != m_slotFiles.end())
            moving.push_back({slot, file->second, f});
    }
    if (m_connections <= 1) {
        emit figuresReported(m_slotFigures.begin()->second);
    } else {
        const auto current = m_slotFigures.find(m_lastSlot);
        emit figuresReported(TransferFigures::combined(
            parts, current != m_slotFigures.end() ? current->second : TransferFigures(),
            Clock::instance().tickCount() - m_runStarted, &m_runSpeed));
    }
    emit movingReported(moving);
}

void TransferService::fromWorkerLog(const QString& line, const QString& untimed)
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    m_reported.lines.emplace_back(line, untimed);
    reportLater();
}

void TransferService::fromWorkerFileStarted(const QueuedFile& file, int number, int slot)
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    m_reported.started.push_back({file, number, slot});
    reportLater();
}

void TransferService::fromWorkerFigures(const TransferFigures& figures, int slot)
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    m_reported.figures[slot] = figures;
    reportLater();
}

void TransferService::fromWorkerExpanded(std::uint64_t folderId, const std::vector<QueuedFile>& files)
{
    QMetaObject::invokeMethod(this, [this, folderId, files] {
        showReported();  // what came before, first
        const auto at = std::find_if(m_run.begin(), m_run.end(), [folderId](const QueuedFile& f) { return f.id == folderId; });
        if (at != m_run.end()) {
            const auto i = m_run.erase(at);
            m_run.insert(i, files.begin(), files.end());
        }
        emit folderExpanded(files, m_queue.waiting());
        queueChanged();
    }, Qt::QueuedConnection);
}

void TransferService::fromWorkerRunEnded(std::uint64_t run, bool completed, int failed, int count)
{
    QMetaObject::invokeMethod(this, [this, run, completed, failed, count] { partEnded(run, completed, failed, count); },
                              Qt::QueuedConnection);
}

// The run ends once each of its connections has ended its part.
void TransferService::partEnded(std::uint64_t run, bool completed, int failed, int count)
{
    const auto it = m_parts.find(run);
    if (it == m_parts.end())
        return;
    RunParts& p = it->second;
    p.completed = p.completed && completed;
    p.failed += failed;
    p.count += count;
    if (--p.pending > 0)
        return;
    const RunParts whole = p;
    m_parts.erase(it);
    m_endNote.clear();
    if (const std::vector<int> other = whole.share ? whole.share->otherHostKeys() : std::vector<int>{}; !other.empty()) {
        QStringList numbers;
        for (int n : other)
            numbers << QString::number(n);
        m_endNote = other.size() == 1
                        ? QStringLiteral("Transfer connection %1 met another host key than the one you accepted; it "
                                         "was closed.").arg(numbers.front())
                        : QStringLiteral("Transfer connections %1 met another host key than the one you accepted; "
                                         "they were closed.").arg(numbers.join(QStringLiteral(", ")));
    }
    endRun(whole.completed, whole.failed, whole.count);
}

void TransferService::fromWorkerSay(const QString& text, int icon, const QString& title)
{
    fromWorkerAsk([text, icon, title] {
        Dialogs::instance().message(text, Dialogs::Icon(icon), title);
        return 0;
    }, 0);
}

int TransferService::fromWorkerAsk(const std::function<int()>& ask, int ending)
{
    if (m_ending)
        return ending;
    auto answer = std::make_shared<AskAnswer>();
    answer->value = ending;
    QMetaObject::invokeMethod(this, [this, ask, answer] {
        if (m_ending) {
            answer->done.release();
            return;
        }
        m_asks.emplace_back(ask, answer);
        nextAsk();
    }, Qt::QueuedConnection);
    while (!answer->done.tryAcquire(1, 50))
        if (m_ending)
            return ending;
    return answer->value;
}

// One question at a time, in the order the connections asked.
void TransferService::nextAsk()
{
    if (m_ending || m_asks.empty())
        return;
    if (mainThreadWaiting() || m_showing) {
        if (!m_askRetry) {
            m_askRetry = true;
            QTimer::singleShot(50, this, [this] {
                m_askRetry = false;
                nextAsk();
            });
        }
        return;
    }
    auto [ask, answer] = std::move(m_asks.front());
    m_asks.pop_front();
    showReported();  // the log tells what led to the box
    m_showing = true;
    const int a = ask();
    m_showing = false;
    if (m_ending)
        return;  // shutdown() has let every waiting worker go
    answer->value = a;
    answer->done.release();
    if (!m_asks.empty())
        QTimer::singleShot(0, this, [this] { nextAsk(); });
}

OverwriteQuestion::Choice TransferService::fromWorkerAskOverwrite(const OverwriteView& view)
{
    // The answer and the check box travel as one number: answer * 2 + rest.
    const int cancel = int(OverwriteQuestion::Answer::Cancel) * 2;
    const int n = fromWorkerAsk(
        [view] {
            const OverwriteQuestion::Choice c = OverwriteQuestion::instance().ask(view);
            return int(c.answer) * 2 + (c.applyToRest ? 1 : 0);
        },
        cancel);
    return {OverwriteQuestion::Answer(n / 2), (n % 2) != 0};
}

void TransferService::fromWorkerGiveBack(const inet::ConnectionLoan& loan)
{
    ++m_restoringPosted;
    QMetaObject::invokeMethod(this, [this, loan] { restore(loan); }, Qt::QueuedConnection);
}

// Not from inside a wait of the window's own engine, where it would be
// refused: then a little later.
void TransferService::restore(const inet::ConnectionLoan& loan)
{
    if (mainThreadWaiting()) {
        QTimer::singleShot(20, this, [this, loan] { restore(loan); });
        return;
    }
    inet::restoreConnection(loan);
    --m_restoringPosted;
}

void TransferService::endRun(bool completed, int failed, int count)
{
    // The window's connection is back before the run's end uses it.
    if (!m_ending && (mainThreadWaiting() || m_showing || m_restoringPosted > 0)) {
        QTimer::singleShot(50, this, [this, completed, failed, count] { endRun(completed, failed, count); });
        return;
    }
    showReported();
    m_current = {};
    m_slotFiles.clear();
    // The queue emptied (done, cancelled, stopped): nothing to resume.
    if (m_keeper && !m_ending && !m_keptForEnd && !m_queue.running())
        m_keeper->forget();
    emit movingReported({});
    const bool downloads = std::any_of(m_run.begin(), m_run.end(), [](const QueuedFile& f) { return !f.upload; });
    const bool uploads = std::any_of(m_run.begin(), m_run.end(), [](const QueuedFile& f) { return f.upload; });
    if (completed) {
        // The last box says whether every file arrived.
        if (!m_quiet && !m_ending) {
            m_showing = true;
            // A connection that met another host key is said on a line of its own.
            const transfer::RunEndBox box = transfer::runEndBox(failed, count, {m_endNote},
                                                                 transfer::verifiedText(m_verified));
            const bool warn = box.warning || !m_endNote.isEmpty();
            Dialogs::instance().message(box.text, warn ? Dialogs::Icon::Warning : Dialogs::Icon::Information);
            m_showing = false;
        }
        m_endNote.clear();
        // A run that started meanwhile keeps its window; so do failed
        // files, to be tried again.
        if (!m_queue.running())
            emit runStopped(m_failures.empty());
    } else if (!m_queue.running()) {
        emit runStopped(false);
    }
    if (!m_ending)
        emit runEnded(downloads, uploads);
    --m_runsOpen;
}
