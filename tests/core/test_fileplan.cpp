// What the transfer worker does with one file, from what is known of it
// here and there: tables of cases, no connection and no disk.
#include <gtest/gtest.h>

#include "transfer/fileplan.h"

namespace {

using transfer::OverwriteDecision;
using Action = OverwriteDecision::Action;

// Names a step for failure messages. Whatever is not one of the three steps tested here prints as
// "CancelBatch", so a new step needs a branch of its own to be told apart.
const char* stepName(transfer::DownloadPlan::Step s)
{
    using S = transfer::DownloadPlan::Step;
    return s == S::Fetch ? "Fetch" : s == S::PutInPlace ? "PutInPlace" : s == S::Skip ? "Skip" : "CancelBatch";
}

// One plan on one line, for example "Fetch /home/me/in/a (1).bin (renamed) from 0", so that a
// failing row shows the wanted and the planned step, path and offset side by side.
std::string describe(const transfer::DownloadPlan& p)
{
    return std::string(stepName(p.step)) + " " + p.target.toStdString() + (p.renamed ? " (renamed)" : "") + " from " +
           std::to_string(p.offset);
}

TEST(FilePlan, ADownloadFollowsTheAnswerAndPutsAWholePartInPlace)
{
    using S = transfer::DownloadPlan::Step;
    const QString local = QStringLiteral("/home/me/in/a.bin");
    // `listed` is the file's size, -1 where it is unknown. The answer's second value is how much
    // is here already: 400 of 1000 is fetched from 400, 1000 of 1000 leaves nothing to fetch and
    // is put in place, and 10 of an unknown size cannot be called whole, so it is fetched from 10.
    // A rename swaps the last part of the path and keeps the folder.
    const struct {
        const char* what;
        OverwriteDecision answer;
        std::int64_t listed;
        transfer::DownloadPlan want;
    } rows[] = {
        {"nothing asked: the whole file", {}, 1000, {S::Fetch, local, false, 0}},
        {"overwrite", {Action::Transfer}, 1000, {S::Fetch, local, false, 0}},
        {"continue the .part", {Action::Resume, 400}, 1000, {S::Fetch, local, false, 400}},
        {"a .part as long as the file is whole", {Action::Resume, 1000}, 1000, {S::PutInPlace, local, false, 1000}},
        {"a .part past an unknown size is continued", {Action::Resume, 10}, -1, {S::Fetch, local, false, 10}},
        {"rename: a free name beside the target", {Action::TransferAs, 0, QStringLiteral("a (1).bin")}, 1000,
         {S::Fetch, QStringLiteral("/home/me/in/a (1).bin"), true, 0}},
        {"skip", {Action::Skip}, 1000, {S::Skip, local, false, 0}},
        {"cancel", {Action::CancelBatch}, 1000, {S::CancelBatch, local, false, 0}},
        // An empty file: nothing of it to keep, fetched (and made) again.
        {"an empty file", {}, 0, {S::Fetch, local, false, 0}},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& r : rows) {
        const transfer::DownloadPlan got = transfer::planDownload(r.answer, local, r.listed);
        EXPECT_EQ(got, r.want) << r.what << ": got " << describe(got) << ", want " << describe(r.want);
    }
}

TEST(FilePlan, AnUploadContinuesByRestartOrAppend)
{
    using S = transfer::UploadPlan::Step;
    const QString remote = QStringLiteral("/pub/up/a.bin");
    // In `want` the fourth value is true in the resume rows alone, and the last only where a
    // resume meets a server that does not restart. The flag, not the offset, tells a continued
    // upload from a fresh one: "resume onto an empty copy" and "nothing asked" both start at 0,
    // yet only the first is continued.
    const struct {
        const char* what;
        OverwriteDecision answer;
        bool restarts;
        transfer::UploadPlan want;
    } rows[] = {
        {"nothing asked", {}, true, {S::Send, remote, false, false, 0, false}},
        {"resume where the server restarts", {Action::Resume, 300}, true, {S::Send, remote, false, true, 300, false}},
        {"resume by APPE elsewhere", {Action::Resume, 300}, false, {S::Send, remote, false, true, 300, true}},
        // The server's copy is empty: continued from byte 0, as the answer says.
        {"resume onto an empty copy", {Action::Resume, 0}, false, {S::Send, remote, false, true, 0, true}},
        {"rename", {Action::TransferAs, 0, QStringLiteral("a (2).bin")}, true,
         {S::Send, QStringLiteral("/pub/up/a (2).bin"), true, false, 0, false}},
        {"skip", {Action::Skip}, true, {S::Skip, remote, false, false, 0, false}},
        {"cancel", {Action::CancelBatch}, false, {S::CancelBatch, remote, false, false, 0, false}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(transfer::planUpload(r.answer, remote, r.restarts), r.want) << r.what;
}

TEST(FilePlan, TheExactTimeIsAskedOnlyWhereADownloadCouldContinue)
{
    // The first two values of the question must both hold, or the answer is no whatever the rest
    // say. The third marks a file found in a folder: there the size or a .part already here
    // decides, while a chosen file of 10 bytes is asked about anyway. The limit itself counts as
    // large: kResumeWorth - 1 is not asked, kResumeWorth is.
    const struct {
        const char* what;
        transfer::TimeQuestion q;
        bool want;
    } rows[] = {
        {"a chosen file", {true, true, false, 10, false}, true},
        {"ASCII never continues", {false, true, false, 10, false}, false},
        {"a server without REST", {true, false, false, 10, false}, false},
        {"a small file of a folder, nothing here", {true, true, true, transfer::kResumeWorth - 1, false}, false},
        {"a large file of a folder", {true, true, true, transfer::kResumeWorth, false}, true},
        {"a small file of a folder with its .part here", {true, true, true, 10, true}, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(transfer::asksExactTime(r.q), r.want) << r.what;
}

TEST(FilePlan, AFileThatWillNotOpenStopsTheBatchOnlyForAChosenFileTheServerRefused)
{
    using A = transfer::AfterOpenFailure;
    // The first rows set several flags at once to fix which one wins: cancelled beats everything,
    // no connection beats gone, and gone beats both lost and resuming. Resuming alone starts
    // again, but together with lost the file fails. With no flag left, the folder mark decides
    // between failing one file and stopping the batch.
    const struct {
        const char* what;
        transfer::OpenFailure f;
        A want;
    } rows[] = {
        // cancelled, no connection, gone, lost and mended, walked folder, resuming
        {"Cancel comes first", {true, true, true, true, true, true}, A::Cancel},
        {"no connection could be made", {false, true, true, false, false, false}, A::Stop},
        {"lost and not made again", {false, false, true, true, false, true}, A::ConnectionGone},
        {"resume refused by a live server", {false, false, false, false, false, true}, A::StartAgain},
        {"resume lost on the way: not started again", {false, false, false, true, false, true}, A::FileFails},
        {"lost on the way, a chosen file", {false, false, false, true, false, false}, A::FileFails},
        {"refused, a file of a folder", {false, false, false, false, true, false}, A::FileFails},
        {"refused, a chosen file", {false, false, false, false, false, false}, A::BatchStops},
    };
    // Compared as int, so a failure prints the two values as plain numbers.
    for (const auto& r : rows)
        EXPECT_EQ(int(transfer::afterOpenFailure(r.f)), int(r.want)) << r.what;
}

}  // namespace
