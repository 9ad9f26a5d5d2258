/*
 * Moves one set of transfer choices between the running program and a settings file. The live
 * values are process-wide: the transfer service and the two speed limits hold theirs, and the
 * keep-alive flag lives here. A caller can take current() as the base for read(), then apply() the
 * result and write() it back. Reading, applying and writing each go through bounded(), so an
 * out-of-range number neither takes effect nor reaches the file.
 */
#include "transfer/transfersettings.h"

#include <algorithm>
#include <atomic>

#include "transfer/speedlimit.h"
#include "transfer/transferservice.h"

namespace {

// Atomic, so one thread can set it while another reads it without a lock.
std::atomic<bool> g_keepAlive{true};

const QString kAtOnce = QStringLiteral("transfers/atOnce");
const QString kDownKib = QStringLiteral("transfers/downloadKiBps");
const QString kUpKib = QStringLiteral("transfers/uploadKiBps");
const QString kKeepAlive = QStringLiteral("transfers/keepAlive");
const QString kIdle = QStringLiteral("transfers/idleSeconds");

// A value the file holds as a whole number, or `fallback` (absent, or
// edited into something else).
int number(const QSettings& file, const QString& key, int fallback)
{
    bool ok = false;
    const int n = file.value(key).toInt(&ok);
    // Text such as "abc" fails toInt and gives the fallback; a stored 0 is a real value and is
    // kept.
    return file.contains(key) && ok ? n : fallback;
}

}  // namespace

namespace keepalive {
void setEnabled(bool on) { g_keepAlive = on; }
bool enabled() { return g_keepAlive; }
}  // namespace keepalive

TransferSettings TransferSettings::current()
{
    TransferSettings s;
    s.transfersAtOnce = TransferService::transfersAtOnce();
    s.downloadKib = transfer::SpeedLimit::forDownloads().limit();
    s.uploadKib = transfer::SpeedLimit::forUploads().limit();
    s.keepAlive = keepalive::enabled();
    // Whole seconds only: 7500 ms reads back as 7.
    s.idleSeconds = TransferService::idleMs() / 1000;
    return s;
}

TransferSettings TransferSettings::bounded() const
{
    TransferSettings s = *this;
    // For example, 0 becomes 1 and 25 becomes 10.
    s.transfersAtOnce = std::clamp(transfersAtOnce, 1, kMaxAtOnce);
    s.downloadKib = std::clamp(downloadKib, 0, kMaxKib);
    s.uploadKib = std::clamp(uploadKib, 0, kMaxKib);
    s.idleSeconds = std::clamp(idleSeconds, kMinIdleSeconds, kMaxIdleSeconds);
    return s;
}

void TransferSettings::apply() const
{
    const TransferSettings s = bounded();
    TransferService::setTransfersAtOnce(s.transfersAtOnce);
    // A limit set again unchanged would start its accounting afresh.
    if (transfer::SpeedLimit::forDownloads().limit() != s.downloadKib)
        transfer::SpeedLimit::forDownloads().setLimit(s.downloadKib);
    if (transfer::SpeedLimit::forUploads().limit() != s.uploadKib)
        transfer::SpeedLimit::forUploads().setLimit(s.uploadKib);
    keepalive::setEnabled(s.keepAlive);
    // Cannot overflow an int: the bound of 3600 s gives 3,600,000 ms.
    TransferService::setIdleMs(s.idleSeconds * 1000);
}

TransferSettings TransferSettings::read(const QSettings& file, const TransferSettings& base)
{
    TransferSettings s = base;
    s.transfersAtOnce = number(file, kAtOnce, base.transfersAtOnce);
    s.downloadKib = number(file, kDownKib, base.downloadKib);
    s.uploadKib = number(file, kUpKib, base.uploadKib);
    // No fallback for odd text here: toBool takes any string but an empty one, "0" or "false" as
    // true.
    if (file.contains(kKeepAlive))
        s.keepAlive = file.value(kKeepAlive).toBool();
    s.idleSeconds = number(file, kIdle, base.idleSeconds);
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
