// The decision before a transfer replaces a file, and its window.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QThread>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include <set>

#include "platform/ui/overwritequestion.h"
#include "transfer/overwrite.h"
#include "connection/state.h"
#include "transfer/transferservice.h"

using namespace transfer;
using Answer = OverwriteQuestion::Answer;
using Action = OverwriteDecision::Action;

namespace {

// Both times are in UTC, so which one is newer does not depend on the machine's time zone.
const QDateTime kOld(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime kNew(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// A download of 1000 bytes onto an existing local file of 400.
OverwriteCase download(QDateTime sourceTime = kNew, QDateTime targetTime = kOld)
{
    // The part offset and the binary flag keep their defaults, which the tests below rely on as no
    // part and a binary transfer. Tests change single fields of this case.
    OverwriteCase c;
    c.download = true;
    c.sourcePath = "/pub/report.pdf";
    c.targetPath = "/home/u/report.pdf";
    c.source = {true, 1000, sourceTime, true};
    c.target = {true, 400, targetTime, true};
    c.serverRestarts = true;
    return c;
}

OverwriteCase upload()
{
    // Sizes and times stay as in the download: 1000 local bytes go onto a server file of 400, so
    // an upload could resume at 400.
    OverwriteCase c = download();
    c.download = false;
    c.sourcePath = "/home/u/report.pdf";
    c.targetPath = "/pub/report.pdf";
    return c;
}

// Answers in turn; records what each question offered.
struct Scripted {
    std::vector<OverwriteQuestion::Choice> answers;
    std::vector<OverwriteView> asked;
    // The returned function points back to this object, which must therefore outlive the decider
    // and stay where it is.
    OverwriteDecider::Ask ask()
    {
        return [this](const OverwriteView& v) {
            asked.push_back(v);
            // The current question is already in the list, so with one answer the second question
            // makes 2 > 1 and gets Cancel. An unexpected question thus neither blocks nor reads
            // past the answers.
            if (asked.size() > answers.size())
                return OverwriteQuestion::Choice{Answer::Cancel, false};
            return answers[asked.size() - 1];
        };
    }
};

TEST(OverwriteDecision, EachAnswerForEachKindOfFile)
{
    OverwriteCase withPart = download();
    withPart.partOffset = 300;
    OverwriteCase olderSource = download(kOld, kNew);
    OverwriteCase listedTime = download();
    listedTime.target.exactTime = false;  // a LIST line's minutes
    OverwriteCase ascii = upload();
    ascii.binary = false;
    // Keeps the part of 300 bytes, so the missing server restart is the only thing that rules out
    // resuming.
    OverwriteCase noRest = withPart;
    noRest.serverRestarts = false;
    OverwriteCase largerOnServer = upload();
    // 2000 bytes on the server against 1000 to send: there is no rest left to append.
    largerOnServer.target.size = 2000;

    // The two flags are what the question must offer, and the last column is the decision. Where a
    // row gives an answer that was not offered, the result is Skip and not an overwrite.
    const struct {
        const char* what;
        OverwriteCase c;
        Answer answer;
        bool offersNewer, offersResume;
        OverwriteDecision want;
    } rows[] = {
        {"overwrite", download(), Answer::Overwrite, true, false, {Action::Transfer}},
        {"newer source replaces", download(), Answer::OverwriteIfNewer, true, false, {Action::Transfer}},
        {"older source skipped", olderSource, Answer::OverwriteIfNewer, true, false, {Action::Skip}},
        {"inexact time: newer not offered", listedTime, Answer::OverwriteIfNewer, false, false, {Action::Skip}},
        {"download resumes from its part", withPart, Answer::Resume, true, true, {Action::Resume, 300}},
        {"overwrite drops the part", withPart, Answer::Overwrite, true, true, {Action::Transfer}},
        {"no part: nothing to resume", download(), Answer::Resume, true, false, {Action::Skip}},
        {"server cannot restart", noRest, Answer::Resume, true, false, {Action::Skip}},
        {"upload resumes after the server's bytes", upload(), Answer::Resume, true, true, {Action::Resume, 400}},
        {"server's file larger", largerOnServer, Answer::Resume, true, false, {Action::Skip}},
        {"ASCII never resumes", ascii, Answer::Resume, true, false, {Action::Skip}},
        {"rename", download(), Answer::Rename, true, false, {Action::TransferAs, 0, "report (1).pdf"}},
        {"skip", download(), Answer::Skip, true, false, {Action::Skip}},
        {"cancel", download(), Answer::Cancel, true, false, {Action::CancelBatch}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Script and decider are made anew for each row, so no remembered answer can reach the
        // next one.
        Scripted s{{{r.answer, false}}};
        // No name is taken here, so Rename gets the first candidate, "report (1).pdf".
        OverwriteDecider d(s.ask(), [](const QString&) { return false; });
        EXPECT_EQ(d.decide(r.c), r.want);
        ASSERT_EQ(s.asked.size(), 1u);
        EXPECT_EQ(s.asked[0].offerNewer, r.offersNewer);
        EXPECT_EQ(s.asked[0].offerResume, r.offersResume);
        EXPECT_FALSE(d.remembered().has_value());
    }
}

TEST(OverwriteDecision, NoTargetNoQuestionAndAPartContinues)
{
    Scripted s;
    OverwriteDecider d(s.ask(), [](const QString&) { return false; });
    OverwriteCase c = download();
    // With no file in the way there is nothing to ask. The part alone decides: none means a full
    // transfer, 250 bytes resume at 250, and without restart support the transfer begins again
    // from zero.
    c.target.exists = false;
    EXPECT_EQ(d.decide(c), OverwriteDecision{Action::Transfer});
    c.partOffset = 250;
    EXPECT_EQ(d.decide(c), (OverwriteDecision{Action::Resume, 250}));
    c.serverRestarts = false;
    EXPECT_EQ(d.decide(c), OverwriteDecision{Action::Transfer});
    OverwriteCase u = upload();
    u.target.exists = false;
    EXPECT_EQ(d.decide(u), OverwriteDecision{Action::Transfer});
    EXPECT_TRUE(s.asked.empty());
}

TEST(OverwriteDecision, ApplyToTheRestAnswersLaterFilesUnlessItCannotApply)
{
    // Skip for the rest: no further questions.
    {
        Scripted s{{{Answer::Skip, true}}};
        OverwriteDecider d(s.ask(), [](const QString&) { return false; });
        // Only the first round asks; the other two use the remembered Skip.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(d.decide(download()), OverwriteDecision{Action::Skip});
        EXPECT_EQ(s.asked.size(), 1u);
        d.newBatch();
        // The script has run out by now, so this gets Cancel. Only the number of questions
        // matters.
        d.decide(download());
        EXPECT_EQ(s.asked.size(), 2u) << "a new batch asks again";
    }
    // Resume for the rest: a file with nothing to resume is asked about.
    {
        OverwriteCase part = download();
        part.partOffset = 10;
        Scripted s{{{Answer::Resume, true}, {Answer::Overwrite, false}}};
        OverwriteDecider d(s.ask(), [](const QString&) { return false; });
        EXPECT_EQ(d.decide(part), (OverwriteDecision{Action::Resume, 10}));
        EXPECT_EQ(d.decide(part), (OverwriteDecision{Action::Resume, 10}));
        // Without a part the remembered Resume cannot apply, so this file is asked about and takes
        // the second scripted answer.
        EXPECT_EQ(d.decide(download()), OverwriteDecision{Action::Transfer});
        EXPECT_EQ(s.asked.size(), 2u);
        EXPECT_EQ(d.remembered(), Answer::Resume) << "an answer without apply-to-rest does not replace it";
    }
    // Rename for the rest: each file gets its own free name.
    {
        // "report (1).pdf" is taken from the start, so the first file becomes (2). Adding that
        // name makes the next one (3), which shows that the rule is remembered and not the name.
        std::set<QString> taken{"report (1).pdf"};
        Scripted s{{{Answer::Rename, true}}};
        OverwriteDecider d(s.ask(), [&](const QString& n) { return taken.count(n) > 0; });
        const OverwriteDecision first = d.decide(download());
        EXPECT_EQ(first.newName, "report (2).pdf");
        taken.insert(first.newName);
        EXPECT_EQ(d.decide(download()).newName, "report (3).pdf");
        EXPECT_EQ(s.asked.size(), 1u);
    }
    // Cancel is never remembered: it ends this batch only.
    {
        Scripted s{{{Answer::Cancel, true}}};
        OverwriteDecider d(s.ask(), [](const QString&) { return false; });
        EXPECT_EQ(d.decide(download()), OverwriteDecision{Action::CancelBatch});
        EXPECT_FALSE(d.remembered().has_value());
    }
}

TEST(OverwriteDecision, FreeNames)
{
    const auto none = [](const QString&) { return false; };
    // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (1).gz". A dot
    // at the very start does not begin an extension: ".profile" becomes ".profile (1)".
    const struct {
        QString name, want;
    } rows[] = {
        {"report.pdf", "report (1).pdf"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"README", "README (1)"},
        {".profile", ".profile (1)"},
        {"a b ü.txt", "a b ü (1).txt"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(freeName(r.name, none), r.want);
    // When every candidate is taken the search gives up with an empty name and does not run
    // forever.
    EXPECT_EQ(freeName("x.txt", [](const QString&) { return true; }), QString());
}

// The real window, offscreen: both files shown, answers as offered, the
// check box read.
TEST(OverwriteWindowTest, ShowsBothFilesAndReturnsTheClickedAnswer)
{
    OverwriteView v;
    v.download = true;
    v.sourcePath = "/pub/report.pdf";
    v.targetPath = "/home/u/report.pdf";
    v.sourceSize = 1234567;
    v.targetSize = 400;
    v.sourceTime = kNew;
    v.targetTime = kOld;
    v.offerNewer = true;
    v.offerResume = false;

    QString shown;
    // Both start at the opposite of what is expected, so the checks fail if the timer's function
    // never reaches the window.
    bool newerEnabled = false, resumeVisible = true;
    // Queued before ask(), which blocks; the function then runs inside the window's own event
    // loop.
    QTimer::singleShot(0, [&] {
        QWidget* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "OverwriteWindow" && w->isVisible())
                box = w;
        ASSERT_NE(box, nullptr);
        // Text and button states are copied out while the window is open, because the click on
        // Rename ends the question.
        shown = box->findChild<QLabel*>("Files")->text();
        newerEnabled = box->findChild<QPushButton*>("OverwriteIfNewer")->isEnabled();
        resumeVisible = box->findChild<QPushButton*>("Resume")->isVisible();
        box->findChild<QCheckBox*>("ApplyToRest")->setChecked(true);
        box->findChild<QPushButton*>("Rename")->click();
    });
    OverwriteWindow window;
    const OverwriteQuestion::Choice c = window.ask(v);
    EXPECT_EQ(c.answer, Answer::Rename);
    EXPECT_TRUE(c.applyToRest);
    EXPECT_TRUE(shown.contains("/home/u/report.pdf")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("/pub/report.pdf"));
    // The window writes sizes in the system's number format, so the expected text is built with
    // the same locale and not typed out with fixed separators.
    EXPECT_TRUE(shown.contains(QLocale::system().toString(1234567ULL) + " bytes"));
    EXPECT_TRUE(shown.contains("400 bytes"));
    // The time is given in UTC but shown in local time.
    EXPECT_TRUE(shown.contains(QLocale::system().toString(kOld.toLocalTime(), QLocale::ShortFormat)));
    EXPECT_TRUE(newerEnabled);
    EXPECT_FALSE(resumeVisible);

    // Closing the window is Cancel, whatever the box says.
    QTimer::singleShot(0, [] {
        // The visibility test passes over a window left hidden by the first question.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "OverwriteWindow" && w->isVisible())
                w->close();
    });
    EXPECT_EQ(window.ask(v).answer, Answer::Cancel);
}

// A transfer worker asks through the transfer service from its own thread;
// the question is shown on the windows' thread.
TEST(OverwriteDecision, AWorkerThreadAsksOnTheWindowsThread)
{
    struct Answering : OverwriteQuestion {
        QThread* askedOn = nullptr;
        Choice ask(const OverwriteView&) override
        {
            askedOn = QThread::currentThread();
            return {Answer::Skip, true};
        }
    } question;
    // The installed question is shared by the whole program and this one is a local variable, so
    // the earlier one is kept and put back before the test ends.
    OverwriteQuestion* const before = OverwriteQuestion::install(&question);
    const ConnectionState session;
    TransferService service(session, {.transfersAtOnce = 1, .verify = false});
    // Atomic, because the worker sets it while this thread polls it.
    std::atomic<bool> done{false};
    OverwriteDecision got;
    std::thread worker([&] {
        OverwriteDecider d([&](const OverwriteView& v) { return service.fromWorkerAskOverwrite(v); },
                           [](const QString&) { return false; });
        got = d.decide(download());
        done = true;
    });
    QElapsedTimer t;
    t.start();
    // This thread has to keep handling events: the worker's question is shown here, and the worker
    // waits for the answer. Going straight to join() would leave both waiting for each other.
    while (!done && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The result is read only after the join, when the worker can no longer be writing it.
    worker.join();
    OverwriteQuestion::install(before);
    EXPECT_EQ(got, OverwriteDecision{Action::Skip});
    EXPECT_EQ(question.askedOn, QCoreApplication::instance()->thread());
}

}  // namespace
