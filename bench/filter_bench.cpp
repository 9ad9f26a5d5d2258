// The filter box over a list of 100,000 entries: for each key press of a
// few typed filters, the time from the key to the list repainted, on the
// real window (offscreen). Prints one line per filter kind:
//   ms_<kind>_median, ms_<kind>_worst  (over every key press of that kind)
// and the peak memory. Usage: filter_bench [entries].
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <vector>

#include "app/ui/filelist.h"
#include "app/ui/frmmain.h"
#include "app/ui/listfilter.h"
#include "bench/windowbench.h"
#include "platform/settings.h"
#include "platform/userfolders.h"
#include "platform/ui/services.h"
#include "support/usersettings.h"

namespace {

const char* const kWords[] = {"report", "invoice", "photo", "backup", "notes", "draft", "final", "data"};
const char* const kExtensions[] = {"txt", "jpg", "zip", "pdf", "html", "c", "o", "log"};

// Seen when the list's viewport has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir home;
    usersettings::useScratchFolder();
    userfolders::setProgramFolder(home.path());
    usersettings::startLocalIn(home.path());

    frmmain window;
    window.resize(1400, 900);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    // The remote list as a listing fills it: items made whole, added in one go.
    QTreeWidget* list = window.ListView2;
    QList<QTreeWidgetItem*> items;
    items.reserve(entries);
    for (int i = 0; i < entries; ++i) {
        auto* item = new FileListItem;
        item->setText(0, QStringLiteral("%1_%2_%3.%4")
                             .arg(QLatin1String(kWords[i % 8]))
                             .arg(i / 8)
                             .arg(QLatin1String(kWords[(i / 64) % 8]))
                             .arg(QLatin1String(kExtensions[(i / 3) % 8])));
        item->setText(1, QString::number(i));
        item->setSortKey(1, i);
        item->setText(3, QString::number(i));
        items << item;
    }
    list->addTopLevelItems(items);
    window.Filter2->apply();
    QCoreApplication::processEvents();

    PaintWatch watch;
    list->viewport()->installEventFilter(&watch);
    QLineEdit* box = window.Filter2->box();

    struct Typed {
        const char* kind;
        QString keys;  // typed one by one; '\b' is Backspace
    };
    const Typed typed[] = {
        {"contains", QStringLiteral("report_12\b\b\b\b\b\b\b\b\b")},
        {"wildcard", QStringLiteral("*.pdf\b\b\b\b\b")},
        {"expression", QStringLiteral("/^photo_\\d+1_\b\b\b\b\b\b\b\b\b\b\b\b\b")},
    };
    for (const Typed& t : typed) {
        std::vector<double> ms;
        for (const QChar c : t.keys) {
            watch.painted = false;
            QElapsedTimer timer;
            timer.start();
            if (c == QLatin1Char('\b'))
                QTest::keyClick(box, Qt::Key_Backspace);
            else
                QTest::keyClicks(box, QString(c));
            while (!watch.painted && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (qEnvironmentVariableIsSet("FILTER_BENCH_EACH"))
                std::printf("  %s key %d: %.1f ms, %d shown\n", t.kind, int(ms.size()), ms.back(), window.Filter2->shown());
        }
        const std::string kind = t.kind;
        windowbench::line(("ms_" + kind + "_median").c_str(), windowbench::percentile(ms, 0.5));
        windowbench::line(("ms_" + kind + "_worst").c_str(), *std::max_element(ms.begin(), ms.end()));
    }
    std::printf("entries %d shown_at_end %d\n", window.Filter2->total(), window.Filter2->shown());
    std::printf("peak_rss_kib %ld\n", windowbench::peakRssKiB());
    return 0;
}
