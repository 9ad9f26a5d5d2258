#pragma once
// The activity log at the bottom of the main window: one line per request and
// outcome. Every write appends at the end; a user's selection in the log and
// the place they are reading stay as they are.

#include <QString>

class QPlainTextEdit;

class ActivityLog {
public:
    // `text`: where the log's text is kept (a session's), or null: here.
    explicit ActivityLog(QPlainTextEdit* view, QString* text = nullptr);
    // A copy kept here keeps its own text here.
    ActivityLog(const ActivityLog& other);
    ActivityLog& operator=(const ActivityLog& other);

    // The usual line: time of day, then `text` (which begins with " > "), CR LF.
    void line(const QString& text);
    // The banner line of a connect followed by a usual line, in one write.
    void bannerAndLine(const QString& siteName, const QString& text);
    // A line with no time in front: `text`, CR LF.
    void untimed(const QString& text);
    // A usual line and an untimed line in one write.
    void lineAndUntimed(const QString& text, const QString& untimedText);
    // Raw text, appended as it is.
    void write(const QString& text);

    void clear();
    // Everything written since the last clear, with its CR LF line ends.
    const QString& text() const { return *m_text; }

    static QString timeText();   // the time of day as the user's locale writes it
    static QString dateText();   // the short date as the user's locale writes it
    static QString usual(const QString& text);

private:
    QPlainTextEdit* m_view;
    QString m_own;
    QString* m_text;
};
