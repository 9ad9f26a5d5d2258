#pragma once
// Small readers of the main window's lists and log shared by the UI tests.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "app/ui/frmmain.h"
#include "app/session.h"
#include "connection/state.h"

class QTreeWidget;
class QTreeWidgetItem;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << (l.isEmpty() ? std::string("{}") : "{\"" + l.join("\", \"").toStdString() + "\"}");
}

class QByteArray;
class TestFtpServer;
enum class FtpServerKind;

// One server of each kind for the whole test program, started on first use;
// each test works in its own folder on it.
TestFtpServer& sharedServer(FtpServerKind kind);

// The state of the session the main window shows.
ConnectionState& currentState();

class TestFtpServer;
// The current session's connection state as a connect to `server` leaves it: both
// handles, the details a transfer connection is made with, binary type, and
// `folder` shown.
// `port` in place of the server's own (0: the server's): a relay in front of it.
void connectState(const TestFtpServer& server, const QString& folder, quint16 port = 0);

// Lets the window's events through until the transfer queue has run out and
// the end of its run has been shown (boxes answered, panes refreshed); false
// when that took longer than `ms`.
bool waitForTransfers(frmmain& window, int ms = 60000);

// A local file's bytes (empty when it cannot be read), and writing them.
QByteArray readLocal(const QString& path);
bool writeLocal(const QString& path, const QByteArray& bytes);

// The window connected to a shared server of the test's kind, in a folder of
// its own on the server (named after the test) and a temporary local folder
// that is also the program folder; afterwards everything is closed and reset.
class ServerWindowTest : public ::testing::TestWithParam<FtpServerKind> {
protected:
    void SetUp() override;
    void TearDown() override;

    // A test that needs a server of its own sets it before SetUp(); the
    // shared server of the test's kind otherwise.
    TestFtpServer* ownServer = nullptr;
    TestFtpServer* server = nullptr;
    QTemporaryDir localDir;
    QString localPath;   // canonical
    QString remoteDir;   // ends in "/"
    std::unique_ptr<frmmain> window;
};

namespace ui {

// A shown main window whose program folder is a temporary folder, with short
// network limits; afterwards the connection is closed and the state reset.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QTemporaryDir dir;
    std::unique_ptr<frmmain> window;
};

// The three log lines of one listing of `searchPath`, without their times.
QStringList listingLines(const QString& searchPath);
// The tree keys of a node's children, sorted.
QStringList childKeys(const QTreeWidgetItem* node);
// The names a file list shows, in its order.
QStringList shownNames(const QTreeWidget* list);
QStringList sorted(QStringList l);
// The top-level item with this name, or nullptr.
QTreeWidgetItem* itemNamed(const QTreeWidget* list, const QString& name);

}  // namespace ui
