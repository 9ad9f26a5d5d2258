/*
 * Joins a path edit and a parent button, and passes the user's wishes on as signals without
 * changing folder itself. showPath() alone sets m_shown, the text the edit falls back to when a
 * typed path is blank or abandoned.
 */
#include "app/ui/pathbar.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

PathBar::PathBar(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name + QStringLiteral("Bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_edit = new QLineEdit;
    m_edit->setObjectName(name + QStringLiteral("Path"));
    m_edit->setClearButtonEnabled(false);
    m_up = new QToolButton;
    m_up->setObjectName(name + QStringLiteral("Up"));
    m_up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    m_up->setToolTip(QStringLiteral("Parent folder (Backspace)"));
    m_up->setAutoRaise(true);
    // Clicking the button leaves the focus where it was.
    m_up->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_edit, 1);
    row->addWidget(m_up);

    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        const QString typed = m_edit->text().trimmed();
        if (typed.isEmpty())
            m_edit->setText(m_shown);
        else
            emit pathEntered(typed);
    });
    // A path typed and left without Enter goes back to the current folder.
    connect(m_edit, &QLineEdit::editingFinished, this, [this] {
        // Enter emits editingFinished too, right after returnPressed; while the focus is still
        // here, the typed path stays.
        if (!m_edit->hasFocus())
            m_edit->setText(m_shown);
    });
    connect(m_up, &QToolButton::clicked, this, &PathBar::upClicked);
}

void PathBar::showPath(const QString& path)
{
    m_shown = path;
    m_edit->setText(path);
}
