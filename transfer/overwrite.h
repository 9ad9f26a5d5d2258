#pragma once
// What a transfer does with a file whose target may exist: the decision
// before any file is replaced. Plain logic for the transfer worker; the
// question itself is asked through a function the caller gives (the queue
// hands it to the windows' thread, where OverwriteQuestion asks).
//
// A target that does not exist needs no question: the file is transferred,
// a download continuing from a .part of the same remote file when the
// server can restart. An answer given with "Apply to the rest of this
// batch" answers every later file of the batch; where it cannot apply to a
// file (Resume with nothing to resume, Overwrite if newer without exact
// times) that file is asked about, never decided on a guess.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/overwritequestion.h"

namespace transfer {

// One side's file as far as it is known.
struct FileFacts {
    bool exists = false;
    std::uint64_t size = 0;
    QDateTime time;          // invalid when unknown
    bool exactTime = false;  // MDTM, MLSD or the local file system; not a LIST line
};

struct OverwriteCase {
    bool download = true;
    QString sourcePath;      // as shown to the user
    QString targetPath;
    FileFacts source;
    FileFacts target;
    bool binary = true;      // only binary transfers resume
    bool serverRestarts = false;  // REST STREAM (a download's resume needs it)
    // Download: what PartFile::resumeOffset() gave for the remote file (the
    // bytes of an unchanged remote file already in its .part); 0 for none.
    std::uint64_t partOffset = 0;
};

struct OverwriteDecision {
    enum class Action {
        Transfer,      // the whole file, replacing the target if there is one
        Resume,        // continue from `offset`
        TransferAs,    // the whole file to `newName` beside the target (a free name)
        Skip,
        CancelBatch,
    };
    OverwriteDecision() = default;
    OverwriteDecision(Action a, std::uint64_t at = 0, QString name = {})
        : action(a), offset(at), newName(std::move(name))
    {
    }

    Action action = Action::Transfer;
    std::uint64_t offset = 0;
    QString newName;

    bool operator==(const OverwriteDecision&) const = default;
};

// "name (1).ext" for `name`, with the first number that `taken` says is
// free ("archive.tar (2).gz", "README (1)", ".profile (1)"); empty when
// the first 9,999 are all taken.
QString freeName(const QString& name, const std::function<bool(const QString&)>& taken);

// Which answers depend on the files: what the question offers.
bool offersNewer(const OverwriteCase& c);
// The offset a resume continues from, when resuming is possible.
std::optional<std::uint64_t> resumeFrom(const OverwriteCase& c);

class OverwriteDecider {
public:
    using Ask = std::function<OverwriteQuestion::Choice(const OverwriteView&)>;
    // `nameTaken` tells whether a name beside the target is in use (for Rename).
    OverwriteDecider(Ask ask, std::function<bool(const QString&)> nameTaken);

    OverwriteDecision decide(const OverwriteCase& c);
    // The side a Rename looks for a free name on changes with the direction.
    void setNameTaken(std::function<bool(const QString&)> nameTaken) { m_nameTaken = std::move(nameTaken); }
    // A new batch forgets the remembered answer.
    void newBatch() { m_rest.reset(); }
    std::optional<OverwriteQuestion::Answer> remembered() const { return m_rest; }
    // The run's connections share the remembered answer (runshare.h).
    void setRemembered(std::optional<OverwriteQuestion::Answer> a) { m_rest = a; }

private:
    std::optional<OverwriteDecision> apply(OverwriteQuestion::Answer a, const OverwriteCase& c) const;

    Ask m_ask;
    std::function<bool(const QString&)> m_nameTaken;
    std::optional<OverwriteQuestion::Answer> m_rest;
};

}  // namespace transfer
