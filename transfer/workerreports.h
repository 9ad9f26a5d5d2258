#pragma once
// What the transfer thread tells the side that owns the queue, and the
// flags it reads there: the worker knows only this, never who shows it.
// Every call is made on the transfer thread; an implementation hands the
// data to its own thread (TransferService does, as queued events).

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "connection/hashing.h"
#include "connection/lending.h"
#include "platform/overwritequestion.h"
#include "transfer/figures.h"
#include "transfer/queue.h"

class WorkerReports {
public:
    virtual ~WorkerReports() = default;

    // A log line, and the untimed line after it (null: none).
    virtual void fromWorkerLog(const QString& line, const QString& untimed) = 0;
    // `slot`: the run's transfer connection that reports, from 0.
    virtual void fromWorkerFileStarted(const QueuedFile& file, int number, int slot) = 0;
    virtual void fromWorkerFigures(const TransferFigures& figures, int slot) = 0;
    // A walked folder's files took its place in the queue.
    virtual void fromWorkerExpanded(std::uint64_t folderId, const std::vector<QueuedFile>& files) = 0;
    // One connection's part of run `run` ended; the run ends with the last.
    virtual void fromWorkerRunEnded(std::uint64_t run, bool completed, int failed, int count) = 0;
    // Shows a message and returns once the user has answered it (or at
    // once, with nothing shown, while the program ends).
    virtual void fromWorkerSay(const QString& text, int icon, const QString& title) = 0;
    // Runs `ask` on the owner's thread once it is free for it, and returns
    // its answer; `ending` when the program ends first.
    virtual int fromWorkerAsk(const std::function<int()>& ask, int ending) = 0;
    // The question before a file is replaced; Cancel while the program ends.
    virtual OverwriteQuestion::Choice fromWorkerAskOverwrite(const OverwriteView& view) = 0;
    // The window's connection comes back from the transfer thread.
    virtual void fromWorkerGiveBack(const inet::ConnectionLoan& loan) = 0;
    // The main connection of the session the run belongs to, to borrow;
    // asked on the window's thread (inside fromWorkerAsk) only.
    virtual HINTERNET mainConnection() const = 0;
    // A file of the run failed, and why (the server's or the system's
    // reason, or the message shown); it may be tried again.
    virtual void fromWorkerFileFailed(const QueuedFile& file, const QString& reason) = 0;
    // A file that arrived was checked against the server's checksum: by
    // `algo`, or (None) not, for the reason `why`. Only files whose checksum
    // matched or could not be had are told; a mismatch fails the file.
    virtual void fromWorkerVerified(const QueuedFile& /*file*/, hashing::Algo /*algo*/, const QString& /*why*/) {}

    virtual bool cancelAsked() const = 0;
    // Cancelled without the "Opertion Canceled." box.
    virtual bool quiet() const = 0;
    // The program ends.
    virtual bool ending() const = 0;
};
