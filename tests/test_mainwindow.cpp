// The main window's routing, the activity log, the file pictures and date
// texts, and the About and splash windows.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QHash>
#include <QKeySequence>
#include <QSet>
#include <gtest/gtest.h>

#include "app/ui/activitylog.h"
#include "app/ui/form1.h"
#include "app/ui/frmmain.h"
#include "support/uihelpers.h"
#include "app/ui/imagelists.h"
#include "connection/state.h"
#include "platform/settings.h"
#include "platform/userfolders.h"
#include "platform/ui/dialogs.h"
#include "remote/filetypes.h"
#include "support/scripted.h"
#include "support/usersettings.h"

namespace {

// Each test gets a fresh main window whose program folder and local settings lie in a temporary
// directory, with scripted dialogs and a scripted shell standing by. Tests read what the window
// asked of the shell from shell.requests. The window is declared last, so it goes before the
// members it may still use.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs. The window is
        // then null, and resetting a null pointer does nothing.
        ASSERT_TRUE(dir.isValid());
        userfolders::setProgramFolder(dir.path());
        usersettings::startLocalIn(dir.path());
        // The window is built last, so whatever it reads while being built already finds the
        // temporary folder and settings.
        window = std::make_unique<frmmain>();
    }
    void TearDown() override
    {
        // The window is destroyed while the program folder is still set, because its shut-down
        // code may look there. Clearing the folder first would leave that code with an empty path.
        window.reset();
        userfolders::setProgramFolder({});
    }
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    ScriptedShell shell;
    std::unique_ptr<frmmain> window;
};

TEST_F(MainWindow, ToolbarRoutesByExactKey)
{
    // A key is only an identifier and need not describe its command: "NewFolder2" runs zRemDown
    // and "DelFile2" runs zAbout. Go by this table, not by the wording of the key, when adding a
    // button.
    const struct {
        const char* key;
        frmmain::Command command;
    } table[] = {
        {"Connect", &frmmain::Command4_Click}, {"Disconnect", &frmmain::zDisconnect},
        {"Reload2", &frmmain::zReconnect},     {"Upload", &frmmain::zLokUp},
        {"NewFolder2", &frmmain::zRemDown},    {"DelFolder2", &frmmain::zRemNF},
        {"Rename2", &frmmain::zRemDS},         {"DelFile2", &frmmain::zAbout},
    };
    for (const auto& row : table)
        EXPECT_TRUE(frmmain::toolbarRoute(QLatin1String(row.key)) == row.command) << row.key;
    // Near misses must give no route: another case, the label in place of the key, a real
    // command's caption, the empty key and a trailing blank. The lookup therefore neither folds
    // case nor trims.
    for (const char* unknown : {"reload2", "Reconnect", "About", "", "Connect "})
        EXPECT_TRUE(frmmain::toolbarRoute(QLatin1String(unknown)) == nullptr) << unknown;

    // The eight buttons carry their pictures and labels in order, keyed as above.
    const QStringList labels{"Connect", "Disconnect", "Reconnect", "Upload",
                             "Download", "Add folder", "Delete file", "About"};
    QStringList shown;
    // Only actions whose data holds a key count as buttons; entries without one are passed over,
    // so they do not disturb the order compared below.
    for (QAction* a : window->Toolbar1->actions())
        if (!a->data().toString().isEmpty()) {
            shown << a->text();
            EXPECT_FALSE(a->icon().isNull());
        }
    EXPECT_EQ(shown, labels);

    // An unknown key does nothing; the About key shows the About window.
    window->Toolbar1_ButtonClick(QStringLiteral("Nothing"));
    // The About window does not exist until it is first asked for, so a null pointer here shows
    // that the unknown key reached no command.
    EXPECT_EQ(window->aboutWindow(), nullptr);
    // The action is named Toolbar1_ plus its key. Triggering it goes through the signal
    // connection, which the direct call above does not cover.
    window->findChild<QAction*>(QStringLiteral("Toolbar1_DelFile2"))->trigger();
    ASSERT_NE(window->aboutWindow(), nullptr);
    EXPECT_TRUE(window->aboutWindow()->isVisible());
}

TEST_F(MainWindow, MenuItemsReachTheirCommands)
{
    // Each row ties an item's name to its exact caption and its command. Text after a tab is shown
    // in the menu's shortcut column and binds no key by itself.
    const struct {
        const char* name;
        const char* caption;
        frmmain::Command command;
    } table[] = {
        {"zConnect", "&Connect", &frmmain::zConnect},
        {"zDisconnect", "&Disconnect", &frmmain::zDisconnect},
        {"zEnd", "E&xit", &frmmain::zEnd},
        {"zLokRef", "&Refresh\tF5", &frmmain::zLokRef},
        {"zLokUp", "&Upload", &frmmain::zLokUp},
        {"zLokUpDir", "Upload f&older", &frmmain::zLokUpDir},
        {"zLokNF", "&New Folder\tF7", &frmmain::zLokNF},
        {"zLokDF", "&Remove Folder\tDel", &frmmain::zLokDF},
        {"zLokDS", "&Delete File\tDel", &frmmain::zLokDS},
        {"zLokRS", "Rename &File\tF2", &frmmain::zLokRS},
        {"zRemRef", "&Refresh\tF5", &frmmain::zRemRef},
        {"zRemDown", "&Download\tEnter", &frmmain::zRemDown},
        {"zRemDownDir", "Download &folder", &frmmain::zRemDownDir},
        {"zRemNF", "&New Folder\tF7", &frmmain::zRemNF},
        {"zRemDF", "Rem&ove Folder\tDel", &frmmain::zRemDF},
        {"zRemDS", "&Delete File\tDel", &frmmain::zRemDS},
        {"zRemRS", "Ren&ame File\tF2", &frmmain::zRemRS},
        {"zPassive", "&Passive mode", &frmmain::zPassive},
        {"zAbout", "&About", &frmmain::zAbout},
        {"zSiteManager", "Site &Manager...", &frmmain::zSiteManager},
    };
    for (const auto& row : table) {
        QAction* item = window->menuItem(QLatin1String(row.name));
        ASSERT_NE(item, nullptr) << row.name;
        EXPECT_EQ(item->text(), QLatin1String(row.caption)) << row.name;
        // The route is looked up and compared but not run, so zEnd can stand in the table without
        // closing the window halfway through the loop.
        EXPECT_TRUE(window->menuRoute(QLatin1String(row.name)) == row.command) << row.name;
    }
    QAction* properties = window->menuItem(QStringLiteral("chmod"));
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->text(), QStringLiteral("Properties"));
    // Not connected: nothing to change the permissions of.
    EXPECT_FALSE(properties->isEnabled());
    EXPECT_TRUE(window->menuRoute(QStringLiteral("chmod")) == &frmmain::chmod);

    // Menus in order, with the Client and Server submenus under Option.
    QStringList menus;
    for (QAction* a : window->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Option", "&Tools", "&Help"}));
    EXPECT_EQ(window->zLocal->title(), QStringLiteral("Client"));
    EXPECT_EQ(window->zRemote->title(), QStringLiteral("Server"));
}

// The keys a menu item names act on the focused pane through the window's
// own key handling: no item binds F2, F5, F7, Delete or Enter, since one key
// bound to both sides' items is ambiguous to Qt and fires neither. Every
// top-level menu opens by its own letter.
TEST_F(MainWindow, MenuItemsNameTheirKeysWithoutBindingThem)
{
    // Maps each bound key to the item that holds it, so a clash can name both items in its
    // message.
    QHash<QKeySequence, QString> bound;
    for (QAction* item : window->findChildren<QAction*>()) {
        const QKeySequence key = item->shortcut();
        if (key.isEmpty())
            continue;
        EXPECT_FALSE(bound.contains(key)) << key.toString().toStdString() << " bound twice: "
                                          << bound.value(key).toStdString() << ", " << item->objectName().toStdString();
        bound.insert(key, item->objectName());
        // Qt has separate codes for the main Return key and the keypad's Enter, so both are
        // checked.
        for (Qt::Key k : {Qt::Key_F2, Qt::Key_F5, Qt::Key_F7, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Enter})
            EXPECT_NE(key, QKeySequence(k)) << item->objectName().toStdString();
    }
    // The same key text on both sides' items, so the key serves either pane.
    for (const char* side : {"zLok", "zRem"})
        for (const auto& [item, key] : {std::pair{"Ref", "F5"}, std::pair{"NF", "F7"}, std::pair{"RS", "F2"},
                                        std::pair{"DS", "Del"}, std::pair{"DF", "Del"}}) {
            // Side and suffix make the item's name: "zLok" and "Ref" give "zLokRef".
            const QString name = QLatin1String(side) + QLatin1String(item);
            QAction* action = window->menuItem(name);
            ASSERT_NE(action, nullptr) << name.toStdString();
            // Takes what follows the tab, so "&Refresh\tF5" gives "F5". A caption without a tab
            // gives an empty string and fails.
            EXPECT_EQ(action->text().section('\t', 1), QLatin1String(key)) << name.toStdString();
        }

    QSet<QChar> letters;
    for (QAction* menu : window->menuBar()->actions()) {
        const QString title = menu->text();
        const qsizetype amp = title.indexOf('&');
        // The second condition keeps the at() below in range when a title ends in an ampersand.
        ASSERT_TRUE(amp >= 0 && amp + 1 < title.size()) << title.toStdString() << " has no mnemonic";
        // Lower case, because Alt with a letter opens a menu whichever case the title uses:
        // "&File" gives f, "&Option" gives o.
        const QChar letter = title.at(amp + 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << title.toStdString() << " shares its letter";
        letters.insert(letter);
    }
}

TEST_F(MainWindow, StartUpSetsTheMaskAndTheWebPageGoesToTheShell)
{
    EXPECT_EQ(window->FileMask, QStringLiteral("*.*"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zephtra"));
    EXPECT_EQ(window->txtport->text(), QStringLiteral("21"));
    EXPECT_TRUE(window->Command4->isDefault());
    EXPECT_EQ(window->txtpass->echoMode(), QLineEdit::Password);

    // click() runs the handler before it returns, so the request can be read on the next line
    // without waiting.
    window->Command5->click();
    ASSERT_EQ(shell.requests.size(), 1u);
    EXPECT_EQ(shell.requests[0].target, settings::productWebPage());
}

TEST_F(MainWindow, AboutIsOneWindowHiddenByOkAndShownAgain)
{
    window->zAbout();
    // The pointer is kept so that the later checks can tell a window shown again from a new one.
    Form1* about = window->aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About : Zephtra"));
    EXPECT_EQ(about->panel.lblVersion->text(), QStringLiteral("Version : 1.0"));
    // OK must hide the window and not delete it, since the same object is used again below.
    about->Command1->click();
    EXPECT_FALSE(about->isVisible());
    window->zAbout();
    EXPECT_EQ(window->aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
    const QWidgetList tops = QApplication::topLevelWidgets();
    // Counts the real top-level windows as well, which would reveal a second Form1 that
    // aboutWindow() does not report.
    EXPECT_EQ(std::count_if(tops.begin(), tops.end(),
                            [](QWidget* w) { return qobject_cast<Form1*>(w) != nullptr; }),
              1);
    about->lblCompany_Click();
    ASSERT_EQ(shell.requests.size(), 1u);
    EXPECT_EQ(shell.requests[0].target, settings::productWebPage());
}

TEST_F(MainWindow, ClosingTheMainWindowTakesTheOtherWindowsWithIt)
{
    window->show();
    window->zAbout();
    ASSERT_TRUE(window->aboutWindow()->isVisible());
    window->zEnd();
    // zEnd closes the window but does not destroy it; the fixture still owns it, so it can be
    // questioned here.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->aboutWindow()->isVisible());
    // Both handles in the shared connection state must be zero after shut-down, which is how the
    // state reads with nothing open.
    EXPECT_EQ(currentState().hOpen, 0u);
    EXPECT_EQ(currentState().hConnection, 0u);
    // Later waits still run: shut-down ended no event loop of its own.
    int fired = 0;
    QTimer::singleShot(10, [&fired] { ++fired; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 1000));
}

// ---- the activity log ----

class Log : public ::testing::Test {
protected:
    // Declared before the log, which holds a pointer to it, so the view is built first and
    // destroyed last.
    QPlainTextEdit view;
    ActivityLog log{&view};
    // Anchored at the start only, so the same pattern fits a bare time and a whole stamped line.
    // The hour may have one digit.
    const QRegularExpression time{QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}")};
};

TEST_F(Log, LineForms)
{
    log.line(QStringLiteral(" > Server disconnected."));
    log.bannerAndLine(QStringLiteral("My Site"), QStringLiteral(" > Connecting to: ftp.example.org..."));
    log.untimed(QStringLiteral("1.) /pub/a.txt"));
    log.lineAndUntimed(QStringLiteral(" > Accomplishing data transfer..."),
                       QStringLiteral(" > Downloading from: /a, to: /tmp/a"));

    const QStringList lines = log.text().split(QStringLiteral("\r\n"));
    // The four calls write 1 + 2 + 1 + 2 = 6 lines. Splitting after the final CR LF adds an empty
    // seventh piece.
    ASSERT_EQ(lines.size(), 7) << log.text().toStdString();
    EXPECT_TRUE(lines.last().isEmpty());  // every line ends in CR LF

    // The time is checked for its form only: the lines were stamped a moment earlier, so comparing
    // the values could fail when the second changes.
    const QString t = ActivityLog::timeText();
    const QString d = ActivityLog::dateText();
    EXPECT_TRUE(time.match(t).hasMatch()) << t.toStdString();
    EXPECT_FALSE(t.contains(QLatin1Char(' ')));  // the blank of " > " is the only separator
    auto stamped = [&](const QString& line, const QString& rest) {
        EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
        EXPECT_TRUE(line.endsWith(rest)) << line.toStdString();
        // The first " > " must start exactly where the expected rest starts. In "12:34:56 > Server
        // disconnected." that is 31 - 23 = 8, directly after the time.
        EXPECT_EQ(line.indexOf(QStringLiteral(" > ")), line.size() - rest.size());
    };
    stamped(lines[0], QStringLiteral(" > Server disconnected."));
    // A banner carries the date as well as the time, and the site's name is put in capitals.
    EXPECT_TRUE(lines[1].startsWith(d + QStringLiteral(", "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" *** MY SITE ***")));
    stamped(lines[2], QStringLiteral(" > Connecting to: ftp.example.org..."));
    EXPECT_EQ(lines[3], QStringLiteral("1.) /pub/a.txt"));
    stamped(lines[4], QStringLiteral(" > Accomplishing data transfer..."));
    EXPECT_EQ(lines[5], QStringLiteral(" > Downloading from: /a, to: /tmp/a"));

    // The view shows the same lines.
    EXPECT_EQ(view.toPlainText(), lines.mid(0, 6).join(QLatin1Char('\n')));
}

TEST_F(Log, WriteAppendsAtTheEndAndKeepsTheUsersSelection)
{
    // Forty lines are far more than a view 100 pixels high can show, so there is something to
    // scroll away from.
    for (int i = 0; i < 40; ++i)
        log.line(QStringLiteral(" > line %1").arg(i));
    view.resize(300, 100);
    // The user selects "line 3" near the top and reads there.
    QTextCursor c = view.document()->find(QStringLiteral("line 3"));
    ASSERT_FALSE(c.isNull());
    view.setTextCursor(c);
    // Set after the cursor, because placing a cursor can scroll the view to make it visible.
    view.verticalScrollBar()->setValue(0);

    log.line(QStringLiteral(" > after"));

    // Appending must not move the user's cursor or scroll to the end, or someone reading older
    // lines would lose the place with each new message.
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("line 3"));
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(view.toPlainText().endsWith(QStringLiteral(" > after")));
    EXPECT_TRUE(view.toPlainText().contains(QStringLiteral(" > line 3")));
    EXPECT_TRUE(log.text().endsWith(QStringLiteral(" > after\r\n")));
}

TEST(LogClear, EmptiesTextAndView)
{
    QPlainTextEdit view;
    ActivityLog log(&view);
    log.line(QStringLiteral(" > x"));
    log.clear();
    EXPECT_TRUE(log.text().isEmpty());
    EXPECT_TRUE(view.toPlainText().isEmpty());
    log.untimed(QStringLiteral("y"));
    // Exactly "y": the first line after a clear gets no line break before it, as it would if the
    // log still counted the old lines.
    EXPECT_EQ(view.toPlainText(), QStringLiteral("y"));
}

// ---- message boxes ----

// A question's default button (Enter) is the caller's choice; Esc is No.
TEST(WidgetDialogs, QuestionsTakeTheirDefaultButtonFromTheCaller)
{
    using Answer = Dialogs::Answer;
    // Both answers are tried, so a box with a fixed default button would fail one of the two
    // rounds.
    for (const Answer byDefault : {Answer::Yes, Answer::No}) {
        QTimer press;
        // question() blocks in an event loop of its own, so the box can only be reached from a
        // timer that fires inside that loop.
        press.setInterval(10);
        QObject::connect(&press, &QTimer::timeout, [&] {
            // Null until the box is up; the timer then simply tries again 10 ms later.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            press.stop();
            EXPECT_EQ(box->defaultButton(),
                      box->button(byDefault == Answer::No ? QMessageBox::No : QMessageBox::Yes));
            EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
            box->defaultButton()->click();
        });
        // Started before the question, since nothing after that call runs until the box is
        // answered.
        press.start();
        EXPECT_EQ(WidgetDialogs().question("Replace it?", Dialogs::Icon::Question, {}, byDefault), byDefault);
    }
}

// ---- file pictures and date texts ----

TEST(FileTypeIcon, PictureByExtension)
{
    // The last extension decides, in any case: "archive.txt.zip" is 7 for zip, not 3 for txt.
    // Index 10 is for everything else, including an unknown extension ("backup.tar.gz"), none at
    // all, an empty one ("ends.") and a name that only begins with a dot.
    const struct {
        const char* name;
        int index;
    } table[] = {
        {"PHOTO.JPG", 1}, {"photo.jpg", 1}, {"a.jpeg", 1}, {"a.jpe", 1}, {"a.bmp", 1},
        {"index.html", 2}, {"a.htm", 2}, {"a.xml", 2}, {"a.asp", 2},
        {"a.txt", 3}, {"a.log", 3}, {"a.doc", 3}, {"a.rtf", 3}, {"Office.ftp", 3}, {"a.ini", 3}, {"a.dat", 3},
        {"a.GIF", 4}, {"a.js", 5}, {"a.css", 5}, {"a.cgi", 5},
        {"Song.Mp3", 6}, {"a.ram", 6}, {"a.au", 6}, {"a.vaw", 6}, {"sound.wav", 6}, {"LOUD.WAV", 6},
        {"a.zip", 7}, {"a.arj", 7}, {"a.avi", 8}, {"a.mpg", 8}, {"a.mpeg", 8}, {"a.mov", 8},
        {"a.exe", 9}, {"a.com", 9}, {"a.bat", 9},
        {"backup.tar.gz", 10}, {"README", 10}, {"ends.", 10}, {"", 10}, {".profile", 10},
        {"archive.txt.zip", 7},
    };
    for (const auto& row : table)
        EXPECT_EQ(FileTypeIcon(QString::fromUtf8(row.name)), row.index) << row.name;
}

TEST(SystemTimeText, DayMonthYearHourMinute)
{
    // SYSTEMTIME runs year, month, day of the week, day, hour, minute, second, millisecond. In the
    // second row 5 is the weekday and 24 the day. Minutes are padded to two digits, hours are not,
    // and seconds are cut off: 9:07:59 gives "9:07".
    const struct {
        SYSTEMTIME t;
        const char* text;
    } table[] = {
        {{2004, 3, 5, 5, 9, 7, 59, 0}, "5.3.2004 9:07"},
        {{2004, 12, 5, 24, 23, 0, 0, 0}, "24.12.2004 23:00"},
        {{2005, 1, 6, 1, 0, 0, 0, 0}, "1.1.2005 0:00"},
        {{1999, 10, 0, 31, 12, 59, 30, 999}, "31.10.1999 12:59"},
    };
    for (const auto& row : table)
        EXPECT_EQ(SystemTimeText(row.t).toStdString(), std::string(row.text));
}

TEST(ImageLists, EveryIndexHasAPicture)
{
    EXPECT_EQ(images::imageList1().count(), 13);
    EXPECT_EQ(images::imageList4().count(), 10);
    EXPECT_EQ(images::imageList5().count(), 8);
    // Picture indexes start at 1, so the loops run up to and including the count.
    for (int i = 1; i <= 13; ++i)
        EXPECT_FALSE(images::imageList1().icon(i).pixmap(16, 16).isNull()) << i;
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE(images::imageList4().icon(i).pixmap(32, 32).isNull()) << i;
    for (int i = 1; i <= 8; ++i)
        EXPECT_FALSE(images::imageList5().icon(i).pixmap(16, 16).isNull()) << i;
    // The indexes just outside 1 to 13 give a null icon and not a neighbouring picture.
    EXPECT_TRUE(images::imageList1().icon(0).isNull());
    EXPECT_TRUE(images::imageList1().icon(14).isNull());
}

// ---- splash ----

TEST(Splash, ShowsTheVersionAndLeadsToTheMainWindowOnceWhicheverWayItCloses)
{
    enum Way { Timer, Key, Click };
    for (Way way : {Timer, Key, Click}) {
        int shown = 0;
        // The splash deletes itself after it closes, so nothing here deletes it. QPointer turns
        // null at that moment, which the test relies on.
        QPointer<frmSplash> splash = new frmSplash([&shown] { ++shown; });
        splash->show();
        EXPECT_EQ(splash->panel.lblVersion->text(), QStringLiteral("Version 1.0.0"));
        EXPECT_EQ(splash->panel.lblProductName->text(), QStringLiteral("Zephtra"));
        EXPECT_EQ(splash->Timer1->interval(), 1100);
        EXPECT_TRUE(splash->Timer1->isActive());
        switch (way) {
        // The handler is called directly, so this round need not wait out the 1100 ms.
        case Timer: splash->Timer1_Timer(); break;
        case Key: QTest::keyClick(splash.data(), Qt::Key_Space); break;
        // The click lands on a child label and not on the splash itself, so clicks on its children
        // have to close it too.
        case Click: QTest::mouseClick(splash->panel.lblPlatform, Qt::LeftButton); break;
        }
        EXPECT_EQ(shown, 1) << way;
        // Whatever comes after it closes does not show the main window again.
        if (splash) {
            // A closed splash can stay alive until its deferred deletion is handled. A late key or
            // timer tick in that gap must not raise the count to 2.
            QTest::keyClick(splash.data(), Qt::Key_A);
            splash->Timer1_Timer();
        }
        // deleteLater() only posts an event; sending the DeferredDelete events by hand destroys
        // the splash now, without returning to the main event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(shown, 1) << way;
        EXPECT_TRUE(splash.isNull()) << way;
    }
}

TEST(Splash, TimerClosesItAfter1100Ms)
{
    int shown = 0;
    auto* splash = new frmSplash([&shown] { ++shown; });
    splash->show();
    // Well short of 1100 ms, so a splash that closes at once is caught. The wait below leaves
    // ample room for a slow machine.
    QTest::qWait(600);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 3000));
}

}  // namespace
