#pragma once
// The size and time bounds of a filter rule or a search, as four ticked
// rows of a form: more than, less than (in KiB), before, after a moment.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QDateTimeEdit;
class QFormLayout;
class QObject;
class QSpinBox;

struct BoundsFields {
    // The rows' captions: above, below, before, after.
    BoundsFields(const QString& above, const QString& below, const QString& before, const QString& after);
    void addTo(QFormLayout* form);
    void setEnabled(bool on);
    // `changed` runs whenever a box or a value changes.
    void onChange(QObject* context, const std::function<void()>& changed);

    std::optional<std::uint64_t> above() const;  // bytes
    std::optional<std::uint64_t> below() const;
    QDateTime before() const;  // UTC; invalid when not ticked
    QDateTime after() const;
    void show(const std::optional<std::uint64_t>& above, const std::optional<std::uint64_t>& below,
              const QDateTime& before, const QDateTime& after);

    QCheckBox* chkAbove;
    QSpinBox* spnAbove;  // KiB
    QCheckBox* chkBelow;
    QSpinBox* spnBelow;  // KiB
    QCheckBox* chkBefore;
    QDateTimeEdit* dtBefore;
    QCheckBox* chkAfter;
    QDateTimeEdit* dtAfter;
};
