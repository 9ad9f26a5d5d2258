// Saved passwords and the desktop keyring, in the four settings a user may
// have: no session bus, a bus with no keyring service, a keyring that cannot
// unlock, and a working keyring. Each run of the program is a child process
// (this test program again) with a scratch HOME and XDG_RUNTIME_DIR; the
// ones that need a bus run under dbus-run-session. After each case every
// file under the scratch HOME is searched for the password.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/settings.h"
#include "platform/userfolders.h"
#include "sites/passwordstore.h"
#include "sites/sitepasswords.h"
#include "sites/truststore.h"
#include "sites/ui/frmconnect.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"

namespace {

const char* const kStepVariable = "ZEPHTRA_KEYRING_STEP";
const QString kSite = QStringLiteral("Site");

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

// ------------------------------------------------------------ the child

void clickNode(FrmConnect& f, const QString& text)
{
    QTreeWidgetItem* root = f.TView1->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        if (item->text(0) != text)
            continue;
        QWidget* vp = f.TView1->viewport();
        const QPoint pos = f.TView1->visualItemRect(item).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, pos, vp->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        }
    }
}

// One run of the program, as the step variable says:
//   save:    save the profile "Site" with the password
//   connect: open "Site" and connect with it (typing the password when
//            asked), then save "Other" with the password
// It writes what the user saw to the result file: every box's text, one a
// line, and "field: set|empty", "connected: yes|no".
TEST(KeyringChild, Step)
{
    const QString step = qEnvironmentVariable(kStepVariable);
    if (step.isEmpty())
        GTEST_SKIP() << "run by the keyring tests";
    const QString password = readText(qEnvironmentVariable("ZEPHTRA_KEYRING_SECRET"));
    ASSERT_FALSE(password.isEmpty());
    const quint16 port = quint16(qEnvironmentVariableIntValue("ZEPHTRA_KEYRING_PORT"));
    const QString home = QDir::homePath();
    QStringList out;

    // The desktop's keyring, not the test main's stand-in.
    SitePasswords::install(nullptr);
    ScriptedDialogs dialogs;
    dialogs.type(password);  // for the connect's question, when it comes
    inet::defaultSettings().timeouts = {5000, 5000, 5000};
    userfolders::setProgramFolder(home);
    userfolders::setTrustFile(home + QStringLiteral("/trusted-certificates"));
    userfolders::setProfileFolder(home + QStringLiteral("/profiles"));
    QDir().mkpath(userfolders::profileFolder());
    auto window = std::make_unique<frmmain>();
    window->show();

    const auto save = [&](const QString& name) {
        FrmConnect& f = FrmConnect::load();
        f.Command2->click();
        f.txtSiteName->setText(name);
        f.txtServer->setText(QStringLiteral("127.0.0.1"));
        f.Check1->setChecked(false);
        f.txtUser->setText(QStringLiteral("tester"));
        f.txtPass->setText(password);
        f.txtPort->setText(QString::number(port));
        f.Check2->setChecked(true);
        f.Command1->click();
    };
    if (step == QLatin1String("save")) {
        save(kSite);
    } else {
        FrmConnect& f = FrmConnect::load();
        clickNode(f, kSite + QStringLiteral(".ftp"));
        out << QStringLiteral("field: ") + (f.txtPass->text().isEmpty() ? QStringLiteral("empty") : QStringLiteral("set"));
        f.Command3->click();
        out << QStringLiteral("connected: ") +
                   (window->txtInfo->toPlainText().contains(QLatin1String(" > Connected to server."))
                        ? QStringLiteral("yes")
                        : QStringLiteral("no"));
        ConnectionState& s = window->state();
        InternetCloseHandle(s.hConnection);
        InternetCloseHandle(s.hOpen);
        s = ConnectionState{};
        FrmConnect::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        save(QStringLiteral("Other"));
    }
    for (const ScriptedDialogs::Call& c : dialogs.calls())
        out << (c.kind == ScriptedDialogs::Call::Input ? QStringLiteral("asked: ") : QStringLiteral("box: ")) +
                   QString(c.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    FrmConnect::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    ASSERT_TRUE(writeText(qEnvironmentVariable("ZEPHTRA_KEYRING_OUT"), out.join(QLatin1Char('\n'))));
}

// ------------------------------------------------------------ the parent

// The forms a password could be written in: plain, UTF-16 either way, and
// base64 of the plain text.
QList<QByteArray> forms(const QString& password)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray le, be;
    for (QChar c : password) {
        le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    return {utf8, le, be, utf8.toBase64(), utf8.toBase64(QByteArray::OmitTrailingEquals)};
}

// Every file under `folder` that holds the password in any form, apart from
// the keyring's own storage (encrypted by gnome-keyring).
QStringList filesHolding(const QString& folder, const QString& password)
{
    QStringList found;
    const QList<QByteArray> needles = forms(password);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        for (const QByteArray& n : needles)
            if (bytes.contains(n))
                found << path;
    }
    found.removeDuplicates();
    return found;
}

QString joined(const QStringList& l) { return l.join(" | "); }

class Keyring : public ::testing::Test {
protected:
    QTemporaryDir work;   // outside HOME: the password's file, results, the bus config
    QTemporaryDir homeDir;
    QString home;
    QString password;
    PyftpdlibServer server;

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid() && homeDir.isValid());
        home = homeDir.path();
        for (const char* tool : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon", "secret-tool", "Xvfb", "xdotool"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing: scripts/install-deps installs it";
        ASSERT_TRUE(QDir().mkpath(home + "/run"));
        ASSERT_TRUE(QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        password = QStringLiteral("kr-") + QString::number(QRandomGenerator::system()->generate64(), 36);
        ASSERT_TRUE(writeText(secretFile(), password));
        server.setPasswordFile(secretFile());
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }

    QString secretFile() const { return work.filePath("secret"); }
    QString entry() const
    {
        return passwords::entryName(kSite, "ftp", "tester", "127.0.0.1", QString::number(server.port()));
    }

    QProcessEnvironment environment(const QString& step) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"})
            env.remove(name);
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert(kStepVariable, step);
        env.insert("ZEPHTRA_KEYRING_SECRET", secretFile());
        env.insert("ZEPHTRA_KEYRING_PORT", QString::number(server.port()));
        env.insert("ZEPHTRA_KEYRING_OUT", work.filePath("result"));
        return env;
    }

    enum class Setting { NoBus, NoService, CannotUnlock, CancelledUnlock, Working };

    // Runs one step of the program in `setting`; what it wrote, and in the
    // working keyring what secret-tool finds under the profile's entry.
    QStringList run(Setting setting, const QString& step, QString* lookedUp = nullptr)
    {
        QFile::remove(work.filePath("result"));
        QFile::remove(work.filePath("lookup"));
        const QString self = QCoreApplication::applicationFilePath();
        const QStringList child{self, "--gtest_filter=KeyringChild.Step"};
        QProcess p;
        p.setProcessEnvironment(environment(step));
        std::unique_ptr<QProcess> bus;
        std::unique_ptr<QProcess> display;
        switch (setting) {
        case Setting::NoBus:
            p.start(child[0], child.mid(1));
            break;
        case Setting::NoService: {
            // A bus of the test's own, with no service folder: nothing on it
            // can be started, so no keyring answers.
            const QString config = work.filePath("bus.conf");
            writeText(config, QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                             "<auth>EXTERNAL</auth><policy context=\"default\">"
                                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                                  .arg(work.filePath("bus")));
            bus = std::make_unique<QProcess>();
            bus->start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"});
            if (!bus->waitForReadyRead(10000))
                return {"the bus did not start: " + QString::fromUtf8(bus->readAllStandardError())};
            QProcessEnvironment env = environment(step);
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(bus->readLine()).trimmed());
            p.setProcessEnvironment(env);
            p.start(child[0], child.mid(1));
            break;
        }
        case Setting::CannotUnlock:
            // D-Bus starts gnome-keyring itself, which has no unlocked
            // keyring, and there is no display to ask on.
            p.start("dbus-run-session", QStringList{"--"} + child);
            break;
        case Setting::CancelledUnlock: {
            // The same on a display: the keyring asks for its password, and
            // the user presses Escape.
            display = std::make_unique<QProcess>();
            display->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
            if (!display->waitForReadyRead(10000))
                return {"Xvfb did not start"};
            const QString name = ":" + QString::fromUtf8(display->readLine()).trimmed();
            QProcessEnvironment env = environment(step);
            env.insert("DISPLAY", name);
            p.setProcessEnvironment(env);
            p.start("dbus-run-session", QStringList{"--"} + child);
            QProcess xdotool;
            QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
            xenv.insert("DISPLAY", name);
            xdotool.setProcessEnvironment(xenv);
            xdotool.start("sh", {"-c", "id=$(timeout 60 xdotool search --sync --onlyvisible --name 'Unlock' | head -1)"
                                       " && xdotool windowfocus --sync \"$id\" && xdotool key --clearmodifiers Escape"});
            xdotool.waitForFinished(70000);
            break;
        }
        case Setting::Working: {
            // The keyring unlocked by its own (test) password, then the
            // program, then the lookup, all in one session.
            const QString script = QStringLiteral(
                "printf %s test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90\n"
                "\"$@\" || exit $?\n"
                "secret-tool lookup server Zephtra user \"$ENTRY\" > \"$LOOKUP\" 2>&1 || true\n");
            QProcessEnvironment env = environment(step);
            env.insert("ENTRY", entry());
            env.insert("LOOKUP", work.filePath("lookup"));
            p.setProcessEnvironment(env);
            p.start("dbus-run-session", QStringList{"--", "sh", "-c", script, "sh"} + child);
            break;
        }
        }
        const bool ended = p.waitForFinished(120000);
        for (QProcess* helper : {bus.get(), display.get()}) {
            if (helper) {
                helper->terminate();
                helper->waitForFinished(5000);
            }
        }
        if (lookedUp)
            *lookedUp = readText(work.filePath("lookup")).trimmed();
        const QString result = readText(work.filePath("result"));
        if (!ended || result.isEmpty())
            return {"the child failed: " + QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
        return result.split('\n');
    }

    void expectNoPasswordUnderHome(const char* when)
    {
        QStringList found = filesHolding(home, password);
        // The keyring's own storage, encrypted by the keyring with its own key.
        found.removeIf([](const QString& f) { return f.contains("/keyrings/"); });
        EXPECT_TRUE(found.isEmpty()) << when << ": " << found.join(", ").toStdString();
    }
};

TEST_F(Keyring, FourSettingsKeepOrAskAndNeverLoseThePassword)
{
    // A keyring that was never made and cannot be: the password is not saved.
    QStringList seen = run(Setting::CannotUnlock, "save");
    EXPECT_EQ(seen.filter("box: The password was not saved: the desktop keyring could not keep it (the keyring "
                          "refused to keep a password (").size(),
              1)
        << joined(seen).toStdString();
    expectNoPasswordUnderHome("after the save without a keyring");

    // Saved where the keyring works: the keyring has it, the file does not.
    QString lookedUp;
    seen = run(Setting::Working, "save", &lookedUp);
    EXPECT_EQ(seen.filter("box:"), QStringList{"box: Profil Saved"}) << joined(seen).toStdString();
    EXPECT_EQ(lookedUp, password) << "secret-tool lookup";
    const QString file = readText(home + "/profiles/Site.ftp");
    EXPECT_TRUE(file.contains("\npass=\n") && file.contains("passstore=keyring")) << file.toStdString();
    expectNoPasswordUnderHome("after the save");

    const struct {
        Setting setting;
        const char* name;
        const char* why;  // what the message names
    } cases[] = {
        {Setting::NoBus, "no session bus", "there is no session bus"},
        {Setting::NoService, "no keyring service", "no keyring service runs on the session bus"},
        {Setting::CannotUnlock, "a keyring that cannot unlock", "the keyring is locked, and no unlock can be asked for "
                                                                "without a display"},
        {Setting::CancelledUnlock, "the unlock cancelled", "its unlock was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen = run(c.setting, "connect");
        const QString all = joined(seen);
        const QStringList boxes = seen.filter("box: The desktop keyring is not available: ");
        ASSERT_EQ(boxes.size(), 1) << all.toStdString();
        EXPECT_TRUE(boxes[0].contains(c.why) && boxes[0].endsWith("; the password was not read."))
            << all.toStdString();
        EXPECT_TRUE(seen.contains("field: empty")) << all.toStdString();
        EXPECT_EQ(seen.filter("asked: Password for tester on 127.0.0.1:").size(), 1) << all.toStdString();
        EXPECT_TRUE(seen.contains("connected: yes")) << all.toStdString();
        // Saving another profile there says that the keyring could not keep it.
        const QStringList refused = seen.filter("box: The password was not saved: the desktop keyring could not keep it (");
        ASSERT_EQ(refused.size(), 1) << all.toStdString();
        EXPECT_TRUE(refused[0].contains(c.why)) << all.toStdString();
        expectNoPasswordUnderHome(c.name);
    }

    // Back where the keyring works: the password is still there and used.
    seen = run(Setting::Working, "connect", &lookedUp);
    const QString all = joined(seen);
    EXPECT_TRUE(seen.contains("field: set")) << all.toStdString();
    EXPECT_TRUE(seen.filter("asked:").isEmpty()) << all.toStdString();
    EXPECT_TRUE(seen.contains("connected: yes")) << all.toStdString();
    EXPECT_EQ(lookedUp, password) << "the password was lost";
    expectNoPasswordUnderHome("after the last connect");
}

}  // namespace
