#pragma once
// What the transfer worker does with one file, decided from what is known
// of it here and there, before and while it moves: plain functions with no
// connection, disk or window, so every case is a row in a table
// (tests/core/test_fileplan.cpp). The worker gathers the facts (the
// listing, the disk, the server's answers, the overwrite decision of
// transfer/overwrite.h) and carries the plan out.

#include <QString>
#include <cstdint>

#include "transfer/overwrite.h"

namespace transfer {

// Files of a walked folder smaller than this are not continued from a .part
// unless something of them is here already: starting again costs less than
// asking their exact time.
inline constexpr std::int64_t kResumeWorth = 1024 * 1024;

// Whether a download asks the server for the file's exact time (MDTM)
// before it decides: only where the download could continue from a .part
// (binary, a server that restarts) and where that is worth the round trip.
struct TimeQuestion {
    bool binary = true;
    bool serverRestarts = false;
    bool inWalkedFolder = false;   // a file of a walked folder, not one chosen by hand
    std::int64_t listedSize = 0;
    bool somethingHere = false;    // the target, a link at it, or its .part exists
};
bool asksExactTime(const TimeQuestion& q);

struct DownloadPlan {
    enum class Step {
        Fetch,        // from the server, into the target's .part from `offset`
        PutInPlace,   // the .part is whole already (the unchanged remote file's): committed as it is
        Skip,
        CancelBatch,
    };
    Step step = Step::Fetch;
    QString target;          // the queued local path, or the free name the user chose beside it
    bool renamed = false;    // `target` is that chosen name
    std::uint64_t offset = 0;  // bytes of the .part kept and continued from

    bool operator==(const DownloadPlan&) const = default;
};
// `answer`: the overwrite decision (the default Transfer where none was
// asked); `local`: the queued absolute target; `listedSize`: the remote
// file's size as listed (negative: unknown).
DownloadPlan planDownload(const OverwriteDecision& answer, const QString& local, std::int64_t listedSize);

struct UploadPlan {
    enum class Step { Send, Skip, CancelBatch };
    Step step = Step::Send;
    QString remote;            // the queued remote path, or the free name chosen beside it
    bool renamed = false;
    bool resume = false;       // continued where the server's copy ends (it may be empty)
    std::uint64_t offset = 0;  // that copy's length
    bool append = false;       // continued by APPE: the server cannot restart a STOR

    bool operator==(const UploadPlan&) const = default;
};
UploadPlan planUpload(const OverwriteDecision& answer, const QString& remote, bool serverRestarts);

// A remote file that would not open: what the file and the batch do next.
struct OpenFailure {
    bool cancelled = false;        // Cancel, or the program's end
    bool noConnection = false;     // openRemote() could not make the connection
    bool connectionGone = false;   // lost, and could not be made again
    bool connectionLost = false;   // lost on the way and mended: the old one may have had the request
    bool inWalkedFolder = false;
    bool resuming = false;         // a download asked to continue from its .part (REST)
};
enum class AfterOpenFailure {
    Cancel,          // the Cancel's end of the batch
    Stop,            // the batch stops, already said
    ConnectionGone,  // said once, and the batch stops
    StartAgain,      // a download's resume refused: the whole file, from its start
    FileFails,       // this file fails and the batch goes on (a box for a file chosen by hand)
    BatchStops,      // the server's refusal ends a batch of chosen files
};
AfterOpenFailure afterOpenFailure(const OpenFailure& f);

}  // namespace transfer
