#include "transfer/transferservice.h"

#include <QThread>
#include <QTimer>
#include <algorithm>

#include "connection/state.h"
#include "platform/dialogs.h"
#include "transfer/worker.h"

namespace {

int g_idleMs = 60000;
bool g_keepTimes = true;
int g_greetingMs = 10000;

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

void TransferService::setIdleMs(int ms) { g_idleMs = ms; }
int TransferService::idleMs() { return g_idleMs; }
void TransferService::setKeepTimes(bool on) { g_keepTimes = on; }
bool TransferService::keepTimes() { return g_keepTimes; }
void TransferService::setGreetingMs(int ms) { g_greetingMs = ms; }
int TransferService::greetingMs() { return g_greetingMs; }

TransferService::TransferService(QObject* parent) : QObject(parent) {}

// The worker uses this object (its queue, flags and message path) for as
// long as its thread runs, so the thread ends before anything here is freed.
// An ending worker's waits are all short (its engine's limits drop to
// kEndingWaitMs, its walk stops between listings, its questions return at
// once), so this wait ends soon after shutdown() has asked.
TransferService::~TransferService()
{
    shutdown(2000);
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

void TransferService::add(std::vector<QueuedFile> files)
{
    if (files.empty() || m_ending)
        return;
    const bool start = m_queue.add(files);  // gives each its id
    if (start) {
        m_run = files;
        emit filesQueued(m_run, true, m_queue.waiting());
        startRun(m_queue.runTotal());
    } else {
        m_run.insert(m_run.end(), files.begin(), files.end());
        emit filesQueued(files, false, m_queue.waiting());
    }
}

void TransferService::startRun(std::int64_t total)
{
    m_cancel = false;
    m_quiet = false;
    ++m_runsOpen;
    if (!m_thread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("transfers"));
        m_worker = new TransferWorker(m_queue, *this);
        m_worker->moveToThread(m_thread.get());
        m_thread->start();
    }
    TransferWorker::Start start;
    start.details = cs();
    start.details.hOpen = 0;
    start.details.hConnection = 0;
    start.settings = inet::settings();
    start.settings.timeouts.greetingMs = g_greetingMs;
    start.total = total;
    start.idleMs = g_idleMs;
    start.keepTimes = g_keepTimes;
    TransferWorker* w = m_worker;
    QMetaObject::invokeMethod(w, [w, start] { w->run(start); }, Qt::QueuedConnection);
}

void TransferService::cancel(bool quiet)
{
    if (!m_queue.running() && m_runsOpen == 0)
        return;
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
    return removed;
}

QueuedFile TransferService::latestStarted() const
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    return m_reported.started.empty() ? m_current : m_reported.started.back().first;
}

bool TransferService::holdsLocal(const QString& path) const
{
    if (const QueuedFile current = latestStarted(); current.id != 0 && current.local == path)
        return true;
    const std::vector<QueuedFile> w = m_queue.waiting();
    return std::any_of(w.begin(), w.end(), [&](const QueuedFile& f) { return holds(f.local, f.folder, path); });
}

bool TransferService::holdsRemote(const QString& path) const
{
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

void TransferService::endSession()
{
    cancel(true);
    if (m_worker) {
        TransferWorker* w = m_worker;
        QMetaObject::invokeMethod(w, [w] { w->closeConnection(); }, Qt::QueuedConnection);
    }
}

void TransferService::shutdown(int ms)
{
    if (m_ending.exchange(true))
        return;
    m_quiet = true;
    m_cancel = true;
    m_queue.clear();
    m_answered.release();
    if (!m_thread)
        return;
    // The worker closes its connection and goes on its own thread, where its
    // engine and sockets live.
    TransferWorker* w = m_worker;
    QMetaObject::invokeMethod(w, [w] {
        w->closeConnection();
        delete w;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    m_worker = nullptr;
    // Not ended yet: the destructor waits for the rest, and the window
    // closes meanwhile.
    if (m_thread->wait(ms))
        m_thread.reset();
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
        const auto& [file, number] = r.started[i];
        m_current = file;
        if (i + 1 < r.started.size())
            emit fileSkippedOver(file.id);
        else
            emit fileStarted(file, number);
    }
    if (r.figures)
        emit figuresReported(*r.figures);
}

void TransferService::fromWorkerLog(const QString& line, const QString& untimed)
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    m_reported.lines.emplace_back(line, untimed);
    reportLater();
}

void TransferService::fromWorkerFileStarted(const QueuedFile& file, int number)
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    m_reported.started.emplace_back(file, number);
    reportLater();
}

void TransferService::fromWorkerFigures(const TransferFigures& figures)
{
    std::lock_guard<std::mutex> lock(m_reportedMutex);
    m_reported.figures = figures;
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
    }, Qt::QueuedConnection);
}

void TransferService::fromWorkerRunEnded(bool completed, int failed, int count)
{
    QMetaObject::invokeMethod(this, [this, completed, failed, count] { endRun(completed, failed, count); },
                              Qt::QueuedConnection);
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
    int answer = ending;
    QMetaObject::invokeMethod(this, [this, ask, &answer] { runAsk(ask, &answer); }, Qt::QueuedConnection);
    // `answer` lives until the semaphore is released: runAsk writes it
    // first, and never after the program has begun to end.
    while (!m_answered.tryAcquire(1, 50))
        if (m_ending)
            return ending;
    return answer;
}

void TransferService::runAsk(const std::function<int()>& ask, int* answer)
{
    if (m_ending)
        return;
    if (mainThreadWaiting() || m_showing) {
        QTimer::singleShot(50, this, [this, ask, answer] { runAsk(ask, answer); });
        return;
    }
    showReported();  // the log tells what led to the box
    m_showing = true;
    const int a = ask();
    m_showing = false;
    if (m_ending)
        return;  // the worker has stopped waiting: `answer` may be gone
    *answer = a;
    m_answered.release();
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
    const bool downloads = std::any_of(m_run.begin(), m_run.end(), [](const QueuedFile& f) { return !f.upload; });
    const bool uploads = std::any_of(m_run.begin(), m_run.end(), [](const QueuedFile& f) { return f.upload; });
    if (completed) {
        // The last box says whether every file arrived.
        if (!m_quiet && !m_ending) {
            m_showing = true;
            if (failed == 0)
                Dialogs::instance().message(QStringLiteral("Data transfer completed."), Dialogs::Icon::Information);
            else
                Dialogs::instance().message(QStringLiteral("Data transfer completed. %1 of %2 files failed; see the log.")
                                                .arg(failed)
                                                .arg(count),
                                            Dialogs::Icon::Warning);
            m_showing = false;
        }
        // A run that started meanwhile keeps its window.
        if (!m_queue.running())
            emit runStopped(true);
    } else if (!m_queue.running()) {
        emit runStopped(false);
    }
    if (!m_ending)
        emit runEnded(downloads, uploads);
    --m_runsOpen;
}
