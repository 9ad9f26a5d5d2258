/*
 * Asks what to do about a file that would be replaced: builds a modal dialog from the view, runs
 * it and returns the chosen answer with the batch tick. The buttons write into a local Choice and
 * end the dialog; the tick box is read only after an accepted end.
 */
#include "platform/ui/overwritequestion.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "platform/dialogs.h"
#include "platform/settings.h"

OverwriteQuestion::Choice OverwriteWindow::ask(const OverwriteView& view)
{
    QDialog box(Dialogs::owner());
    box.setObjectName(QStringLiteral("OverwriteWindow"));
    box.setWindowTitle(settings::applicationTitle());
    auto* layout = new QVBoxLayout(&box);
    auto* text = new QLabel(overwriteLines(view).join(QLatin1Char('\n')));
    text->setObjectName(QStringLiteral("Files"));
    // Keeps file names literal; by default the label would render text that looks like markup.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* rest = new QCheckBox(QStringLiteral("Apply to the rest of this batch"));
    rest->setObjectName(QStringLiteral("ApplyToRest"));
    layout->addWidget(rest);

    Choice choice;
    auto* row = new QHBoxLayout;
    // The row joins the layout before it gets buttons, so each button is at once a child of the
    // box. Calling setVisible(true) on a button without a parent would open it as a window of its
    // own.
    layout->addLayout(row);
    const auto add = [&](const QString& label, const char* name, Answer answer, bool enabled) {
        auto* b = new QPushButton(label);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(enabled);
        // Otherwise a focused button would take over as default, and Enter would press it instead
        // of Skip.
        b->setAutoDefault(false);
        row->addWidget(b);
        // `answer` is copied because it is a parameter of add(), gone by the time of the click;
        // `choice` and `box` outlive exec().
        QObject::connect(b, &QPushButton::clicked, &box, [&, answer] {
            choice.answer = answer;
            answer == Answer::Cancel ? box.reject() : box.accept();
        });
        return b;
    };
    add(QStringLiteral("Overwrite"), "Overwrite", Answer::Overwrite, true);
    add(QStringLiteral("Overwrite if newer"), "OverwriteIfNewer", Answer::OverwriteIfNewer, view.offerNewer)
        ->setVisible(view.offerNewer);
    add(QStringLiteral("Resume"), "Resume", Answer::Resume, view.offerResume)->setVisible(view.offerResume);
    add(QStringLiteral("Rename"), "Rename", Answer::Rename, true)
        ->setToolTip(QStringLiteral("Keep both files; the new one gets a number, as in \"name (1).ext\""));
    // Skip is the default: Enter never replaces a file by accident.
    add(QStringLiteral("Skip"), "Skip", Answer::Skip, true)->setDefault(true);
    add(QStringLiteral("Cancel"), "Cancel", Answer::Cancel, true);

    // Escape, closing the window and the Cancel button all end here, and a ticked batch box is
    // dropped.
    if (box.exec() != QDialog::Accepted)
        return {Answer::Cancel, false};
    choice.applyToRest = rest->isChecked();
    return choice;
}
