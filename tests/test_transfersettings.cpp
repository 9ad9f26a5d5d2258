// Tools > "Transfer settings…": what the window shows, what OK puts in force
// at once and keeps in the window's settings file, what a later start reads
// back, and what an edited file is brought to.
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "platform/settings.h"
#include "support/servicesettings.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/transferservice.h"
#include "transfer/transfersettings.h"
#include "transfer/ui/frmsettings.h"

namespace {

void PrintTo(const TransferSettings& s, std::ostream* os)
{
    *os << "{atOnce " << s.transfersAtOnce << ", down " << s.downloadKib << ", up " << s.uploadKib
        << ", keepAlive " << s.keepAlive << ", idle " << s.idleSeconds << "s}";
}

class TransferSettingsWindow : public ui::MainWindowTest {
protected:
    frmTransferSettings& open()
    {
        QAction* item = window->findChild<QAction*>(QStringLiteral("zTransferSettings"));
        EXPECT_TRUE(item != nullptr);
        EXPECT_EQ(item->text(), QStringLiteral("Transfer settings\u2026"));
        item->trigger();
        frmTransferSettings* w = window->transferSettingsWindow();
        EXPECT_TRUE(w != nullptr && w->isVisible());
        return *w;
    }
    static void set(frmTransferSettings& w, const TransferSettings& s)
    {
        w.AtOnce->setValue(s.transfersAtOnce);
        w.DownloadLimit->setValue(s.downloadKib);
        w.UploadLimit->setValue(s.uploadKib);
        w.KeepAlive->setChecked(s.keepAlive);
        w.IdleTime->setValue(s.idleSeconds);
    }
};

TEST_F(TransferSettingsWindow, OkPutsTheValuesInForceAtOnceAndALaterStartReadsThemBack)
{
    frmTransferSettings& w = open();
    // It opens on what is in force (the tests' pin of one connection).
    EXPECT_EQ(w.values(), window->transferSettings());
    EXPECT_EQ(w.AtOnce->value(), 1);
    EXPECT_EQ(w.DownloadLimit->text(), QStringLiteral("No limit"));

    const TransferSettings chosen{4, 512, 2048, false, 90};
    set(w, chosen);
    w.Buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(window->transferSettings(), chosen);
    const TransferService::Settings inForce = window->transfers().settings();
    EXPECT_EQ(inForce.transfersAtOnce, 4);
    EXPECT_EQ(inForce.downloadKib, 512);
    EXPECT_EQ(inForce.uploadKib, 2048);
    EXPECT_EQ(inForce.idleMs, 90000);
    EXPECT_FALSE(window->transferSettings().keepAlive);
    const QByteArray text = usersettings::fileText();
    EXPECT_TRUE(text.contains("[transfers]") && text.contains("atOnce=4") && text.contains("downloadKiBps=512"))
        << text.toStdString();

    // Another start of the program: a new window, its service made with
    // the defaults, takes them from the file.
    window.reset();
    window = std::make_unique<frmmain>();
    EXPECT_EQ(window->transferSettings(), chosen);
}

TEST_F(TransferSettingsWindow, CancelChangesNothingAndTheNextOpeningShowsWhatIsInForce)
{
    const TransferSettings inForce = window->transferSettings();
    const QByteArray file = usersettings::fileText();
    frmTransferSettings& w = open();
    set(w, {7, 100, 100, false, 600});
    w.Buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(window->transferSettings(), inForce);
    EXPECT_EQ(usersettings::fileText(), file);

    // Values changed elsewhere meanwhile are what the window shows next.
    changeSettings(window->transfers(), [](auto& s) { s.downloadKib = 64; });
    frmTransferSettings& again = open();
    EXPECT_EQ(&again, &w);
    EXPECT_EQ(again.DownloadLimit->value(), 64);
    EXPECT_EQ(again.AtOnce->value(), inForce.transfersAtOnce);
}

// A settings file of before these choices leaves the values a new window's
// transfer service is made with: the defaults.
TEST_F(TransferSettingsWindow, AFileWithoutThemChangesNothingAtStart)
{
    window.reset();
    usersettings::clear();
    usersettings::startLocalIn(dir.path());
    window = std::make_unique<frmmain>();
    EXPECT_EQ(window->transferSettings(), TransferSettings{});
    const TransferService::Settings made = window->transfers().settings();
    EXPECT_EQ(made.transfersAtOnce, TransferService::Settings{}.transfersAtOnce);
    EXPECT_EQ(made.idleMs, TransferService::Settings{}.idleMs);
}

// What an edited file holds is brought into range; what is not a number
// keeps the value in force.
TEST(TransferSettingsFile, EditedValuesAreBoundedOrIgnored)
{
    struct Row {
        const char* key;
        QVariant value;
        TransferSettings want;
    };
    const TransferSettings base{2, 10, 20, true, 60};
    const Row rows[] = {
        {"transfers/atOnce", 0, {1, 10, 20, true, 60}},
        {"transfers/atOnce", 99, {10, 10, 20, true, 60}},
        {"transfers/atOnce", "many", base},
        {"transfers/downloadKiBps", -5, {2, 0, 20, true, 60}},
        {"transfers/uploadKiBps", 4096, {2, 10, 4096, true, 60}},
        {"transfers/keepAlive", false, {2, 10, 20, false, 60}},
        {"transfers/idleSeconds", 0, {2, 10, 20, true, TransferSettings::kMinIdleSeconds}},
        {"transfers/idleSeconds", "90s", base},
    };
    QTemporaryDir dir;
    for (const Row& r : rows) {
        QSettings file(dir.filePath(QStringLiteral("t.ini")), QSettings::IniFormat);
        file.clear();
        file.setValue(QLatin1String(r.key), r.value);
        EXPECT_EQ(TransferSettings::read(file, base), r.want) << r.key << " = " << r.value.toString().toStdString();
    }
    // What is written reads back whole.
    QSettings file(dir.filePath(QStringLiteral("w.ini")), QSettings::IniFormat);
    const TransferSettings written{5, 1, 2, false, 120};
    written.write(file);
    EXPECT_EQ(TransferSettings::read(file, TransferSettings{}), written);
}

}  // namespace
