#pragma once
// The engine's wait hook for the commands of the main window, and the small
// window it shows when a request waits on the network for more than about
// half a second: it says what is awaited and offers Stop (also Esc, or its
// close box). While it shows, input reaches it alone: the other windows take
// none, as with any modal window. Until it shows, the wait lets no input
// through at all and the input queued meanwhile is handled afterwards.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

class frmWait : public QDialog {
    Q_OBJECT

public:
    explicit frmWait(QWidget* parent);

    QLabel* lblWhat = nullptr;
    QPushButton* cmdStop = nullptr;

    // Stop: asks the running request to stop.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer* m_settle = nullptr;
};

namespace waiting {

// How long a request waits before the Stop window shows.
inline constexpr int kShowAfterMs = 500;

// Makes this the engine's wait hook.
void install();
// The hook itself: repaints; shows the Stop window once the running request
// has waited long enough, and then lets input through to it alone.
void hook();
// The Stop window while it shows, or nullptr.
frmWait* shown();

// What the requests made while it lives wait for ("the listing of /pub/"),
// for the Stop window's text. The Stop window goes when the request ends.
class Awaiting {
public:
    explicit Awaiting(const QString& what);
    ~Awaiting();
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;

private:
    QString m_previous;
};

}  // namespace waiting
