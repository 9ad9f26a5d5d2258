// The idle main connection kept alive: the keep-alive's timing (the
// interval drawn in its range, the hour after the last use, the choice),
// and a window against vsftpd with a short idle limit, which keeps the
// connection with the keep-alive on and drops it with the keep-alive off.

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "app/keepalive.h"
#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "platform/clock.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "transfer/transfersettings.h"

namespace {

TEST(KeepAliveTiming, IntervalStaysInItsRange)
{
    const struct {
        KeepAlive::Timing timing;
        std::uint32_t random;
        int want;
    } cases[] = {
        {{30000, 60000}, 0, 30000},
        {{30000, 60000}, 30000, 60000},
        {{30000, 60000}, 30001, 30000},
        {{30000, 60000}, 0xFFFFFFFFu, 30000 + int(0xFFFFFFFFu % 30001u)},
        {{1000, 1000}, 12345, 1000},
        {{60, 30}, 0, 30},  // given the wrong way round
        {{60, 30}, 30, 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepAlive::intervalMs(c.timing, c.random), c.want)
            << c.timing.minMs << ".." << c.timing.maxMs << " r=" << c.random;
}

class KeepAliveBeats : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::install(&clock);
    }
    void TearDown() override { Clock::install(nullptr); }
    // Lets the timers run for `ms`.
    static void runFor(int ms) { QTest::qWait(ms); }

    ManualClock clock;
    bool may = true;
    bool on = true;
    int sent = 0;
    KeepAlive keep{[this] { return may; }, [this] { ++sent; }, [this] { return on; }, nullptr, {10, 10, 1000}};
};

TEST_F(KeepAliveBeats, BeatsOnlyWhenWantedAndIdleAndForAnHourOfNoUse)
{
    EXPECT_FALSE(keep.running());
    runFor(60);
    EXPECT_EQ(sent, 0) << "beat before the connection was used";

    keep.used();
    runFor(100);
    EXPECT_GE(sent, 2);
    EXPECT_EQ(keep.beats(), sent);

    // Turned off, or the connection busy: no beat, but it goes on waiting.
    for (auto [wanted, idle] : {std::pair{false, true}, std::pair{true, false}}) {
        on = wanted;
        may = idle;
        const int before = sent;
        runFor(60);
        EXPECT_EQ(sent, before) << "on=" << wanted << " idle=" << idle;
        EXPECT_TRUE(keep.running());
    }
    on = may = true;

    // The time after the last use runs out: it stops.
    clock.advance(999);
    runFor(40);
    EXPECT_TRUE(keep.running());
    clock.advance(1);
    runFor(40);
    const int atEnd = sent;
    EXPECT_FALSE(keep.running());
    runFor(60);
    EXPECT_EQ(sent, atEnd);

    // A new use starts it again; a stop ends it.
    keep.used();
    runFor(60);
    EXPECT_GT(sent, atEnd);
    keep.stop();
    const int stopped = sent;
    runFor(60);
    EXPECT_EQ(sent, stopped);
}

// Against vsftpd ending a session idle for 2 s: with the keep-alive every
// 0.4 to 0.7 s the connection is still the same after 5 s, the next listing
// needs no mend and no box; with it off the server drops it and the listing
// mends it. The NOOPs reach the log only with "Show server replies" on.
struct Idle {
    const char* name;
    bool keepAlive;
    bool showReplies;
};

class IdleServer : public ui::MainWindowTest, public ::testing::WithParamInterface<Idle> {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        window->keepAlive().setTiming({400, 700, 60 * 60 * 1000});
    }
    ScriptedDialogs dialogs;
};

TEST_P(IdleServer, KeepAliveHoldsTheConnectionThroughTheServersIdleLimit)
{
    const Idle c = GetParam();
    TransferSettings chosen = window->transferSettings();
    chosen.keepAlive = c.keepAlive;
    window->useTransferSettings(chosen);
    VsftpdServer server;
    server.setIdleTimeout(2);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.makeFolder("/upload/docs") && server.putFile("/upload/docs/a.txt", "a"));
    QAction* replies = window->menuItem("zShowReplies");
    ASSERT_NE(replies, nullptr);
    if (replies->isChecked() != c.showReplies)
        replies->trigger();

    window->txtserver->setText(server.host());
    window->txtport->setText(QString::number(server.port()));
    window->txtuser->setText(server.user());
    window->txtpass->setText(server.password());
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    ASSERT_TRUE(currentState().connected()) << window->log().text().toStdString();
    const HINTERNET first = currentState().hConnection;
    window->log().clear();

    QTest::qWait(5000);
    const QString idleLog = window->log().text();
    window->log().clear();
    ASSERT_TRUE(window->openRemotePath("/upload/docs")) << window->log().text().toStdString();
    const QString after = window->log().text();

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(ui::shownNames(window->ListView2), QStringList{"a.txt"});
    if (c.keepAlive) {
        EXPECT_GE(window->keepAlive().beats(), 4);
        EXPECT_FALSE(after.contains("Connection lost")) << after.toStdString();
        EXPECT_EQ(currentState().hConnection, first);
    } else {
        EXPECT_EQ(window->keepAlive().beats(), 0);
        EXPECT_TRUE(after.contains(" > Connection lost, connected again. Reason: 421 Timeout.")) << after.toStdString();
        EXPECT_NE(currentState().hConnection, first);
    }
    // The protocol log shows the NOOP as any command; nothing else is said.
    const bool noops = idleLog.contains(" > NOOP\r\n") && idleLog.contains(" >   200 ");
    EXPECT_EQ(noops, c.keepAlive && c.showReplies) << idleLog.toStdString();
    if (!c.showReplies)
        EXPECT_TRUE(idleLog.isEmpty()) << idleLog.toStdString();
    if (replies->isChecked())
        replies->trigger();
}

INSTANTIATE_TEST_SUITE_P(Choices, IdleServer,
                         ::testing::Values(Idle{"on", true, false}, Idle{"on_with_replies", true, true},
                                           Idle{"off", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
