#pragma once
// Message boxes and input boxes. The program asks through this service so
// tests can answer in place of a user.

#include <QString>

class QWidget;

class Dialogs {
public:
    enum class Icon { None, Error, Warning, Information, Question };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;
    // A message with an OK button. An empty title means the application title.
    virtual void message(const QString& text, Icon icon, const QString& title = {}) = 0;
    // A question with Yes and No buttons; Enter gives `byDefault`, Esc No.
    // No unless the caller says otherwise: Enter never deletes or replaces
    // anything by accident.
    virtual Answer question(const QString& text, Icon icon, const QString& title = {},
                            Answer byDefault = Answer::No) = 0;
    // An input box; Cancel yields an empty text.
    virtual QString input(const QString& prompt, const QString& title,
                          const QString& defaultText = {}) = 0;

    // An input box whose text is hidden as it is typed; Cancel yields an
    // empty text. Services that do not hide text ask as input() does.
    virtual QString password(const QString& prompt, const QString& title) { return input(prompt, title); }

    // The service in force; the default shows real boxes once the windows
    // have put theirs in place (platform/ui/services.h). Without windows no
    // one is asked: a message goes to the program's warnings, a question is
    // answered No, an input box Cancel.
    static Dialogs& instance();
    // Installs another service (tests); nullptr restores the default.
    static void install(Dialogs* dialogs);
    // The default service (the windows' boxes); nullptr: none.
    static void setDefault(Dialogs* dialogs);

    // The window every box and question of the program is shown over: the
    // main window, which lasts as long as the program. Never the active
    // window: that may be one deleted while the box is open (the site
    // manager unloads itself 2000 ms after a connect), and would free its
    // child box a second time. With none set, boxes have no parent. Kept by
    // the windows (platform/ui/dialogs.cpp): the core never shows a box
    // itself, so it never asks.
    static QWidget* owner();
    static void setOwner(QWidget* window);
};
