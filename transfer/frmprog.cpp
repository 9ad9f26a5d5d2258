#include "transfer/frmprog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/form1.h"
#include "app/frmmain.h"
#include "app/remoterequest.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/clock.h"
#include "transfer/chunkwriter.h"

namespace {

QPointer<frmProg> g_loaded;

// 15 twips are one logical pixel.
constexpr int tw(int twips) { return twips / 15; }

const QColor kGrey(224, 224, 224);
const QColor kBlue(0, 0, 255);
const QColor kButton(192, 192, 255);

// The wait hook of every other command: repaint, but let no input through.
void ordinaryWaitHook() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// A progress bar's range is an int: larger figures are scaled down together.
// A zero range or a value past the end never upsets the bar.
void setBar(QProgressBar* bar, std::int64_t value, std::int64_t maximum)
{
    if (maximum <= 0) {
        bar->setRange(0, 1);
        bar->setValue(value > 0 ? 1 : 0);
        return;
    }
    int shift = 0;
    while ((maximum >> shift) > INT_MAX)
        ++shift;
    bar->setRange(0, int(maximum >> shift));
    bar->setValue(int(std::clamp<std::int64_t>(value, 0, maximum) >> shift));
}

}  // namespace

// Everything a running batch changes about the rest of the program, put back
// however the batch ends: the other windows take no input (the transfer
// window does, so Cancel acts between blocks), and the engine's waits let
// input through to it.
//
// The main window is the transfer window's parent, and disabling a window
// disables its child windows too; so it is held another way: its contents
// are disabled (greyed) and the input still aimed at it (its frame, keys,
// shortcuts) is dropped here. Its close box still works: closing it ends the
// program, cancelling the batch. (Making the transfer window modal would hold
// the main window as well, but Qt then ignores the close box.)
class frmProg::BatchScope : public QObject {
public:
    explicit BatchScope(frmProg& window) : m_window(window), m_previousHook(inet::waitHook())
    {
        hold();
        qApp->installEventFilter(this);
        inet::setWaitHook([w = &window] {
            w->m_inWaitHook = true;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            w->m_inWaitHook = false;
        });
    }
    ~BatchScope() override
    {
        inet::setWaitHook(m_previousHook ? m_previousHook : std::function<void()>(ordinaryWaitHook));
        qApp->removeEventFilter(this);
        release();
    }
    // The other windows off, and back on. A message box is application-modal
    // on its own; its parent must not be disabled while it shows.
    void hold()
    {
        QWidget* owner = m_window.parentWidget() ? m_window.parentWidget()->window() : nullptr;
        m_owner = owner;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == &m_window)
                continue;
            if (top == owner) {
                for (QObject* o : top->children()) {
                    auto* part = qobject_cast<QWidget*>(o);
                    if (part && !part->isWindow() && part->isEnabled())
                        holdOne(part);
                }
            } else if (top->isEnabled()) {
                holdOne(top);
            }
        }
    }
    void release()
    {
        for (const QPointer<QWidget>& w : m_held)
            if (w)
                w->setEnabled(true);
        m_held.clear();
        m_owner = nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_owner || !watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        if (static_cast<QWidget*>(watched)->window() != m_owner)
            return false;
        // An accepted override keeps shortcuts from firing; the key itself
        // is dropped as well.
        event->accept();
        return true;
    }

private:
    void holdOne(QWidget* w)
    {
        w->setEnabled(false);
        m_held.push_back(w);
    }

    frmProg& m_window;
    std::function<void()> m_previousHook;
    QPointer<QWidget> m_owner;  // the main window, while held
    std::vector<QPointer<QWidget>> m_held;
};

namespace {

constexpr std::uint32_t kBlock = 1024;
// Downloads reach the disk in pieces of this size, with this many pieces
// under way at a time: few and small enough that a piece is still in the
// processor's cache when the writer takes it, which matters more here than
// riding out a slow disk with more of them.
constexpr std::size_t kDiskChunk = 64 * 1024;
constexpr int kDiskBuffers = 8;

void logLine(const QString& text)
{
    if (frmmain* m = frmmain::instance())
        m->log().line(text);
}

void logLineAndUntimed(const QString& text, const QString& untimed)
{
    if (frmmain* m = frmmain::instance())
        m->log().lineAndUntimed(text, untimed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading and unloading

frmProg& frmProg::load()
{
    // A window of the main window: the window manager keeps it above it.
    if (!g_loaded)
        g_loaded = new frmProg(frmmain::instance());
    return *g_loaded;
}

frmProg* frmProg::loaded() { return g_loaded.data(); }

void frmProg::unload()
{
    frmProg* w = g_loaded.data();
    if (!w)
        return;
    if (w->m_state == State::Running) {
        // Acts as Cancel; the window goes once the engine has stopped.
        w->m_closeWhenDone = true;
        w->Command1_Click();
        return;
    }
    g_loaded = nullptr;
    w->List1->clear();
    w->List2->clear();
    w->hide();
    w->deleteLater();
}

frmProg::frmProg(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmProg"));
    setWindowTitle(QStringLiteral("Upload/Download"));
    // A fixed dialog-style window: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kGrey);
    setPalette(pal);
    setAutoFillBackground(true);
    buildControls();
}

frmProg::~frmProg()
{
    if (g_loaded == this)
        g_loaded = nullptr;
}

void frmProg::buildControls()
{
    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    // A value label is wide enough for the longest figure it may show: the
    // kilobytes of a batch of several TiB, below zero when a file is larger
    // than listed, and ten-digit seconds and speeds; never narrower than
    // described.
    const QString widest[] = {TransferFigures::kilobyteForm(-9999999999.99),
                              TransferFigures::secondsForm(-9999999999.0),
                              TransferFigures::speedForm(9999999999.99)};
    auto value = [&](const char* name, int widthTwips) {
        QLabel* l = label(name, QString());
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        int width = tw(widthTwips);
        for (const QString& text : widest)
            width = std::max(width, l->fontMetrics().horizontalAdvance(text) + 4);
        l->setMinimumWidth(width);
        l->setMinimumHeight(tw(195));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kBlue);
        l->setPalette(p);
        return l;
    };

    Label3 = label("Label3", QStringLiteral("Kb to transfer:"));
    lbCelkem = value("lbCelkem", 1215);
    Label4 = label("Label4", QStringLiteral("Bytes sent:"));
    lbFar = value("lbFar", 1215);
    Label5 = label("Label5", QStringLiteral("Bytes to send:"));
    lbLeft = value("lbLeft", 1215);
    lbLeft->setVisible(false);
    Label6 = label("Label6", QStringLiteral("Time elapsed:"));
    lbTime = value("lbTime", 855);
    Label9 = label("Label9", QStringLiteral("Time remaining:"));
    lbTimeLeft = value("lbTimeLeft", 855);
    Label7 = label("Label7", QStringLiteral("Speed:"));
    lbSpeed = value("lbSpeed", 1215);

    Label1 = label("Label1", QStringLiteral("Downloading file:"));
    Label1->setMinimumWidth(tw(5055));
    // A long file name is shortened to fit (announceFile), so it never widens
    // the window.
    Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Label2 = label("Label2", QStringLiteral("File:             / 5"));
    lbCount = label("lbCount", QStringLiteral("0"));
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto bar = [this](const char* name) {
        auto* b = new QProgressBar(this);
        b->setObjectName(QLatin1String(name));
        b->setFixedHeight(tw(255));
        b->setMinimumWidth(tw(5280));
        // The bars run to 1.024 times the size, so a percentage would mislead.
        b->setTextVisible(false);
        b->setRange(0, 1);
        b->setValue(0);
        return b;
    };
    ProgressBar1 = bar("ProgressBar1");
    ProgressBar2 = bar("ProgressBar2");

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setMinimumSize(tw(1215), tw(495));
        b->setAutoDefault(false);
        QPalette p = b->palette();
        p.setColor(QPalette::Button, kButton);
        b->setPalette(p);
        return b;
    };
    Command3 = button("Command3", QStringLiteral("Download"));
    Command1 = button("Command1", QStringLiteral("Cancel"));
    Command1->setEnabled(false);
    connect(Command3, &QPushButton::clicked, this, &frmProg::Command3_Click);
    connect(Command1, &QPushButton::clicked, this, &frmProg::Command1_Click);

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setVisible(false);
    List2 = new QListWidget(this);
    List2->setObjectName(QStringLiteral("List2"));
    List2->setVisible(false);

    // Three rows of figures: name and value on the left, name and value on
    // the right; then the current file, its bar, the count, the batch bar
    // and the two buttons.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(tw(120), 2, tw(120), tw(120));
    outer->setSpacing(2);

    auto* figures = new QGridLayout;
    figures->setContentsMargins(tw(240), 0, 0, 0);
    figures->setHorizontalSpacing(8);
    figures->setVerticalSpacing(tw(240) - tw(195));
    const QLabel* rows[3][4] = {{Label3, lbCelkem, Label6, lbTime},
                                {Label4, lbFar, Label9, lbTimeLeft},
                                {Label5, lbLeft, Label7, lbSpeed}};
    for (int r = 0; r < 3; ++r) {
        figures->addWidget(const_cast<QLabel*>(rows[r][0]), r, 0);
        figures->addWidget(const_cast<QLabel*>(rows[r][1]), r, 1);
        figures->addWidget(const_cast<QLabel*>(rows[r][2]), r, 3);
        figures->addWidget(const_cast<QLabel*>(rows[r][3]), r, 4);
    }
    figures->setColumnStretch(2, 1);
    figures->setColumnMinimumWidth(2, tw(400));
    // The same row height whether or not lbLeft shows.
    for (int r = 0; r < 3; ++r)
        figures->setRowMinimumHeight(r, tw(195));
    outer->addLayout(figures);
    outer->addSpacing(tw(735) - 3 * tw(240));

    auto* fileLine = new QHBoxLayout;
    fileLine->setContentsMargins(tw(240), 0, 0, 0);
    fileLine->addWidget(Label1, 1);
    outer->addLayout(fileLine);
    outer->addWidget(ProgressBar1);

    auto* countLine = new QHBoxLayout;
    countLine->setContentsMargins(tw(255), 0, 0, 0);
    countLine->addWidget(Label2, 1);
    outer->addLayout(countLine);
    outer->addWidget(ProgressBar2);
    outer->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command3);
    buttons->addSpacing(tw(2813 - 1440 - 1215));
    buttons->addWidget(Command1);
    buttons->addStretch(1);
    outer->addLayout(buttons);

    // lbCount is drawn over Label2, outside the layout.
    lbCount->raise();

    // The described width, or wider when the figures need it; the window
    // keeps the size its layout needs.
    outer->addStrut(tw(5520));
    outer->setSizeConstraint(QLayout::SetFixedSize);
}

void frmProg::placeCount()
{
    lbCount->adjustSize();
    const QString text = Label2->text();
    const QFontMetrics fm(Label2->font());
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // Right-aligned just before the "/" of the caption, over its blanks.
    int right = slash < 0 ? tw(1080 - 375) + lbCount->width()
                          : fm.horizontalAdvance(text.left(slash)) - fm.horizontalAdvance(QLatin1Char(' ')) / 2;
    const QPoint origin = Label2->geometry().topLeft() + Label2->contentsRect().topLeft();
    lbCount->move(origin.x() + right - lbCount->width(),
                  Label2->geometry().top() + (Label2->height() - lbCount->height()) / 2);
    lbCount->raise();
}

void frmProg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeCount();
}

void frmProg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCount();
}

void frmProg::showCentered()
{
    // The size its layout gives it first, so the centre is the right one.
    ensurePolished();
    layout()->activate();
    centerOnScreen(this);
    show();
    raise();
    activateWindow();
    placeCount();
}

void frmProg::clearBatch()
{
    List1->clear();
    List2->clear();
}

void frmProg::addRemoteEntry(const QString& serverName)
{
    auto* item = new QListWidgetItem(inet::readable(serverName));
    item->setData(RemotePathRole, cs().RemoteDir + serverName);
    List1->addItem(item);
}

QString frmProg::entryName(int index) const { return List1->item(index)->text(); }

QString frmProg::entryLocal(int index) const
{
    const QString path = List1->item(index)->data(LocalPathRole).toString();
    return path.isEmpty() ? cs().LocalDir + entryName(index) : path;
}

QString frmProg::entryRemote(int index) const
{
    const QString path = List1->item(index)->data(RemotePathRole).toString();
    return path.isEmpty() ? cs().RemoteDir + entryName(index) : path;
}

std::int64_t frmProg::entrySize(int index) const
{
    QListWidgetItem* item = List2->item(index);
    return item ? item->text().trimmed().toLongLong() : 0;
}

// ---------------------------------------------------------------------------
// Start, Cancel, Close

void frmProg::Command3_Click()
{
    if (m_state == State::Running)
        return;
    if (Command3->text() == QLatin1String("Upload"))
        UploadFiles();
    else
        DownloadFiles();
}

void frmProg::Command1_Click()
{
    if (m_state == State::Running) {
        if (m_cancel)
            return;
        m_cancel = true;
        // Inside a read or write that waits on the network, closing the file
        // makes the engine stop waiting; otherwise the engine sees the flag
        // after the block in hand.
        if (m_inWaitHook && m_inBlockCall && hFtpFile != 0)
            InternetCloseHandle(hFtpFile);
        return;
    }
    // No batch runs; a file left open would be closed here.
    if (hFtpFile != 0) {
        InternetCloseHandle(hFtpFile);
        hFtpFile = 0;
        Dialogs::instance().message(QStringLiteral("Opertion Canceled."), Dialogs::Icon::Information);
    }
}

void frmProg::closeEvent(QCloseEvent* event)
{
    if (m_state == State::Running) {
        // Closing the window while a batch runs cancels it; the window goes
        // once the engine has stopped. When the program itself is going,
        // quietly, and the window goes at once: the program's quit waits for
        // every window to close.
        const frmmain* m = frmmain::instance();
        m_quiet = m && m->shuttingDown();
        m_closeWhenDone = true;
        Command1_Click();
        if (m_quiet)
            event->accept();
        else
            event->ignore();
        return;
    }
    event->accept();
    unload();
}

// ---------------------------------------------------------------------------
// The batch

void frmProg::DownloadFiles() { runBatch(false); }

void frmProg::UploadFiles() { runBatch(true); }

void frmProg::say(const QString& text, Dialogs::Icon icon, const QString& title)
{
    if (m_quiet)
        return;
    if (m_scope)
        m_scope->release();
    Dialogs::instance().message(text, icon, title);
    if (m_scope)
        m_scope->hold();
}

void frmProg::runBatch(bool upload)
{
    if (m_state == State::Running)
        return;
    m_state = State::Running;
    m_cancel = false;
    m_closeWhenDone = false;
    m_quiet = false;
    Command3->setEnabled(false);

    bool completed = true;
    int failed = 0;
    const int count = List1->count();
    {
        BatchScope scope(*this);
        m_scope = &scope;

        // The total comes from lbCelkem as the walk left it; a restart of a
        // stopped batch finds kilobyte text there and sums the sizes again.
        bool ok = false;
        std::int64_t total = lbCelkem->text().trimmed().toLongLong(&ok);
        if (!ok) {
            total = 0;
            for (int i = 0; i < List2->count(); ++i)
                total += entrySize(i);
        }
        m_figures.startBatch(total);
        // A window used again (after a stop) starts with clean figures.
        for (QLabel* l : {lbFar, lbTime, lbSpeed, lbTimeLeft})
            l->clear();
        setBar(ProgressBar1, 0, 0);
        lbLeft->setVisible(true);
        lbLeft->setText(m_figures.leftPlainText());
        lbCelkem->setText(m_figures.totalText());
        Command1->setEnabled(true);
        setBar(ProgressBar2, 0, m_figures.batchMaximum());
        if (upload)
            m_chunk.resize(kDiskChunk);
        m_lastPaint = Clock::instance().tickCount();
        pump();

        for (int i = 0; i < count; ++i) {
            const Outcome o = m_cancel ? cancelFile() : upload ? uploadFile(i) : downloadFile(i);
            if (o == Outcome::Failed)
                ++failed;
            if (o == Outcome::Stop || o == Outcome::Cancelled) {
                completed = false;
                break;
            }
        }
        m_chunk.clear();
        m_chunk.shrink_to_fit();
        m_scope = nullptr;
    }
    Command3->setEnabled(true);

    if (completed) {
        m_state = State::Filled;
        // The last box says whether every file arrived.
        if (!m_quiet && failed == 0)
            Dialogs::instance().message(QStringLiteral("Data transfer completed."), Dialogs::Icon::Information);
        else if (!m_quiet)
            Dialogs::instance().message(QStringLiteral("Data transfer completed. %1 of %2 files failed; see the log.")
                                            .arg(failed)
                                            .arg(count),
                                        Dialogs::Icon::Warning);
        unload();
        return;
    }
    m_state = State::Stopped;
    if (m_closeWhenDone)
        unload();
}

void frmProg::announceFile(int index, const QString& lead)
{
    // The name gives way in the middle when the line is too long for the
    // label; the size after it stays whole.
    const QString name = entryName(index);
    const QString tail = QStringLiteral(" / ") + QString::number(entrySize(index)) + QStringLiteral(" bytes.");
    const QFontMetrics fm(Label1->font());
    const int room = std::max(Label1->contentsRect().width(), Label1->minimumWidth()) -
                     fm.horizontalAdvance(lead + tail);
    Label1->setText(lead + fm.elidedText(name, Qt::ElideMiddle, std::max(room, 0)) + tail);
    Label1->setToolTip(name);
    lbCount->setText(QString::number(index + 1));
    placeCount();
}

frmProg::Outcome frmProg::cancelFile()
{
    if (hFtpFile != 0) {
        InternetCloseHandle(hFtpFile);
        hFtpFile = 0;
    }
    say(QStringLiteral("Opertion Canceled."), Dialogs::Icon::Information);
    return Outcome::Cancelled;
}

void frmProg::showFigures(bool force, std::uint32_t tick)
{
    if (!force && std::uint32_t(tick - m_lastPaint) < 50)
        return;
    m_lastPaint = force ? Clock::instance().tickCount() : tick;
    lbFar->setText(m_figures.doneText());
    lbLeft->setText(m_figures.leftText());
    if (m_figures.timed()) {
        lbTime->setText(m_figures.timeText());
        lbSpeed->setText(m_figures.speedText());
        lbTimeLeft->setText(m_figures.timeLeftText());
    }
    setBar(ProgressBar1, m_figures.fileValue(), m_figures.fileMaximum());
    setBar(ProgressBar2, m_figures.batchValue(), m_figures.batchMaximum());
    pump();
}

void frmProg::pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// ---------------------------------------------------------------------------
// Download

// A local file name comes only from a plain name: list text such as a
// label that still holds a typed "../x" would lead out of the folder.
bool frmProg::plainLocalName(const QString& name)
{
    const QString why = localfs::nameProblem(name);
    if (why.isEmpty())
        return true;
    say(QStringLiteral("\"%1\" cannot be a local file name (%2); it was skipped.").arg(name, why),
        Dialogs::Icon::Warning);
    logLine(QStringLiteral(" > Not a plain file name! ") + name + QStringLiteral(" skipped!"));
    return false;
}

frmProg::Outcome frmProg::downloadFile(int index)
{
    const ConnectionState& s = cs();
    const QString name = entryName(index);
    announceFile(index, QStringLiteral("Downloading File: "));
    if (!plainLocalName(name))
        return Outcome::Failed;
    const QString remote = entryRemote(index);
    const QString local = entryLocal(index);
    logLineAndUntimed(QStringLiteral(" > Accomplishing data transfer..."),
                      QStringLiteral(" > Downloading from: ") + inet::readable(remote) + QStringLiteral(", to: ") + local);
    pump();

    // A link at the target would carry the file out of the folder: QSaveFile
    // writes to what a link points to, and creates it when the link dangles.
    // The link and its target are left alone. Checked again once the file is
    // open, since open() is where QSaveFile follows a link; a link made after
    // that is replaced by the new file, never written through.
    const auto linkedTarget = [&] {
        if (!QFileInfo(local).isSymLink())
            return false;
        say(QStringLiteral("The local file %1 is a symbolic link; it was skipped and left as it was.").arg(local),
            Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Local file is a symbolic link! ") + local + QStringLiteral(" skipped!"));
        return true;
    };
    if (linkedTarget())
        return Outcome::Failed;

    // The file arrives beside its target and replaces it only when complete.
    QSaveFile target(local);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        say(QStringLiteral("Can't create the local file %1.").arg(local), Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Can't create local file! ") + local + QStringLiteral(" skipped!"));
        return Outcome::Failed;
    }
    if (linkedTarget()) {
        target.cancelWriting();
        return Outcome::Failed;
    }

    const remote::Result opened = remote::request(QStringLiteral("the download of ") + remote, [&] {
        hFtpFile = FtpOpenFileA(cs().hConnection, remote, GENERIC_READ, std::uint32_t(s.TransferType), 0);
        return hFtpFile != 0;
    });
    if (!opened.done()) {
        target.cancelWriting();
        if (opened.gone())
            return Outcome::Stop;
        say(QStringLiteral("Can't open file path!"), Dialogs::Icon::Warning, QStringLiteral("Problém s URL"));
        logLine(QStringLiteral(" > Can't open file path! Request canceled!"));
        logLine(remote::reasonLine(opened.failure));
        return Outcome::Stop;
    }

    m_figures.startFile(entrySize(index), Clock::instance().tickCount());
    setBar(ProgressBar1, 0, m_figures.fileMaximum());
    bool readFailed = false;
    bool writeFailed = false;
    bool cancelled = false;
    {
        // Blocks are collected into large pieces, which a writer of their
        // own takes to the disk while the next ones arrive.
        ChunkWriter writer(target, kDiskChunk, kDiskBuffers, [this] { pump(); });
        char* chunk = writer.next();
        std::size_t fill = 0;
        for (;;) {
            if (kDiskChunk - fill < kBlock) {
                writer.submit(fill);
                chunk = writer.next();
                fill = 0;
                if (!chunk) {
                    writeFailed = true;
                    break;
                }
            }
            std::uint32_t n = 0;
            m_inBlockCall = true;
            const bool ok = InternetReadFile(hFtpFile, chunk + fill, kBlock, &n);
            m_inBlockCall = false;
            if (!ok) {
                (m_cancel ? cancelled : readFailed) = true;
                break;
            }
            fill += n;
            const std::uint32_t tick = Clock::instance().tickCount();
            m_figures.addBlock(n, tick);
            showFigures(false, tick);
            if (m_cancel) {
                cancelled = true;
                break;
            }
            if (n < kBlock)
                break;
        }
        if (readFailed || writeFailed || cancelled) {
            writer.abandon();
        } else {
            if (fill > 0)
                writer.submit(fill);
            writeFailed = !writer.finish();
        }
    }
    m_figures.endFile();
    showFigures(true, 0);

    if (cancelled || m_cancel) {
        target.cancelWriting();
        return cancelFile();
    }
    // The server's final reply decides whether the file arrived whole.
    const bool closed = InternetCloseHandle(hFtpFile);
    hFtpFile = 0;
    if (m_cancel) {
        target.cancelWriting();
        return cancelFile();
    }
    if (readFailed || (!closed && !writeFailed)) {
        target.cancelWriting();
        say(QStringLiteral("Downloading %1 failed; the local file was left as it was.").arg(name),
            Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Data transfer failed! ") + inet::readable(remote) + QStringLiteral(" not saved!"));
        return Outcome::Failed;
    }
    if (writeFailed || !target.commit()) {
        target.cancelWriting();
        say(QStringLiteral("Can't write the local file %1.").arg(local), Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Can't write local file! ") + local + QStringLiteral(" not saved!"));
        return Outcome::Failed;
    }
    logLine(QStringLiteral(" > OK"));
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// Upload

frmProg::Outcome frmProg::uploadFile(int index)
{
    const ConnectionState& s = cs();
    const QString name = entryName(index);
    announceFile(index, QStringLiteral("Uploading file: "));
    if (!plainLocalName(name))
        return Outcome::Failed;
    const QString local = entryLocal(index);
    const QString remote = entryRemote(index);
    logLineAndUntimed(QStringLiteral(" > Begining data transfer..."),
                      QStringLiteral(" > Uploading from: ") + local + QStringLiteral(", to: ") + inet::readable(remote));
    pump();

    // The local file first: a file that cannot be read must not leave an
    // empty file on the server in place of the one there.
    QFile source(local);
    if (!source.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("Can't open the local file %1.").arg(local), Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Can't open local file! ") + local + QStringLiteral(" skipped!"));
        return Outcome::Failed;
    }
    const std::int64_t length = source.size();

    const remote::Result opened = remote::request(QStringLiteral("the upload of ") + remote, [&] {
        hFtpFile = FtpOpenFileA(cs().hConnection, remote, GENERIC_WRITE, std::uint32_t(s.TransferType), 0);
        return hFtpFile != 0;
    });
    if (!opened.done()) {
        if (opened.gone())
            return Outcome::Stop;
        say(QStringLiteral("Cant create requested file on server"), Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Cant create requested file on server! request canceled!"));
        logLine(remote::reasonLine(opened.failure));
        return Outcome::Stop;
    }

    m_figures.startFile(entrySize(index), Clock::instance().tickCount());
    setBar(ProgressBar1, 0, m_figures.fileMaximum());
    char* const chunk = m_chunk.data();
    std::size_t pos = 0;    // next byte to send in chunk
    std::size_t have = 0;   // bytes read into chunk
    std::int64_t offset = 0;
    bool writeFailed = false;
    bool readFailed = false;
    bool cancelled = false;
    do {
        const std::uint32_t count =
            offset < length - std::int64_t(kBlock) ? kBlock : std::uint32_t(length - offset);
        // The local file is read in large pieces and sent a block at a time.
        while (have - pos < count) {
            std::memmove(chunk, chunk + pos, have - pos);
            have -= pos;
            pos = 0;
            const qint64 got = source.read(chunk + have, qint64(kDiskChunk - have));
            if (got <= 0)
                break;
            have += std::size_t(got);
        }
        if (have - pos < count) {
            readFailed = true;
            break;
        }
        std::uint32_t written = 0;
        m_inBlockCall = true;
        const bool ok = InternetWriteFile(hFtpFile, chunk + pos, count, &written);
        m_inBlockCall = false;
        if (!ok) {
            if (m_cancel) {
                cancelled = true;
            } else {
                writeFailed = true;
                say(QStringLiteral("Sending %1 to the server failed; the file on the server is incomplete.")
                        .arg(name),
                    Dialogs::Icon::Warning);
                logLine(QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!"));
            }
            break;
        }
        pos += count;
        offset += count;
        const std::uint32_t tick = Clock::instance().tickCount();
        m_figures.addBlock(count, tick);
        showFigures(false, tick);
        if (m_cancel) {
            cancelled = true;
            break;
        }
    } while (offset < length);
    source.close();
    m_figures.endFile();
    showFigures(true, 0);

    if (cancelled)
        return cancelFile();
    const bool closed = InternetCloseHandle(hFtpFile);
    hFtpFile = 0;
    if (m_cancel)
        return cancelFile();
    if (writeFailed)
        return Outcome::Failed;
    if (readFailed) {
        say(QStringLiteral("Can't read the local file %1; the file on the server is incomplete.").arg(local),
            Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Can't read local file! ") + local + QStringLiteral(" not sent whole!"));
        return Outcome::Failed;
    }
    if (!closed) {
        // The server did not confirm the file: the same as a failed write.
        say(QStringLiteral("Sending %1 to the server failed; the file on the server is incomplete.").arg(name),
            Dialogs::Icon::Warning);
        logLine(QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!"));
        return Outcome::Failed;
    }
    logLine(QStringLiteral(" > OK"));
    return Outcome::Done;
}
