#include "transfer/ui/frmprog.h"
#include "app/session.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/numberpattern.h"
#include "app/ui/form1.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "platform/clock.h"
#include "transfer/transferservice.h"

namespace {

QPointer<frmProg> g_loaded;
// The queue this window shows and the window it belongs to (follow()).
QPointer<TransferService> g_service;
QPointer<Session> g_session;
QPointer<QWidget> g_owner;
QString g_server;  // the followed session's, named in the title

// 15 twips are one logical pixel.
constexpr int tw(int twips) { return twips / 15; }

const QColor kGrey(224, 224, 224);
const QColor kBlue(0, 0, 255);
const QColor kButton(192, 192, 255);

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

// ---------------------------------------------------------------------------
// Loading and unloading

frmProg& frmProg::load()
{
    // A window of the main window: the window manager keeps it above it.
    if (!g_loaded)
        g_loaded = new frmProg(g_owner.data());
    return *g_loaded;
}

frmProg* frmProg::loaded() { return g_loaded.data(); }

void frmProg::follow(Session& session, QWidget* owner, const QString& server)
{
    TransferService& service = session.transfers();
    watch(session);
    const bool switched = g_service && g_service != &service;
    g_session = &session;
    g_service = &service;
    g_owner = owner;
    g_server = server;
    frmProg* shown = loaded();
    if (shown)
        shown->showServer();
    if (!switched)
        return;
    // Another session's queue: the window shows it from its start, and
    // comes up for a queue that runs, as it does when a run begins.
    if (shown) {
        g_loaded = nullptr;
        shown->hide();
        shown->deleteLater();
    }
    if (!service.busy())
        return;
    // Copies: the run's list changes as its folders are walked.
    const std::vector<QueuedFile> files = service.runFiles();
    const std::vector<QueuedFile> waiting = service.waiting();
    frmProg& prog = load();
    prog.beginRun(files);
    prog.showWaiting(waiting);
    prog.showFailures(service.failures());
    prog.showCentered();
}

void frmProg::watch(Session& session)
{
    TransferService& service = session.transfers();
    if (service.property("frmProgWatched").toBool())
        return;
    service.setProperty("frmProgWatched", true);
    // What the queue says is shown here; a window is loaded for a run's
    // files, and only painted, not loaded, for the rest.
    QObject::connect(&service, &TransferService::filesQueued, &service,
                     [s = &service](const std::vector<QueuedFile>& files, bool newRun, const std::vector<QueuedFile>& waiting) {
                         if (g_service != s)
                             return;
                         frmProg& prog = load();
                         if (newRun)
                             prog.beginRun(files);
                         else
                             prog.joinRun(files);
                         prog.showWaiting(waiting);
                         prog.showCentered();
                     });
    QObject::connect(&service, &TransferService::waitingCleared, &service, [s = &service] {
                         if (g_service != s)
                             return;
        if (frmProg* prog = loaded())
            prog->showWaiting({});
    });
    QObject::connect(&service, &TransferService::fileSkippedOver, &service,
                     [s = &service](std::uint64_t id) {
                         if (g_service != s)
                             return; load().dropWaiting(id); });
    QObject::connect(&service, &TransferService::fileStarted, &service,
                     [s = &service](const QueuedFile& file, int number) {
                         if (g_service != s)
                             return; load().fileStarted(file, number); });
    QObject::connect(&service, &TransferService::figuresReported, &service, [s = &service](const TransferFigures& figures) {
                         if (g_service != s)
                             return;
        if (frmProg* prog = loaded())
            prog->showFigures(figures);
    });
    QObject::connect(&service, &TransferService::movingReported, &service,
                     [s = &service](const std::vector<TransferService::Moving>& moving) {
                         if (g_service != s)
                             return;
                         if (frmProg* prog = loaded())
                             prog->showMoving(moving);
                     });
    QObject::connect(&service, &TransferService::failuresReported, &service,
                     [s = &service](const std::vector<TransferService::Failure>& failures) {
                         if (g_service != s)
                             return;
                         if (frmProg* prog = loaded())
                             prog->showFailures(failures);
                     });
    QObject::connect(&service, &TransferService::folderExpanded, &service,
                     [s = &service](const std::vector<QueuedFile>& files, const std::vector<QueuedFile>& waiting) {
                         if (g_service != s)
                             return;
                         if (frmProg* prog = loaded())
                             prog->folderExpanded(files, waiting);
                     });
    QObject::connect(&service, &TransferService::runStopped, &service, [s = &service](bool finished) {
                         if (g_service != s)
                             return;
        if (frmProg* prog = loaded()) {
            prog->runStopped();
            if (finished)
                unload();
        }
    });
}

void frmProg::unload()
{
    frmProg* w = g_loaded.data();
    if (!w)
        return;
    if (w->m_state == State::Running) {
        // The queue runs on; the window shows it again with the next batch.
        w->hide();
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
    showServer();
    // A fixed dialog-style window: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kGrey);
    setPalette(pal);
    setAutoFillBackground(true);
    buildControls();
}

void frmProg::showServer()
{
    setWindowTitle(g_server.isEmpty() ? QStringLiteral("Upload/Download")
                                      : QStringLiteral("Upload/Download - ") + g_server);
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
        // Captions carry listed names: never read as rich text.
        l->setTextFormat(Qt::PlainText);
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
    // Start connects again: only while the main window is connected.
    Command3->setEnabled((g_session && g_session->connected()));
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

    // The files in motion, one row for each transfer connection moving one.
    Moving = new QTreeWidget(this);
    Moving->setObjectName(QStringLiteral("Moving"));
    Moving->setHeaderLabels({QStringLiteral("Moving"), QStringLiteral("Direction"), QStringLiteral("Progress"),
                             QStringLiteral("Speed")});
    Moving->setRootIsDecorated(false);
    Moving->setSelectionMode(QAbstractItemView::NoSelection);
    Moving->setFixedHeight(Moving->fontMetrics().height() * 6);
    Moving->header()->setStretchLastSection(false);
    Moving->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    outer->addSpacing(4);
    outer->addWidget(Moving);

    // The files waiting behind the current one, in the order they go.
    Waiting = new QTreeWidget(this);
    Waiting->setObjectName(QStringLiteral("Waiting"));
    Waiting->setHeaderLabels({QStringLiteral("Waiting"), QStringLiteral("Size"), QStringLiteral("Direction")});
    Waiting->setRootIsDecorated(false);
    Waiting->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Waiting->setFixedHeight(Waiting->fontMetrics().height() * 7);
    Waiting->header()->setStretchLastSection(false);
    Waiting->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    outer->addSpacing(4);
    outer->addWidget(Waiting);

    // The files that failed in the run, each with its reason.
    Failed = new QTreeWidget(this);
    Failed->setObjectName(QStringLiteral("Failed"));
    Failed->setHeaderLabels({QStringLiteral("Failed"), QStringLiteral("Direction"), QStringLiteral("Reason")});
    Failed->setRootIsDecorated(false);
    Failed->setSelectionMode(QAbstractItemView::NoSelection);
    Failed->setFixedHeight(Failed->fontMetrics().height() * 5);
    outer->addSpacing(4);
    outer->addWidget(Failed);
    outer->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command3);
    buttons->addSpacing(tw(2813 - 1440 - 1215));
    buttons->addWidget(Command1);
    buttons->addSpacing(tw(2813 - 1440 - 1215));
    RemoveButton = button("RemoveButton", QStringLiteral("Remove"));
    RemoveButton->setToolTip(QStringLiteral("Takes the selected waiting files out of the queue"));
    RemoveButton->setEnabled(false);
    connect(RemoveButton, &QPushButton::clicked, this, &frmProg::RemoveButton_Click);
    buttons->addWidget(RemoveButton);
    buttons->addSpacing(tw(2813 - 1440 - 1215));
    RetryButton = button("RetryButton", QStringLiteral("Try again"));
    RetryButton->setToolTip(QStringLiteral("Puts the failed files back into the queue"));
    RetryButton->setEnabled(false);
    connect(RetryButton, &QPushButton::clicked, this, &frmProg::RetryButton_Click);
    buttons->addWidget(RetryButton);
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


// ---------------------------------------------------------------------------
// The queue's view

namespace {

TransferService* service() { return g_service.data(); }

QString directionText(const QueuedFile& f)
{
    return f.upload ? QStringLiteral("Upload") : QStringLiteral("Download");
}

}  // namespace

void frmProg::setCountCaption(bool upload)
{
    Label2->setText((upload ? QStringLiteral("Status:       /") : QStringLiteral("File:             /")) +
                    QString::number(List1->count()));
    placeCount();
}

void frmProg::appendFiles(const std::vector<QueuedFile>& files)
{
    // A folder counts by its files, once it has been walked.
    for (const QueuedFile& f : files) {
        if (f.folder) {
            m_folders.insert(f.id, f);  // its files show their paths inside it
            continue;
        }
        auto* item = new QListWidgetItem(f.name, List1);
        item->setData(LocalPathRole, f.local);
        item->setData(RemotePathRole, f.remote);
        List2->addItem(QString::number(f.size));
    }
}

void frmProg::beginRun(const std::vector<QueuedFile>& files)
{
    List1->clear();
    List2->clear();
    m_folders.clear();
    appendFiles(files);
    const bool upload = !files.empty() && files.front().upload;
    Command3->setText(upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
    Label4->setText(upload ? QStringLiteral("Bytes send:") : QStringLiteral("Bytes received:"));
    setCountCaption(upload);
    m_upload = upload;

    std::int64_t total = 0;
    for (const QueuedFile& f : files)
        total += f.size;
    m_figures.startBatch(total);
    m_state = State::Running;
    // A window used again (after a stop) starts with clean figures; the
    // times read 0 s until the first ones come, never a blank.
    for (QLabel* l : {lbFar, lbSpeed})
        l->clear();
    lbTime->setText(m_figures.timeText());
    lbTimeLeft->setText(m_figures.timeLeftText());
    setBar(ProgressBar1, 0, 0);
    showMoving({});
    lbLeft->setVisible(true);
    lbLeft->setText(m_figures.leftPlainText());
    lbCelkem->setText(m_figures.totalText());
    showExactBytes(m_figures);
    setBar(ProgressBar2, 0, m_figures.batchMaximum());
    Command3->setEnabled(false);
    Command1->setEnabled(true);
}

void frmProg::joinRun(const std::vector<QueuedFile>& files)
{
    appendFiles(files);
    setCountCaption(m_upload);
}

void frmProg::folderExpanded(const std::vector<QueuedFile>& files, const std::vector<QueuedFile>& waiting)
{
    appendFiles(files);
    setCountCaption(m_upload);
    showWaiting(waiting);
}

void frmProg::dropWaiting(qulonglong id)
{
    if (QTreeWidgetItem* row = m_waitingRows.take(id))
        delete row;
    RemoveButton->setEnabled(!m_waitingRows.isEmpty());
}

void frmProg::fileStarted(const QueuedFile& f, int number)
{
    // A queue may hold both directions: the captions follow the file.
    m_upload = f.upload;
    Command3->setText(f.upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
    Label4->setText(f.upload ? QStringLiteral("Bytes send:") : QStringLiteral("Bytes received:"));
    setCountCaption(f.upload);
    const QString lead = f.upload ? QStringLiteral("Uploading file: ") : QStringLiteral("Downloading File: ");
    // The name gives way in the middle when the line is too long for the
    // label; the size after it stays whole.
    const QString tail = QStringLiteral(" / ") + QString::number(f.size) + QStringLiteral(" bytes.");
    const QFontMetrics fm(Label1->font());
    const int room = std::max(Label1->contentsRect().width(), Label1->minimumWidth()) -
                     fm.horizontalAdvance(lead + tail);
    Label1->setText(lead + fm.elidedText(f.name, Qt::ElideMiddle, std::max(room, 0)) + tail);
    Label1->setToolTip(f.name);
    lbCount->setText(QString::number(number));
    placeCount();
    setBar(ProgressBar1, 0, 0);
    // Only its own row goes: a run of many small files must not rebuild
    // the whole list for each.
    dropWaiting(f.id);
}

void frmProg::showFigures(const TransferFigures& f)
{
    m_figures = f;
    lbCelkem->setText(f.totalText());
    lbFar->setText(f.doneText());
    lbLeft->setText(f.leftText());
    showExactBytes(f);
    // The times are always shown ("0 s" in a run under a second); the
    // speed once there is one.
    lbTime->setText(f.timeText());
    lbTimeLeft->setText(f.timeLeftText());
    if (f.timed())
        lbSpeed->setText(f.speedText());
    setBar(ProgressBar1, f.fileBarValue(), f.fileMaximum());
    setBar(ProgressBar2, f.batchBarValue(), f.batchMaximum());
}

void frmProg::showExactBytes(const TransferFigures& f)
{
    lbCelkem->setToolTip(numfmt::exactBytesText(f.total()));
    lbFar->setToolTip(numfmt::exactBytesText(f.batchBytes()));
    lbLeft->setToolTip(numfmt::exactBytesText(f.total() - f.batchBytes()));
}

void frmProg::runStopped()
{
    m_state = State::Stopped;
    Command3->setEnabled((g_session && g_session->connected()));
    showWaiting({});
}

void frmProg::followConnection()
{
    const bool connected = (g_session && g_session->connected());
    if (frmProg* w = loaded()) {
        if (w->m_state != State::Running)
            w->Command3->setEnabled(connected);
        w->RetryButton->setEnabled(connected && w->Failed->topLevelItemCount() > 0);
    }
}

void frmProg::showWaiting(const std::vector<QueuedFile>& waiting)
{
    Waiting->clear();
    m_waitingRows.clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(waiting.size()));
    for (const QueuedFile& f : waiting) {
        auto* item = f.folder ? new QTreeWidgetItem({f.name + QLatin1Char('/'), QStringLiteral("folder"), directionText(f)})
                              : new QTreeWidgetItem({f.name, QString::number(f.size), directionText(f)});
        rows << item;
        m_waitingRows.insert(f.id, item);
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(f.id));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    Waiting->addTopLevelItems(rows);  // one insertion, not one per row
    RemoveButton->setEnabled(!waiting.empty());
}

QString frmProg::fileSpeedText(const TransferFigures& f)
{
    const double speed = f.fileSpeed();
    return speed < 0 ? QString() : TransferFigures::speedForm(speed);
}

QString frmProg::movingName(const QueuedFile& f) const
{
    // A file of a folder being moved shows its path inside that folder.
    const auto folder = m_folders.constFind(f.group);
    if (f.group == 0 || folder == m_folders.constEnd())
        return f.name;
    const QString top = f.upload ? folder->local : inet::readable(folder->remote);
    const QString path = f.upload ? f.local : inet::readable(f.remote);
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size() ? path.mid(prefix.size()) : f.name;
}

void frmProg::showMoving(const std::vector<TransferService::Moving>& reported)
{
    // A file whose last block has gone leaves the list.
    std::vector<TransferService::Moving> moving;
    moving.reserve(reported.size());
    for (const TransferService::Moving& m : reported)
        if (!m.figures.fileDone())
            moving.push_back(m);
    // Rows are kept and repainted, not rebuilt: this comes every 50 ms.
    while (Moving->topLevelItemCount() > int(moving.size())) {
        delete Moving->takeTopLevelItem(Moving->topLevelItemCount() - 1);
        m_movingBars.pop_back();
    }
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const TransferService::Moving& m = moving[i];
        QTreeWidgetItem* row = Moving->topLevelItem(int(i));
        if (!row) {
            row = new QTreeWidgetItem(Moving);
            row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
            auto* bar = new QProgressBar;
            bar->setTextVisible(false);
            bar->setMaximumHeight(Moving->fontMetrics().height());
            Moving->setItemWidget(row, 2, bar);
            m_movingBars.push_back(bar);
        }
        row->setText(0, movingName(m.file));
        row->setToolTip(0, m.file.upload ? m.file.local : inet::readable(m.file.remote));
        row->setText(1, directionText(m.file));
        row->setText(3, fileSpeedText(m.figures));
        row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(m.file.id));
        setBar(m_movingBars[i], m.figures.fileBarValue(), m.figures.fileMaximum());
    }
}

void frmProg::showFailures(const std::vector<TransferService::Failure>& failures)
{
    Failed->clear();
    QList<QTreeWidgetItem*> rows;
    for (const TransferService::Failure& f : failures) {
        auto* row = new QTreeWidgetItem({f.file.name, directionText(f.file), f.reason});
        row->setToolTip(0, f.file.upload ? f.file.local : inet::readable(f.file.remote));
        row->setToolTip(2, f.reason);
        rows << row;
    }
    Failed->addTopLevelItems(rows);
    RetryButton->setEnabled((g_session && g_session->connected()) && !failures.empty());
}

void frmProg::RetryButton_Click()
{
    if (!(g_session && g_session->connected()))
        return;
    if (TransferService* s = service())
        s->retryFailed();
}

void frmProg::RemoveButton_Click()
{
    TransferService* s = service();
    if (!s)
        return;
    for (QTreeWidgetItem* item : Waiting->selectedItems())
        s->removeWaiting(item->data(0, Qt::UserRole).toULongLong());
    showWaiting(s->waiting());
    // The run no longer holds them: the count and the total drop too.
    List1->clear();
    List2->clear();
    appendFiles(s->runFiles());
    setCountCaption(m_upload);
}

// ---------------------------------------------------------------------------
// Start, Cancel, Close

void frmProg::Command3_Click()
{
    if (m_state == State::Running || !(g_session && g_session->connected()))
        return;
    if (TransferService* s = service())
        s->restart();
}

void frmProg::Command1_Click()
{
    if (m_state != State::Running)
        return;
    if (TransferService* s = service())
        s->cancel();
}

void frmProg::closeEvent(QCloseEvent* event)
{
    event->accept();
    // While the queue runs the window only hides; otherwise it goes with
    // its batch.
    unload();
}
