#pragma once
// A temporary program folder with a few files, the real main window started
// on it, and small helpers to drive the local pane.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "app/ui/frmmain.h"
#include "connection/state.h"

// The state of the session the main window shows (tests/support).
ConnectionState& currentState();
#include "platform/settings.h"
#include "platform/userfolders.h"
#include "support/scripted.h"
#include "support/usersettings.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{';
    for (const QString& s : l)
        *os << " \"" << s.toStdString() << '"';
    *os << " }";
}

namespace localtest {

inline void makeFile(const QString& path, qint64 bytes, const QDateTime& modified = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    if (bytes > 0)
        f.write(QByteArray(int(bytes), 'z'));
    f.flush();  // a write after the time would set it again
    if (modified.isValid())
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    f.close();
}

class LocalPane : public ::testing::Test {
protected:
    // The program folder; created before the window, which starts on it.
    QString dir;

    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        dir = QDir(m_tmp.path()).canonicalPath() + QStringLiteral("/prog");
        ASSERT_TRUE(QDir().mkpath(dir));
        userfolders::setProgramFolder(dir);
        usersettings::startLocalIn(dir);
    }

    void TearDown() override
    {
        window.reset();
        userfolders::setProgramFolder(QString());
    }

    // Starts the main window on the program folder.
    frmmain& start()
    {
        window = std::make_unique<frmmain>();
        return *window;
    }

    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }

    QStringList names() const
    {
        QStringList out;
        for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i)
            out << window->ListView1->topLevelItem(i)->text(0);
        return out;
    }

    QTreeWidgetItem* item(const QString& name) const
    {
        for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i)
            if (window->ListView1->topLevelItem(i)->text(0) == name)
                return window->ListView1->topLevelItem(i);
        return nullptr;
    }

    // Selects the named items as a user would: the first becomes the current
    // selected item, the others are added to the selection.
    void select(const QStringList& which)
    {
        bool first = true;
        for (const QString& name : which) {
            QTreeWidgetItem* it = item(name);
            ASSERT_NE(it, nullptr) << name.toStdString();
            if (first)
                window->ListView1->setCurrentItem(it, 0, QItemSelectionModel::ClearAndSelect);
            else
                it->setSelected(true);
            first = false;
        }
    }

    QStringList dir1Texts() const
    {
        QStringList out;
        for (int i = 0; i < window->Dir1->count(); ++i)
            out << window->Dir1->item(i)->text();
        return out;
    }

    // A double-click on the named row of the folder list.
    void openInDir1(const QString& text)
    {
        const auto found = window->Dir1->findItems(text, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        emit window->Dir1->itemDoubleClicked(found.last());
    }

    void key(QWidget* target, QEvent::Type type, int k)
    {
        QKeyEvent e(type, k, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }

    void mouse(QEvent::Type type, const QPoint& local, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QWidget* vp = window->ListView1->viewport();
        QMouseEvent e(type, QPointF(local), QPointF(vp->mapToGlobal(local)), button, held, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    }

    bool noSelection() const
    {
        return window->ListView1->selectedItems().isEmpty() && !window->ListView1->currentItem();
    }

    std::unique_ptr<frmmain> window;
    ScriptedDialogs dialogs;

private:
    QTemporaryDir m_tmp;
};

}  // namespace localtest
