/*
 * Builds four rows, each a tick box beside a value, and converts between what they show and what a
 * filter works with. Sizes are whole KiB on screen and bytes outside; moments are local time on
 * screen and UTC outside. The tick decides whether a bound exists: the getters return an empty
 * value for an unticked row whatever its field holds, and show() sets the ticks from the values it
 * is given.
 */
#include "app/ui/boundsfields.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QSpinBox>
#include <functional>
#include <limits>

namespace {

constexpr std::uint64_t kKiB = 1024;

QSpinBox* kibBox()
{
    auto* box = new QSpinBox;
    // The spin box holds an int, which is why kib() has to limit what it passes on.
    box->setRange(0, std::numeric_limits<int>::max());
    box->setSuffix(QStringLiteral(" KiB"));
    return box;
}

QDateTimeEdit* momentBox()
{
    auto* box = new QDateTimeEdit(QDateTime::currentDateTime());
    box->setCalendarPopup(true);
    box->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    return box;
}

// Rounds down to whole KiB, so 1536 bytes show as 1, and no bound shows as 0. The limit is applied
// in 64 bits before the cast, as a larger count would not fit an int.
int kib(const std::optional<std::uint64_t>& bytes)
{
    return int(std::min<std::uint64_t>(bytes.value_or(0) / kKiB, std::uint64_t(std::numeric_limits<int>::max())));
}

}  // namespace

BoundsFields::BoundsFields(const QString& above, const QString& below, const QString& before, const QString& after)
    : chkAbove(new QCheckBox(above)), spnAbove(kibBox()), chkBelow(new QCheckBox(below)), spnBelow(kibBox()),
      chkBefore(new QCheckBox(before)), dtBefore(momentBox()), chkAfter(new QCheckBox(after)), dtAfter(momentBox())
{
}

// The widgets are made without a parent; adding the rows hands them to the form's widget.
void BoundsFields::addTo(QFormLayout* form)
{
    form->addRow(chkAbove, spnAbove);
    form->addRow(chkBelow, spnBelow);
    form->addRow(chkBefore, dtBefore);
    form->addRow(chkAfter, dtAfter);
}

void BoundsFields::setEnabled(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{chkAbove, spnAbove, chkBelow, spnBelow, chkBefore, dtBefore,
                                                      chkAfter, dtAfter})
        w->setEnabled(on);
}

// Changes made by code count too, so show() can run `changed` several times, with some rows still
// holding old values. The connections end when `context` is destroyed.
void BoundsFields::onChange(QObject* context, const std::function<void()>& changed)
{
    for (QCheckBox* box : {chkAbove, chkBelow, chkBefore, chkAfter})
        QObject::connect(box, &QCheckBox::toggled, context, changed);
    for (QSpinBox* box : {spnAbove, spnBelow})
        QObject::connect(box, &QSpinBox::valueChanged, context, changed);
    for (QDateTimeEdit* box : {dtBefore, dtAfter})
        QObject::connect(box, &QDateTimeEdit::dateTimeChanged, context, changed);
}

std::optional<std::uint64_t> BoundsFields::above() const
{
    // Widened before multiplying: the largest entry, 2147483647 KiB, would overflow an int as
    // bytes. A ticked 0 is a real bound of 0 bytes, not a missing one.
    return chkAbove->isChecked() ? std::optional<std::uint64_t>(std::uint64_t(spnAbove->value()) * kKiB) : std::nullopt;
}

std::optional<std::uint64_t> BoundsFields::below() const
{
    return chkBelow->isChecked() ? std::optional<std::uint64_t>(std::uint64_t(spnBelow->value()) * kKiB) : std::nullopt;
}

QDateTime BoundsFields::before() const { return chkBefore->isChecked() ? dtBefore->dateTime().toUTC() : QDateTime(); }

QDateTime BoundsFields::after() const { return chkAfter->isChecked() ? dtAfter->dateTime().toUTC() : QDateTime(); }

void BoundsFields::show(const std::optional<std::uint64_t>& above, const std::optional<std::uint64_t>& below,
                        const QDateTime& before, const QDateTime& after)
{
    chkAbove->setChecked(above.has_value());
    spnAbove->setValue(kib(above));
    chkBelow->setChecked(below.has_value());
    spnBelow->setValue(kib(below));
    chkBefore->setChecked(before.isValid());
    // An invalid moment only clears the tick; the field keeps the date it had, ready for when the
    // row is ticked.
    if (before.isValid())
        dtBefore->setDateTime(before.toLocalTime());
    chkAfter->setChecked(after.isValid());
    if (after.isValid())
        dtAfter->setDateTime(after.toLocalTime());
}
