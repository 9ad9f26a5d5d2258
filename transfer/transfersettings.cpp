/*
 * Carries the transfer choices between a service's settings, the window's choices and the settings
 * file. What goes to a service or passes through the file in either direction is clamped by
 * bounded() first; of() alone copies the service's values unclamped. No state is kept here.
 */
#include "transfer/transfersettings.h"

#include <algorithm>

namespace {

const QString kAtOnce = QStringLiteral("transfers/atOnce");
const QString kDownKib = QStringLiteral("transfers/downloadKiBps");
const QString kUpKib = QStringLiteral("transfers/uploadKiBps");
const QString kKeepAlive = QStringLiteral("transfers/keepAlive");
const QString kIdle = QStringLiteral("transfers/idleSeconds");

// A value the file holds as a whole number, or `fallback` (absent, or
// edited into something else).
int number(const QSettings& file, const QString& key, int fallback)
{
    // An edited value such as "fast" makes toInt return 0, which a speed limit would take as none;
    // `ok` tells that apart from a real 0.
    bool ok = false;
    const int n = file.value(key).toInt(&ok);
    return file.contains(key) && ok ? n : fallback;
}

}  // namespace

TransferSettings TransferSettings::of(const TransferServiceSettings& service, bool keepAlive)
{
    TransferSettings s;
    s.transfersAtOnce = service.transfersAtOnce;
    s.downloadKib = service.downloadKib;
    s.uploadKib = service.uploadKib;
    s.keepAlive = keepAlive;
    // The division drops part seconds: 7500 ms becomes 7, and appliedTo() then gives 7000.
    s.idleSeconds = service.idleMs / 1000;
    return s;
}

TransferSettings TransferSettings::bounded() const
{
    TransferSettings s = *this;
    s.transfersAtOnce = std::clamp(transfersAtOnce, 1, kMaxAtOnce);
    s.downloadKib = std::clamp(downloadKib, 0, kMaxKib);
    s.uploadKib = std::clamp(uploadKib, 0, kMaxKib);
    s.idleSeconds = std::clamp(idleSeconds, kMinIdleSeconds, kMaxIdleSeconds);
    return s;
}

TransferServiceSettings TransferSettings::appliedTo(TransferServiceSettings service) const
{
    const TransferSettings s = bounded();
    service.transfersAtOnce = s.transfersAtOnce;
    service.downloadKib = s.downloadKib;
    service.uploadKib = s.uploadKib;
    // Clamped to 3600 seconds at most, the product stays within 3,600,000 and cannot overflow an
    // int.
    service.idleMs = s.idleSeconds * 1000;
    return service;
}

TransferSettings TransferSettings::read(const QSettings& file, const TransferSettings& base)
{
    TransferSettings s = base;
    s.transfersAtOnce = number(file, kAtOnce, base.transfersAtOnce);
    s.downloadKib = number(file, kDownKib, base.downloadKib);
    s.uploadKib = number(file, kUpKib, base.uploadKib);
    // toBool reports no failure, so only a missing key keeps the base value.
    if (file.contains(kKeepAlive))
        s.keepAlive = file.value(kKeepAlive).toBool();
    s.idleSeconds = number(file, kIdle, base.idleSeconds);
    // Values taken from `base` are clamped too: an idle time of 2 seconds comes back as 5.
    return s.bounded();
}

void TransferSettings::write(QSettings& file) const
{
    const TransferSettings s = bounded();
    file.setValue(kAtOnce, s.transfersAtOnce);
    file.setValue(kDownKib, s.downloadKib);
    file.setValue(kUpKib, s.uploadKib);
    file.setValue(kKeepAlive, s.keepAlive);
    file.setValue(kIdle, s.idleSeconds);
}
