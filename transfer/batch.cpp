// Turning a pane's selection into a transfer batch and running it in the
// transfer window.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "app/filelist.h"
#include "app/frmmain.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "remote/remotetree.h"
#include "transfer/frmprog.h"

namespace {

// The byte count a listing keeps in the hidden fourth column; it may begin
// with a blank.
std::int64_t listedSize(const QTreeWidgetItem* item)
{
    bool ok = false;
    const std::int64_t size = item->text(3).trimmed().toLongLong(&ok);
    return ok && size > 0 ? size : 0;
}

struct Walk {
    std::int64_t total = 0;
    int count = 0;
};

}  // namespace

void frmmain::zRemDown()
{
    const ConnectionState& s = cs();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    // A click on empty space leaves a current item that is not selected:
    // that is no selection either, not an empty batch.
    if (!currentSelectedItem(ListView2)) {
        Dialogs::instance().message(QStringLiteral("No file selected!!"), Dialogs::Icon::None);
        return;
    }
    m_log.line(QStringLiteral(" > Colecting informations about files:"));

    frmProg& prog = frmProg::load();
    prog.clearBatch();
    Walk walk;
    const int items = ListView2->topLevelItemCount();
    for (int i = 0; i < items; ++i) {
        const QTreeWidgetItem* item = ListView2->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const std::int64_t size = listedSize(item);
        walk.total += size;
        ++walk.count;
        const QString name = remotetree::serverName(item);
        m_log.untimed(QString::number(walk.count) + QStringLiteral(".) ") + inet::readable(s.RemoteDir + name));
        prog.addRemoteEntry(name);
        prog.List2->addItem(QString::number(size));
        prog.Label2->setText(QStringLiteral("File:             /") + QString::number(walk.count));
        prog.Command3->setText(QStringLiteral("Download"));
        prog.Label4->setText(QStringLiteral("Bytes received:"));
    }
    prog.lbCelkem->setText(QString::number(walk.total));

    prog.showCentered();
    prog.Command3_Click();
    // Whether the batch completed or stopped, the local pane shows what
    // arrived.
    if (!shuttingDown())
        LocalList();
}

void frmmain::zLokUp()
{
    const ConnectionState& s = cs();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    if (!currentSelectedItem(ListView1)) {
        Dialogs::instance().message(QStringLiteral("No files selected!!"), Dialogs::Icon::None);
        return;
    }
    m_log.line(QStringLiteral(" > Colecting files information:"));

    frmProg& prog = frmProg::load();
    prog.clearBatch();
    Walk walk;
    const int items = ListView1->topLevelItemCount();
    for (int i = 0; i < items; ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const std::int64_t size = listedSize(item);
        walk.total += size;
        ++walk.count;
        m_log.untimed(QString::number(walk.count) + QStringLiteral(".) ") + item->text(0));
        prog.List1->addItem(item->text(0));
        prog.List2->addItem(QString::number(size));
        prog.Label2->setText(QStringLiteral("Status:       /") + QString::number(walk.count));
        prog.Command3->setText(QStringLiteral("Upload"));
        prog.Label4->setText(QStringLiteral("Bytes send:"));
    }
    prog.lbCelkem->setText(QString::number(walk.total));

    // The upload goes to the folder selected in the remote tree. A refresh
    // that found the connection gone for good has said so: nothing is sent.
    zRemRef();
    if (frmProg::loaded() != &prog || !cs().connected())
        return;
    prog.showCentered();
    prog.Command3_Click();
    // The remote list shows what arrived, also after a stop.
    if (!shuttingDown())
        zRemRef();
}
