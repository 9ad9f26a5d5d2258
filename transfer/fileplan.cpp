#include "transfer/fileplan.h"

#include <QFileInfo>
#include <algorithm>

namespace transfer {

bool asksExactTime(const TimeQuestion& q)
{
    // The exact time keeps a .part from being continued with another file's
    // bytes. A small file of a walked folder with nothing of it here yet is
    // fetched whole again rather than continued: a folder of many small
    // files would spend a good part of its time asking.
    const bool worth = !q.inWalkedFolder || q.listedSize >= kResumeWorth || q.somethingHere;
    return q.binary && q.serverRestarts && worth;
}

DownloadPlan planDownload(const OverwriteDecision& answer, const QString& local, std::int64_t listedSize)
{
    using Action = OverwriteDecision::Action;
    DownloadPlan p;
    p.target = local;
    switch (answer.action) {
    case Action::CancelBatch:
        p.step = DownloadPlan::Step::CancelBatch;
        return p;
    case Action::Skip:
        p.step = DownloadPlan::Step::Skip;
        return p;
    case Action::TransferAs:
        p.target = QFileInfo(local).absolutePath() + QLatin1Char('/') + answer.newName;
        p.renamed = true;
        break;
    case Action::Resume:
        p.offset = answer.offset;
        break;
    case Action::Transfer:
        break;
    }
    // A .part as long as the listed file is the whole file already.
    if (p.offset > 0 && p.offset == std::uint64_t(std::max<std::int64_t>(0, listedSize)))
        p.step = DownloadPlan::Step::PutInPlace;
    return p;
}

UploadPlan planUpload(const OverwriteDecision& answer, const QString& remote, bool serverRestarts)
{
    using Action = OverwriteDecision::Action;
    UploadPlan p;
    p.remote = remote;
    switch (answer.action) {
    case Action::CancelBatch:
        p.step = UploadPlan::Step::CancelBatch;
        break;
    case Action::Skip:
        p.step = UploadPlan::Step::Skip;
        break;
    case Action::TransferAs:
        p.remote = remote.left(remote.lastIndexOf(QLatin1Char('/')) + 1) + answer.newName;
        p.renamed = true;
        break;
    case Action::Resume:
        p.resume = true;
        p.offset = answer.offset;
        p.append = !serverRestarts;
        break;
    case Action::Transfer:
        break;
    }
    return p;
}

AfterOpenFailure afterOpenFailure(const OpenFailure& f)
{
    if (f.cancelled)
        return AfterOpenFailure::Cancel;
    if (f.noConnection)
        return AfterOpenFailure::Stop;
    if (f.connectionGone)
        return AfterOpenFailure::ConnectionGone;
    // A live server that would not continue there gives the file from its start.
    if (f.resuming && !f.connectionLost)
        return AfterOpenFailure::StartAgain;
    // The connection was mended, but the open may have reached the old one;
    // or the server would not give one file of a folder (refused, gone, not
    // a file): the file fails and the batch goes on. A batch of chosen
    // files stops at a refusal.
    if (f.connectionLost || f.inWalkedFolder)
        return AfterOpenFailure::FileFails;
    return AfterOpenFailure::BatchStops;
}

}  // namespace transfer
