#pragma once
// The question asked before a transfer replaces a file that exists, with
// both files' sizes and dates. The transfer asks through this service, so
// tests answer in place of a user; the default opens a window. It may be a
// window: call it on the thread of the windows.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

struct OverwriteView {
    bool download = true;   // the target is local (download) or on the server (upload)
    QString sourcePath;     // shown as the user reads it
    QString targetPath;
    std::uint64_t sourceSize = 0;
    std::uint64_t targetSize = 0;
    QDateTime sourceTime;   // invalid when unknown
    QDateTime targetTime;
    // Which of the answers that depend on the files may be given.
    bool offerNewer = false;   // both times are exact
    bool offerResume = false;
    std::uint64_t resumeFrom = 0;  // bytes already there, when resuming is offered
};

// The lines the window shows about the two files.
QStringList overwriteLines(const OverwriteView& view);

class OverwriteQuestion {
public:
    enum class Answer { Overwrite, OverwriteIfNewer, Resume, Rename, Skip, Cancel };
    struct Choice {
        Answer answer = Answer::Cancel;
        bool applyToRest = false;  // "Apply to the rest of this batch"
    };

    virtual ~OverwriteQuestion() = default;
    virtual Choice ask(const OverwriteView& view) = 0;

    // The service in force; the default opens a window once the windows
    // have put it in place (platform/ui/services.h). Without windows the
    // answer is Cancel.
    static OverwriteQuestion& instance();
    // Installs another service (tests); nullptr restores the default.
    // Returns the one installed before.
    static OverwriteQuestion* install(OverwriteQuestion* question);
    static void setDefault(OverwriteQuestion* question);
};
