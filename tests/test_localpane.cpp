// The local pane driven through the real main window on temporary folders:
// what the file list shows, the folder and drive lists, sorting, the context
// menu and the drag.
#include <QComboBox>
#include <QDrag>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QTimeZone>
#include <ctime>

#include "app/ui/imagelists.h"
#include "app/numberpattern.h"
#include "local/localfs.h"
#include "local_fixture.h"
#include "remote/filetypes.h"

using localtest::LocalPane;
using localtest::makeFile;

namespace {

QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// What the locale itself writes for a local date-time: its short date, a
// blank and its long time, the zone being the one in force at that time.
// Built from Qt's own formatting rather than from the list's code.
QString localeText(const QDateTime& t, bool dateOnly = false)
{
    const QLocale l = QLocale::system();
    const QString date = l.toString(t.date(), QLocale::ShortFormat);
    return dateOnly ? date : date + QLatin1Char(' ') + l.toString(t, l.timeFormat(QLocale::LongFormat));
}

QString dot(const char* text)
{
    // The size patterns are written with "." for the user's separator.
    return QString::fromLatin1(text).replace(QLatin1Char('.'), numfmt::decimalSeparator());
}

}  // namespace

TEST_F(LocalPane, ListsFilesWithSizesDatesBytesAndPictures)
{
    const QDateTime morning = local(2004, 3, 5, 9, 7, 59);
    const QDateTime midnight = local(2010, 1, 2, 0, 0, 0);
    makeFile(path("a.txt"), 0, morning);
    makeFile(path("Photo.JPG"), 123456, midnight);
    makeFile(path("b.zip"), 1234567, morning);
    makeFile(path("README"), 500, morning);
    makeFile(path(".hidden"), 10, morning);
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral(".git")));
    ASSERT_TRUE(QFile::link(path("b.zip"), path("link.zip")));   // a link counts as its file
    ASSERT_TRUE(QFile::link(path("nothing"), path("dangling")));  // points nowhere: not listed

    frmmain& w = start();

    EXPECT_EQ(currentState().LocalDir, dir + QLatin1Char('/'));
    EXPECT_FALSE(w.File1->isVisible());
    QStringList file1;
    for (int i = 0; i < w.File1->count(); ++i)
        file1 << w.File1->item(i)->text();
    EXPECT_EQ(file1, (QStringList{"a.txt", "b.zip", "link.zip", "Photo.JPG", "README"}));
    EXPECT_EQ(names(), file1);  // File1's order while sorting is off

    const struct {
        const char* name;
        const char* size;
        QString date;
        const char* bytes;
        int picture;
    } rows[] = {
        {"a.txt", "  0. Kb", localeText(morning), " 0", pic::Text},
        {"b.zip", " 1 234.57 Kb", localeText(morning), " 1234567", pic::Archive},
        {"link.zip", " 1 234.57 Kb", localeText(morning), " 1234567", pic::Archive},
        {"Photo.JPG", "  123.46 Kb", localeText(midnight, true), " 123456", pic::Picture},
        {"README", "  0.5 Kb", localeText(morning), " 500", pic::Other},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QTreeWidgetItem* it = item(QLatin1String(r.name));
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->text(1), dot(r.size));
        EXPECT_EQ(it->text(2), r.date);
        EXPECT_EQ(it->text(3), QLatin1String(r.bytes));
        EXPECT_EQ(it->icon(0).cacheKey(), images::imageList1().icon(r.picture).cacheKey());
    }
    EXPECT_TRUE(w.ListView1->isColumnHidden(3));
    EXPECT_TRUE(noSelection());

    // Folders are in the folder list only, hidden ones nowhere.
    EXPECT_TRUE(dir1Texts().contains(QStringLiteral("sub")));
    EXPECT_FALSE(dir1Texts().contains(QStringLiteral(".git")));
    EXPECT_FALSE(names().contains(QStringLiteral("sub")));
}

TEST_F(LocalPane, DateTextFollowsTheLocaleInEachZone)
{
    // The list reads times and writes the zone its own way, once per refill;
    // each text must still be what the locale writes for that file, summer
    // and winter, in whatever zone the user is.
    const QByteArray oldTz = qgetenv("TZ");
    for (const char* zone : {"UTC", "Europe/Prague", "America/New_York"}) {
        SCOPED_TRACE(zone);
        if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QLatin1String(zone)))
            continue;
        qputenv("TZ", zone);
        ::tzset();
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QList<QDateTime> times;
        for (int i = 0; i < 6; ++i)
            times << local(1999 + i * 5, 1 + i * 2, 1 + i * 5, 1 + i * 4, i * 9, i * 11);
        times << local(2024, 7, 15, 0, 0, 1);  // a second after midnight keeps its time
        times << local(2024, 7, 16, 0, 0, 0);  // midnight itself: the date alone
        for (int i = 0; i < times.size(); ++i)
            makeFile(path(QStringLiteral("f%1").arg(i)), i, times[i]);
        start();
        for (int i = 0; i < times.size(); ++i) {
            QTreeWidgetItem* it = item(QStringLiteral("f%1").arg(i));
            ASSERT_NE(it, nullptr);
            EXPECT_EQ(it->text(2), localeText(times[i], i == times.size() - 1)) << i;
        }
    }
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    ::tzset();
}

TEST_F(LocalPane, FolderListShowsThePathDownAndTheSubfoldersBelow)
{
    ASSERT_TRUE(QDir().mkpath(path("Deep/inner")));
    ASSERT_TRUE(QDir().mkpath(path("alpha")));
    makeFile(path("Deep/in-deep.txt"), 3);
    frmmain& w = start();

    // "/", each folder down to the current one, then its subfolders sorted
    // without regard to case, each one level further in.
    QStringList chain = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    chain.prepend(QStringLiteral("/"));
    EXPECT_EQ(dir1Texts(), chain + QStringList({"alpha", "Deep"}));
    for (int i = 0; i < w.Dir1->count(); ++i)
        EXPECT_EQ(w.Dir1->item(i)->data(Qt::UserRole + 1).toInt(), std::min(i, int(chain.size())));
    EXPECT_EQ(w.Dir1->currentItem()->text(), QStringLiteral("prog"));

    // A double-click opens a subfolder: the lists and LocalDir follow.
    openInDir1(QStringLiteral("Deep"));
    EXPECT_EQ(currentState().LocalDir, path("Deep/"));
    EXPECT_EQ(names(), QStringList{"in-deep.txt"});
    EXPECT_EQ(dir1Texts(), chain + QStringList({"Deep", "inner"}));

    // ...and one on a folder of the path goes back up.
    openInDir1(QStringLiteral("prog"));
    EXPECT_EQ(currentState().LocalDir, dir + QLatin1Char('/'));
    EXPECT_TRUE(names().isEmpty());  // an empty folder lists no files, and no ".."
}

TEST_F(LocalPane, AtTheRootLocalDirIsASingleSlash)
{
    frmmain& w = start();
    openInDir1(QStringLiteral("/"));
    EXPECT_EQ(currentState().LocalDir, QStringLiteral("/"));
    EXPECT_EQ(w.Dir1->item(0)->text(), QStringLiteral("/"));
    EXPECT_EQ(w.Dir1->currentItem(), w.Dir1->item(0));
    EXPECT_EQ(w.Drive1->currentText(), QStringLiteral("/"));
    EXPECT_TRUE(dir1Texts().contains(QStringLiteral("tmp")));
    EXPECT_FALSE(names().contains(QStringLiteral("tmp")));
}

TEST_F(LocalPane, DriveListOffersRootAndHomeAndFollowsTheFolder)
{
    frmmain& w = start();
    ASSERT_GE(w.Drive1->count(), 2);
    EXPECT_EQ(w.Drive1->itemText(0), QStringLiteral("/"));
    EXPECT_EQ(w.Drive1->itemText(1), localfs::folderPath(QDir::homePath()));

    // Choosing the root moves the folder list there.
    w.Drive1->setCurrentIndex(0);
    emit w.Drive1->activated(0);
    EXPECT_EQ(currentState().LocalDir, QStringLiteral("/"));
}

TEST_F(LocalPane, AFolderThatCannotBeListedIsRefusedAndTheListsStay)
{
    makeFile(path("keep.txt"), 1);
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("gone")));
    frmmain& w = start();
    const QStringList before = dir1Texts();

    ASSERT_TRUE(QDir(dir).rmdir(QStringLiteral("gone")));  // removed behind the list's back
    openInDir1(QStringLiteral("gone"));

    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(dialogs.lastText(),
              QStringLiteral("The folder \"%1\" can't be opened: No such file or directory").arg(path("gone")));
    EXPECT_EQ(currentState().LocalDir, dir + QLatin1Char('/'));
    EXPECT_EQ(names(), QStringList{"keep.txt"});
    EXPECT_EQ(dir1Texts(), before);
    EXPECT_EQ(w.Dir1->currentItem()->text(), QStringLiteral("prog"));
}

TEST_F(LocalPane, ARefillOfAFolderRemovedMeanwhileStepsUpToOneThatExists)
{
    ASSERT_TRUE(QDir().mkpath(path("a/b")));
    start();
    openInDir1(QStringLiteral("a"));
    openInDir1(QStringLiteral("b"));
    ASSERT_EQ(currentState().LocalDir, path("a/b/"));

    ASSERT_TRUE(QDir(path("a")).removeRecursively());  // behind the list's back
    window->zLokRef();
    EXPECT_EQ(currentState().LocalDir, dir + QLatin1Char('/'));
    EXPECT_TRUE(dialogs.calls().empty());
}

// Column, and the names in ascending order of that column. The sizes and
// dates are chosen so that their texts sort otherwise.
struct SortCase {
    int column;
    QStringList ascending;
};

class LocalSort : public LocalPane, public ::testing::WithParamInterface<SortCase> {};

TEST_P(LocalSort, EachColumnBothWaysKeptAfterARefill)
{
    makeFile(path("b.txt"), 5000, local(2004, 1, 10, 12, 0, 0));    // "  5. Kb", "10 ..."
    makeFile(path("A.txt"), 12000, local(2004, 1, 2, 12, 0, 0));    // "  12. Kb", "2 ..."
    makeFile(path("c.TXT"), 1234567, local(2003, 12, 31, 23, 59, 0));
    makeFile(path("d.txt"), 500, local(2004, 1, 2, 13, 0, 0));
    frmmain& w = start();
    const SortCase& c = GetParam();
    QStringList descending = c.ascending;
    std::reverse(descending.begin(), descending.end());

    // Name ascending is in force from the start: a first click on Name
    // turns it over, a first click on another column sorts it ascending and
    // the second turns it over.
    EXPECT_EQ(names(), (QStringList{"A.txt", "b.txt", "c.TXT", "d.txt"}));
    if (c.column != 0) {
        emit w.ListView1->header()->sectionClicked(c.column);
        EXPECT_EQ(names(), c.ascending);
    }
    emit w.ListView1->header()->sectionClicked(c.column);
    EXPECT_EQ(names(), descending);
    w.zLokRef();
    EXPECT_EQ(names(), descending);
    EXPECT_TRUE(noSelection());

    emit w.ListView1->header()->sectionClicked(c.column);
    EXPECT_EQ(names(), c.ascending);

    // A file added outside lands in its place at the next refill.
    makeFile(path("e.txt"), 1, local(2000, 1, 1, 1, 0, 0));
    w.zLokRef();
    QStringList withNew = c.ascending;
    withNew.insert(c.column == 0 ? 4 : 0, QStringLiteral("e.txt"));
    EXPECT_EQ(names(), withNew);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, LocalSort,
    ::testing::Values(SortCase{0, {"A.txt", "b.txt", "c.TXT", "d.txt"}},
                      SortCase{1, {"d.txt", "b.txt", "A.txt", "c.TXT"}},
                      SortCase{2, {"c.TXT", "A.txt", "d.txt", "b.txt"}}));

TEST_F(LocalPane, ANewColumnSortsAscendingAfterADescendingOne)
{
    makeFile(path("x"), 1, local(2001, 1, 1, 1, 0, 0));
    makeFile(path("y"), 2, local(2002, 1, 1, 1, 0, 0));
    frmmain& w = start();
    emit w.ListView1->header()->sectionClicked(0);  // names, in force, turned over
    EXPECT_EQ(names(), (QStringList{"y", "x"}));
    emit w.ListView1->header()->sectionClicked(2);  // then dates, a new column, ascending
    EXPECT_EQ(names(), (QStringList{"x", "y"}));
}

TEST_F(LocalPane, RightClickAnywhereShowsTheClientMenu)
{
    makeFile(path("one.txt"), 1);
    frmmain& w = start();
    const QPoint onItem = w.ListView1->visualItemRect(item(QStringLiteral("one.txt"))).center();
    const QPoint empty(5, w.ListView1->viewport()->height() - 5);
    for (const QPoint& at : {onItem, empty}) {
        mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        EXPECT_TRUE(w.zLocal->isVisible());
        w.zLocal->hide();
        mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    }
    QStringList items;
    for (QAction* a : w.zLocal->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(items, (QStringList{"zLokRef", "-", "zLokUp", "zLokUpDir", "zLokNF", "zLokDF", "zLokDS", "zLokRS", "-", "zLokFind"}));
}

TEST_F(LocalPane, DraggingASelectedItemShowsItsPictureAndCarriesTheFile)
{
    makeFile(path("one.txt"), 7);
    frmmain& w = start();
    const QPoint at = w.ListView1->visualItemRect(item(QStringLiteral("one.txt"))).center();
    const QPoint far = at + QPoint(QApplication::startDragDistance() + 10, 0);
    const QPoint empty(5, w.ListView1->viewport()->height() - 5);

    // No item selected under the press: no drag.
    mouse(QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, empty + QPoint(40, -40), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, empty, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.ListView1->findChild<QDrag*>(), nullptr);

    // Press on the file (which selects it) and move.
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(item(QStringLiteral("one.txt"))->isSelected());
    mouse(QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton);
    QDrag* drag = w.ListView1->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr);
    EXPECT_FALSE(drag->pixmap().isNull());
    EXPECT_GT(drag->pixmap().width(), 16);  // the picture and the name
    // The file's URL, which the remote side and file managers take.
    ASSERT_EQ(drag->mimeData()->urls().size(), 1);
    EXPECT_EQ(drag->mimeData()->urls()[0].toLocalFile(), path("one.txt"));
    mouse(QEvent::MouseButtonRelease, far, Qt::LeftButton, Qt::NoButton);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QFile::exists(path("one.txt")));
    EXPECT_EQ(names(), QStringList{"one.txt"});
}

TEST(LocalPaths, FolderPathsNamesAndParents)
{
    const struct {
        const char* in;
        const char* folder;
        const char* withSlash;
        const char* name;
        const char* parent;
    } rows[] = {
        {"/", "/", "/", "/", ""},
        {"/Old", "/Old", "/Old/", "Old", "/"},
        {"/Data/Old/", "/Data/Old", "/Data/Old/", "Old", "/Data"},
        {"/Data//x/../Old", "/Data/Old", "/Data/Old/", "Old", "/Data"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        const QString f = localfs::folderPath(QLatin1String(r.in));
        EXPECT_EQ(f, QLatin1String(r.folder));
        EXPECT_EQ(localfs::withSlash(f), QLatin1String(r.withSlash));
        EXPECT_EQ(localfs::folderName(f), QLatin1String(r.name));
        EXPECT_EQ(localfs::parentFolder(f), QLatin1String(r.parent));
    }
}
