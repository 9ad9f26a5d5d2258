#pragma once
// An editable path over one side of the window, with a button that goes to
// the parent folder. Enter asks for the typed path; the bar shows the
// side's current folder again whenever it changes (or a typed path was
// refused). Enter here never reaches the quick-connect bar.

#include <QWidget>

class QLineEdit;
class QToolButton;

class PathBar : public QWidget {
    Q_OBJECT

public:
    // `name` prefixes the objectNames: name + "Path" (the edit) and
    // name + "Up" (the button).
    explicit PathBar(const QString& name, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QToolButton* upButton() const { return m_up; }

    // Shows the side's current folder.
    void showPath(const QString& path);
    QString shown() const { return m_shown; }

signals:
    void pathEntered(const QString& typed);
    void upClicked();

private:
    QLineEdit* m_edit;
    QToolButton* m_up;
    QString m_shown;
};
