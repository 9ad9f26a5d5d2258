// The real message boxes and questions, left open while the window that
// asked goes away: the site manager unloads itself 2000 ms after a connect,
// whatever is on show, and the box stays until the user closes it.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "platform/certificatequestion.h"
#include "platform/dialogs.h"
#include "platform/ui/dialogs.h"
#include "sites/ui/frmconnect.h"
#include "transfer/ui/frmprog.h"
#include "support/ftpservers.h"
#include "support/uihelpers.h"

namespace {

// What one modal window showed, and whether the site manager was still
// loaded when it was closed.
struct Seen {
    QString name;  // objectName, or the class for a message box
    QString text;
    bool siteManagerLoaded = false;
};

// Closes each modal window once it has been open `openMs`, as a slow user
// would, noting what it showed.
class SlowUser {
public:
    explicit SlowUser(int openMs) : m_openMs(openMs)
    {
        m_poll.setInterval(50);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start();
    }
    std::vector<Seen> seen;

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (w != m_current) {
            m_current = w;
            m_since.start();
        }
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || m_since.elapsed() < m_openMs)
            return;
        Seen s;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            s.name = QStringLiteral("QMessageBox");
            s.text = box->text();
        } else {
            s.name = dialog->objectName();
        }
        s.siteManagerLoaded = FrmConnect::loaded() != nullptr;
        seen.push_back(s);
        m_current = nullptr;
        dialog->reject();
    }

    int m_openMs;
    QTimer m_poll;
    QPointer<QWidget> m_current;
    QElapsedTimer m_since;
};

class Boxes : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        // The real windows, not scripted answers.
        Dialogs::install(nullptr);
        CertificateQuestion::install(nullptr);
    }

    // Connect from the shown site manager, as a user clicks it.
    QPointer<FrmConnect> connectFromSiteManager(const QString& host, quint16 port)
    {
        QPointer<FrmConnect> form = &FrmConnect::load();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.data()));
        form->activateWindow();
        form->txtServer->setText(host);
        form->txtPort->setText(QString::number(port));
        form->txtUser->setText(QStringLiteral("anonymous"));
        QTest::mouseClick(form->Command3, Qt::LeftButton);
        return form;
    }
};

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST_F(Boxes, ConnectFailureBoxOutlivesTheSiteManager)
{
    inet::defaultSettings().timeouts = {2000, 2000, 2000};
    SlowUser user(3000);
    const QPointer<FrmConnect> form = connectFromSiteManager(QStringLiteral("127.0.0.1"), closedPort());

    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_EQ(user.seen[0].name, "QMessageBox");
    EXPECT_TRUE(user.seen[0].text.startsWith("Connection to server failed")) << user.seen[0].text.toStdString();
    // The site manager went while the box was open.
    EXPECT_FALSE(user.seen[0].siteManagerLoaded);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
    EXPECT_FALSE(currentState().connected());
    // The program goes on: the main window still answers.
    window->zDisconnect();
    EXPECT_TRUE(window->log().text().contains(" > Server disconnected."));
}

TEST_F(Boxes, CertificateQuestionOutlivesTheSiteManager)
{
    VsftpdServer server;
    ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit) && server.start()) << server.error().toStdString();
    SlowUser user(3000);
    const QPointer<FrmConnect> form = connectFromSiteManager(server.host(), server.port());

    // The question, cancelled after 3 s, then the failure box.
    ASSERT_EQ(user.seen.size(), 2u);
    EXPECT_EQ(user.seen[0].name, "CertificateWindow");
    EXPECT_FALSE(user.seen[0].siteManagerLoaded);
    EXPECT_EQ(user.seen[1].name, "QMessageBox");
    EXPECT_TRUE(user.seen[1].text.startsWith("Connection to server failed")) << user.seen[1].text.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
    EXPECT_FALSE(currentState().connected());
}

}  // namespace

// The real boxes show what they are given as text: a tag is not markup, a
// control character is an escape, the program's own line break stays.
TEST(RealBoxes, ShowTheirTextAsPlainText)
{
    WidgetDialogs boxes;
    const QString text = QStringLiteral("<b>x</b> said \x1b[2J\r\nsecond line");
    const QString shown = QStringLiteral("<b>x</b> said \\x1b[2J\r\nsecond line");
    const struct {
        const char* what;
        std::function<void()> open;
    } rows[] = {
        {"message", [&] { boxes.message(text, Dialogs::Icon::Warning); }},
        {"question", [&] { boxes.question(text, Dialogs::Icon::Question); }},
        {"input", [&] { boxes.input(text, QStringLiteral("Title")); }},
        {"password", [&] { boxes.password(text, QStringLiteral("Title")); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QList<QLabel*> labels;
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || seen)
                return;
            seen = true;
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
                EXPECT_EQ(box->text(), shown);
            } else {
                ASSERT_NE(qobject_cast<QInputDialog*>(dialog), nullptr);
                bool found = false;
                for (QLabel* label : dialog->findChildren<QLabel*>()) {
                    if (label->text() != shown)
                        continue;
                    found = true;
                    EXPECT_EQ(label->textFormat(), Qt::PlainText);
                }
                EXPECT_TRUE(found) << "no label shows the prompt";
            }
            dialog->reject();
        });
        poll.start();
        r.open();
        EXPECT_TRUE(seen);
    }
}

// The transfer window's captions carry listed names: a name that looks like
// markup is shown as it is.
TEST(RealBoxes, TransferWindowCaptionsArePlainText)
{
    frmProg& window = frmProg::load();
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    frmProg::unload();
}
