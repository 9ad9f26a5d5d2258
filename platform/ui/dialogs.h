#pragma once
// The real message and input boxes, over the owner window
// (Dialogs::owner()): the default Dialogs service of the windowed program.

#include "platform/dialogs.h"

class WidgetDialogs : public Dialogs {
public:
    void message(const QString& text, Icon icon, const QString& title = {}) override;
    Answer question(const QString& text, Icon icon, const QString& title = {},
                    Answer byDefault = Answer::No) override;
    QString input(const QString& prompt, const QString& title,
                  const QString& defaultText = {}) override;
    QString password(const QString& prompt, const QString& title) override;
};
