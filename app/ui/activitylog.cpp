#include "app/ui/activitylog.h"

#include <QDateTime>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "connection/servertext.h"

namespace {
const QString kEol = QStringLiteral("\r\n");
}

ActivityLog::ActivityLog(QPlainTextEdit* view, QString* text) : m_view(view), m_text(text ? text : &m_own) {}

ActivityLog::ActivityLog(const ActivityLog& other)
    : m_view(other.m_view), m_own(other.m_own), m_text(other.m_text == &other.m_own ? &m_own : other.m_text)
{
}

ActivityLog& ActivityLog::operator=(const ActivityLog& other)
{
    if (this != &other) {
        m_view = other.m_view;
        m_own = other.m_own;
        m_text = other.m_text == &other.m_own ? &m_own : other.m_text;
    }
    return *this;
}

QString ActivityLog::timeText()
{
    // The locale's long time (hours, minutes, seconds) without a time zone.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(QTime::currentTime(), format.trimmed());
}

QString ActivityLog::dateText()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

// One entry is one line of the log: a line break or a control character
// inside it (from a server's text that no one escaped) is shown as an escape.
QString ActivityLog::usual(const QString& text) { return timeText() + inet::visibleControls(text) + kEol; }

void ActivityLog::line(const QString& text) { write(usual(text)); }

void ActivityLog::bannerAndLine(const QString& siteName, const QString& text)
{
    write(dateText() + QStringLiteral(", ") + timeText() + QStringLiteral(" *** ") +
          inet::visibleControls(siteName.toUpper()) + QStringLiteral(" ***") + kEol + usual(text));
}

void ActivityLog::untimed(const QString& text) { write(inet::visibleControls(text) + kEol); }

void ActivityLog::lineAndUntimed(const QString& text, const QString& untimedText)
{
    write(usual(text) + inet::visibleControls(untimedText) + kEol);
}

void ActivityLog::write(const QString& text)
{
    *m_text += text;
    if (!m_view)
        return;
    // Insert through a cursor of our own at the end, so the view's cursor and
    // selection are left alone. Follow the end only when the user was there.
    QScrollBar* bar = m_view->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int keep = bar->value();
    QTextCursor end(m_view->document());
    end.movePosition(QTextCursor::End);
    QString shown = text;
    shown.remove(QLatin1Char('\r'));
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    if (!m_view->document()->isEmpty())
        shown.prepend(QLatin1Char('\n'));
    end.insertText(shown);
    bar->setValue(atEnd ? bar->maximum() : keep);
}

void ActivityLog::clear()
{
    m_text->clear();
    if (m_view)
        m_view->clear();
}
