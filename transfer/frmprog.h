#pragma once
// The transfer window: runs one batch of downloads or uploads and shows its
// progress (kilobytes to transfer, done and left, time elapsed, speed, time
// remaining, the current file and the two progress bars). The batch lives
// in its hidden lists and captions; the main window's Upload and Download
// commands fill them and press Start.

#include <QWidget>
#include <cstdint>
#include <vector>

#include "connection/wininet.h"
#include "platform/dialogs.h"
#include "transfer/figures.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class frmProg : public QWidget {
    Q_OBJECT

public:
    enum class State { Filled, Running, Stopped };

    // The loaded window, loading it (hidden, initial captions) when it is not.
    static frmProg& load();
    // The loaded window, or nullptr.
    static frmProg* loaded();
    // Discards the loaded window and its batch (deferred while a batch runs
    // in it, so the engine is never cut short).
    static void unload();

    State state() const { return m_state; }
    const TransferFigures& figures() const { return m_figures; }

    // Empties the batch for a new walk (the captions stay as they are).
    void clearBatch();
    // Adds a file of RemoteDir to List1 by the name the server sent; the
    // list and the local file take its readable form.
    void addRemoteEntry(const QString& serverName);
    // Roles of a List1 item that carry a file's full local and remote paths
    // (a batch started by a drop); without them a file moves between
    // LocalDir and RemoteDir under its name.
    static constexpr int LocalPathRole = Qt::UserRole;
    static constexpr int RemotePathRole = Qt::UserRole + 1;
    // Shows the window centred on the screen, on top.
    void showCentered();
    // Puts the running number over the blank part of the count caption.
    void placeCount();

    // The Internet-client handle of the remote file being transferred; every
    // open stores its result here (0 when it failed).
    HINTERNET hFtpFile = 0;

    // --- controls: member name = objectName ---
    QLabel* Label3 = nullptr;
    QLabel* lbCelkem = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lbFar = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lbLeft = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lbTime = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* lbTimeLeft = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* lbSpeed = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;  // the current file
    QLabel* Label2 = nullptr;
    QLabel* lbCount = nullptr;
    QProgressBar* ProgressBar2 = nullptr;  // the batch
    QPushButton* Command3 = nullptr;       // Start; its caption is the direction
    QPushButton* Command1 = nullptr;       // Cancel
    QListWidget* List1 = nullptr;          // names (the server's in Qt::UserRole)
    QListWidget* List2 = nullptr;          // sizes in bytes

public slots:
    void Command3_Click();  // Start: "Upload" runs UploadFiles, anything else DownloadFiles
    void Command1_Click();  // Cancel
    void DownloadFiles();
    void UploadFiles();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit frmProg(QWidget* parent = nullptr);
    ~frmProg() override;
    void buildControls();

    // How one file of a batch ended.
    enum class Outcome { Done, Failed, Stop, Cancelled };
    class BatchScope;

    void runBatch(bool upload);
    bool beginBatch();                      // start steps shared by both engines
    void finishBatch(bool completed);
    bool plainLocalName(const QString& name);
    Outcome downloadFile(int index);
    Outcome uploadFile(int index);
    void announceFile(int index, const QString& lead);
    Outcome cancelFile();
    // A message box while a batch runs: the other windows are let go while
    // it shows (it is modal anyway); none at all while the program ends.
    void say(const QString& text, Dialogs::Icon icon, const QString& title = {});

    // Labels and bars from the figures: 50 ms after the last time at the
    // earliest (by the tick counter) unless forced; then the window's own
    // input is let through.
    void showFigures(bool force, std::uint32_t tick);
    // Lets the window's own input through between blocks.
    void pump();

    QString entryName(int index) const;
    QString entryLocal(int index) const;
    QString entryRemote(int index) const;
    std::int64_t entrySize(int index) const;

    State m_state = State::Filled;
    TransferFigures m_figures;
    std::uint32_t m_lastPaint = 0;  // tick of the last repaint
    BatchScope* m_scope = nullptr;  // while a batch runs
    std::vector<char> m_chunk;      // disk-side buffer of the running batch
    bool m_cancel = false;          // Cancel pressed while a batch runs
    bool m_closeWhenDone = false;   // the window was closed while a batch ran
    bool m_inWaitHook = false;      // inside the engine's wait for the network
    bool m_inBlockCall = false;     // inside a block's read or write
    bool m_quiet = false;           // the program is shutting down: no messages
};
