// The filter box over each file list, the filter sets in the lists, and the
// Filters window, on the local pane of the real main window.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "app/deletequestion.h"
#include "app/ui/frmfilters.h"
#include "app/ui/listfilter.h"
#include "local_fixture.h"

using namespace localtest;

namespace {

// Sorts its own copy in QString's case-sensitive order, so capitals come before small letters.
// Both sides of a comparison go through it, which keeps these checks independent of the order the
// list shows.
QStringList sortedNames(QStringList l)
{
    l.sort();
    return l;
}

class ListFilterTest : public LocalPane {
protected:
    // Rows the filter drops stay in the tree and are merely hidden, so this walks the top-level
    // items and keeps the names of those not hidden, in the list's own order.
    QStringList shown() const
    {
        QStringList out;
        for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i)
            if (!window->ListView1->topLevelItem(i)->isHidden())
                out << window->ListView1->topLevelItem(i)->text(0);
        return out;
    }
    QLineEdit* box() const { return window->Filter1->box(); }
    // Gives a null string while the label is hidden. isHidden() looks at the label's own flag, so
    // this also works in a test that never shows the main window, where isVisible() would be
    // false.
    QString line() const { return !window->Filter1->line()->isHidden() ? window->Filter1->line()->text() : QString(); }
    // Clears the old text first, then sends one key event per character, so the filter runs
    // through the intermediate texts as it would for a user.
    void type(const QString& text)
    {
        box()->clear();
        QTest::keyClicks(box(), text);
    }
};

TEST_F(ListFilterTest, TheBoxNarrowsTheListAsTheUserTypesAndSaysHowFar)
{
    for (const char* n : {"Report.pdf", "report-2.txt", "notes.txt", "main.c", "summary.PDF"})
        makeFile(path(QLatin1String(n)), 10);
    frmmain& w = start();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    struct Row {
        const char* text;
        QStringList shown;
        const char* line;
    };
    // Plain text is looked for inside the name, a mask with * has to fit the whole name, and a
    // leading slash starts a regular expression. Case is ignored: "*.pdf" also finds summary.PDF.
    const Row rows[] = {
        {"rep", {"report-2.txt", "Report.pdf"}, "Showing 2 of 5 (filter: rep)"},
        {"*.pdf", {"Report.pdf", "summary.PDF"}, "Showing 2 of 5 (filter: *.pdf)"},
        {"/^[mn]", {"main.c", "notes.txt"}, "Showing 2 of 5 (filter: /^[mn])"},
        {"zzz", {}, "Showing 0 of 5 (filter: zzz)"},
    };
    for (const Row& r : rows) {
        type(QLatin1String(r.text));
        EXPECT_EQ(sortedNames(shown()), sortedNames(r.shown)) << r.text;
        EXPECT_EQ(line(), QLatin1String(r.line)) << r.text;
    }

    // An invalid expression hides nothing and says what is wrong.
    type(QStringLiteral("/(x"));
    EXPECT_EQ(shown().size(), 5);
    EXPECT_TRUE(line().startsWith("Not a valid expression: ")) << line().toStdString();

    // Esc in the box clears it: everything is back, the line goes.
    type(QStringLiteral("main"));
    // Proves the filter was in force before Esc; without this the checks after it could pass on a
    // list that had not been narrowed.
    ASSERT_EQ(shown(), QStringList{"main.c"});
    QTest::keyClick(box(), Qt::Key_Escape);
    EXPECT_TRUE(box()->text().isEmpty());
    EXPECT_EQ(shown().size(), 5);
    EXPECT_EQ(line(), QString());

    // A refill keeps the filter: the new listing is filtered too.
    type(QStringLiteral(".txt"));
    // Both files are made behind the list's back, so they appear after zLokRef() reads the folder
    // again: 5 + 2 = 7 entries, 3 of them with .txt.
    makeFile(path("late.txt"), 1);
    makeFile(path("late.bin"), 1);
    w.zLokRef();
    EXPECT_EQ(sortedNames(shown()), (QStringList{"late.txt", "notes.txt", "report-2.txt"}));
    EXPECT_EQ(line(), "Showing 3 of 7 (filter: .txt)");
}

TEST_F(ListFilterTest, CtrlFPutsTheFocusInTheBoxOfTheSideThatHasIt)
{
    frmmain& w = start();
    w.show();
    w.activateWindow();
    // Key focus can be checked only once the window is active; focusWidget() gives null while no
    // window of the program has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (auto [from, want] : {std::pair<QWidget*, QLineEdit*>{w.ListView1, w.Filter1->box()},
                              {w.Dir1, w.Filter1->box()},
                              {w.ListView2, w.Filter2->box()},
                              {w.TView1, w.Filter2->box()}}) {
        from->setFocus();
        QTest::keyClick(from, Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), want) << from->objectName().toStdString();
    }
}

// A selection made before the filter changed: what the filter hides is no
// longer selected, so Delete asks about and deletes only what is shown.
TEST_F(ListFilterTest, DeleteActsOnlyOnWhatIsShownAndSelected)
{
    for (const char* n : {"a.txt", "b.txt", "c.log", "d.log"})
        makeFile(path(QLatin1String(n)), 3);
    frmmain& w = start();
    w.show();

    enum class Select { AllFirst, AllAfter, RangeAfter };
    struct Row {
        const char* what;
        Select select;  // everything before typing, everything after, or a Shift+click range after
        const char* text;
        QStringList deleted;
    };
    const Row rows[] = {
        {"selected, then filtered", Select::AllFirst, "*.log", {"c.log", "d.log"}},
        {"filtered, then all selected", Select::AllAfter, "a", {"a.txt"}},
        {"filtered, then a range over hidden rows", Select::RangeAfter, "/^(a|d)", {"a.txt", "d.log"}},
    };
    // The rows share one folder and each deletes something, so the missing files are made again
    // before the next row starts.
    for (const Row& r : rows) {
        for (const char* n : {"a.txt", "b.txt", "c.log", "d.log"})
            if (!QFile::exists(path(QLatin1String(n))))
                makeFile(path(QLatin1String(n)), 3);
        // The filter goes before the refill, so all four files are shown when AllFirst selects
        // everything.
        type(QString());
        w.zLokRef();
        if (r.select == Select::AllFirst)
            w.ListView1->selectAll();
        type(QLatin1String(r.text));
        if (r.select == Select::AllAfter)
            QTest::keyClick(w.ListView1, Qt::Key_A, Qt::ControlModifier);
        if (r.select == Select::RangeAfter) {
            // Sets a.txt as the start of the range. The Shift+click on d.log then spans b.txt and
            // c.log, which "/^(a|d)" hides and which must survive.
            w.ListView1->setCurrentItem(item("a.txt"), 0, QItemSelectionModel::ClearAndSelect);
            QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              w.ListView1->visualItemRect(item("d.log")).center());
        }
        dialogs.clear();
        // The answer has to be waiting before zLokDS() runs, because the question is asked during
        // that call.
        dialogs.answer(Dialogs::Answer::Yes);
        w.zLokDS();
        ASSERT_EQ(dialogs.calls().size(), 1u) << r.what;
        // The colon right before the first name shows that nothing else is listed: the first row
        // must end in ":\r\nc.log\r\nd.log".
        EXPECT_TRUE(dialogs.lastText().endsWith(":\r\n" + r.deleted.join("\r\n"))) << r.what << ": "
                                                                                     << dialogs.lastText().toStdString();
        for (const char* n : {"a.txt", "b.txt", "c.log", "d.log"})
            EXPECT_EQ(QFile::exists(path(QLatin1String(n))), !r.deleted.contains(QLatin1String(n))) << r.what << ' ' << n;
    }
}

TEST_F(ListFilterTest, SetsTurnedOnInTheFiltersWindowHideEntriesAndAreKept)
{
    for (const char* n : {"main.c", "main.o", "util.o", "notes~", "readme"})
        makeFile(path(QLatin1String(n)), 3);
    {
        frmmain& w = start();
        EXPECT_EQ(shown().size(), 5) << "the program's own sets are off";
        w.zFilters();
        auto* win = w.findChild<frmFilters*>();
        ASSERT_NE(win, nullptr);
        QListWidgetItem* build = win->lstSets->item(0);
        ASSERT_EQ(build->text(), "Build outputs and editor files");
        build->setCheckState(Qt::Checked);
        // A set of one's own: files named like notes*.
        win->cmdNewSet->click();
        QApplication::processEvents();
        win->cmdAddRule->click();
        win->txtPattern->setText("m*.c");
        // setText() does not emit textEdited, so the signal is sent by hand to make the window
        // take the pattern as typed.
        emit win->txtPattern->textEdited(win->txtPattern->text());
        ASSERT_EQ(win->edited().sets().size(), 4u);
        EXPECT_TRUE(win->edited().sets()[0].on);
        ASSERT_EQ(win->edited().sets()[3].rules.size(), 1u);
        EXPECT_EQ(win->edited().sets()[3].rules[0].pattern, "m*.c");
        win->cmdOK->click();
        // The rule m*.c hides main.c, and the build set hides main.o, util.o and notes~, which
        // leaves readme out of five.
        EXPECT_EQ(sortedNames(shown()), (QStringList{"readme"}));
        EXPECT_EQ(line(), "Filters hide 4 entries");

        // The box and the sets together.
        type(QStringLiteral("read"));
        // The two counts are independent: the box counts against all 5 entries, including the 4
        // the sets hide.
        EXPECT_EQ(line(), "Showing 1 of 5 (filter: read)  \u00b7  Filters hide 4 entries");
        // Destroying the window ends its run before the next start() reads the settings back. The
        // reference w is dead from here on, which is why it lives in this inner block.
        window.reset();
    }
    frmmain& again = start();
    EXPECT_EQ(again.filterSets().sets().size(), 4u);
    EXPECT_TRUE(again.filterSets().sets()[0].on);
    EXPECT_EQ(sortedNames(shown()), (QStringList{"readme"})) << "kept with the window's settings";
}

}  // namespace
