/*
 * Words the overwrite question and asks it in a modal dialog. overwriteLines() turns the view into
 * text, ask() shows that text above a row of answers, and the clicked button's slot records its
 * answer before it closes the dialog. Nothing here touches the files: the caller gets a Choice and
 * acts on it.
 */
#include "platform/overwritequestion.h"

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

namespace {

OverwriteQuestion* g_installed = nullptr;

QString sizeText(std::uint64_t bytes)
{
    // The cast picks one toString() overload whatever type std::uint64_t is on the platform. Only
    // 1 is singular: 0 gives "0 bytes".
    return QLocale::system().toString(qulonglong(bytes)) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

// An exact time is shown in the user's zone; a listing's time as the
// server gave it.
QString timeText(const QDateTime& t)
{
    if (!t.isValid())
        return QStringLiteral("date unknown");
    const QDateTime shown = t.timeSpec() == Qt::LocalTime ? t : t.toLocalTime();
    return QLocale::system().toString(shown, QLocale::ShortFormat);
}

}  // namespace

QStringList overwriteLines(const OverwriteView& view)
{
    const QString there = view.download ? QStringLiteral("on this computer") : QStringLiteral("on the server");
    const QString from = view.download ? QStringLiteral("on the server") : QStringLiteral("on this computer");
    QStringList out;
    // Both values go into one arg() call, so a path that itself contains %2 is not filled in a
    // second time.
    out << QStringLiteral("The file %1 exists %2:").arg(view.targetPath, there)
        << QStringLiteral("    %1, %2").arg(sizeText(view.targetSize), timeText(view.targetTime))
        << QStringLiteral("It would be replaced by %1 %2:").arg(view.sourcePath, from)
        << QStringLiteral("    %1, %2").arg(sizeText(view.sourceSize), timeText(view.sourceTime));
    if (view.offerResume)
        out << QStringLiteral("%1 of it %2 already there.")
                   .arg(sizeText(view.resumeFrom), view.resumeFrom == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    return out;
}

OverwriteQuestion& OverwriteQuestion::instance()
{
    static OverwriteWindow real;
    return g_installed ? *g_installed : real;
}

OverwriteQuestion* OverwriteQuestion::install(OverwriteQuestion* question)
{
    return std::exchange(g_installed, question);
}

OverwriteQuestion::Choice OverwriteWindow::ask(const OverwriteView& view)
{
    QDialog box(Dialogs::owner());
    box.setObjectName(QStringLiteral("OverwriteWindow"));
    box.setWindowTitle(settings::applicationTitle());
    auto* layout = new QVBoxLayout(&box);
    auto* text = new QLabel(overwriteLines(view).join(QLatin1Char('\n')));
    text->setObjectName(QStringLiteral("Files"));
    // A file name may hold < or &, which automatic format detection could take for markup.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* rest = new QCheckBox(QStringLiteral("Apply to the rest of this batch"));
    rest->setObjectName(QStringLiteral("ApplyToRest"));
    layout->addWidget(rest);

    Choice choice;
    auto* row = new QHBoxLayout;
    // The row joins the dialog's layout before it gets buttons, so addWidget() makes each one a
    // child of the box; setVisible(true) on a button without a parent would open it as a window.
    layout->addLayout(row);
    const auto add = [&](const QString& label, const char* name, Answer answer, bool enabled) {
        auto* b = new QPushButton(label);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(enabled);
        // Buttons in a dialog are auto-default otherwise, and one that gets the focus would take
        // Enter away from Skip.
        b->setAutoDefault(false);
        row->addWidget(b);
        // The answer is copied because add() has returned by the time of a click; choice and box
        // are still alive while exec() runs.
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

    // Esc and closing the window end here too. A ticked check box is dropped, so a cancel is never
    // marked for the rest of the batch.
    if (box.exec() != QDialog::Accepted)
        return {Answer::Cancel, false};
    choice.applyToRest = rest->isChecked();
    return choice;
}
