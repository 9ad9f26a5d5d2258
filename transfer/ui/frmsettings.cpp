/*
 * Builds the dialog that edits the transfer settings and hands the chosen values to a callback.
 * showValues() puts a settings object into the controls, values() reads the controls back into a
 * new one, and accept() passes that to the callback before the dialog closes. Cancel goes to
 * reject(), so the callback is not called. The constructor has to make the controls before it
 * calls showValues(), which writes through their pointers.
 */
#include "transfer/ui/frmsettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A non-empty atLow is shown in place of the number and suffix when the box stands at its minimum.
// With low 0 and "No limit", the box reads "No limit" at 0 while value() still returns 0.
QSpinBox* spin(const char* name, int low, int high, const QString& suffix, const QString& atLow = {})
{
    auto* s = new QSpinBox;
    s->setObjectName(QLatin1String(name));
    s->setRange(low, high);
    s->setSuffix(suffix);
    if (!atLow.isEmpty())
        s->setSpecialValueText(atLow);
    return s;
}

}  // namespace

frmTransferSettings::frmTransferSettings(const TransferSettings& shown,
                                         std::function<void(const TransferSettings&)> keep, QWidget* parent)
    : QDialog(parent), m_keep(std::move(keep))
{
    setObjectName(QStringLiteral("frmTransferSettings"));
    setWindowTitle(QStringLiteral("Transfer settings"));
    AtOnce = spin("AtOnce", 1, TransferSettings::kMaxAtOnce, QString());
    DownloadLimit = spin("DownloadLimit", 0, TransferSettings::kMaxKib, QStringLiteral(" KiB/s"),
                         QStringLiteral("No limit"));
    UploadLimit = spin("UploadLimit", 0, TransferSettings::kMaxKib, QStringLiteral(" KiB/s"),
                       QStringLiteral("No limit"));
    KeepAlive = new QCheckBox(QStringLiteral("Keep the idle connection alive"));
    KeepAlive->setObjectName(QStringLiteral("KeepAlive"));
    IdleTime = spin("IdleTime", TransferSettings::kMinIdleSeconds, TransferSettings::kMaxIdleSeconds,
                    QStringLiteral(" s"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Transfers at once:"), AtOnce);
    form->addRow(QStringLiteral("Download limit:"), DownloadLimit);
    form->addRow(QStringLiteral("Upload limit:"), UploadLimit);
    form->addRow(QString(), KeepAlive);
    form->addRow(QStringLiteral("Close an idle transfer connection after:"), IdleTime);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &frmTransferSettings::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &frmTransferSettings::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Buttons);
    showValues(shown);
}

TransferSettings frmTransferSettings::values() const
{
    TransferSettings s;
    s.transfersAtOnce = AtOnce->value();
    s.downloadKib = DownloadLimit->value();
    s.uploadKib = UploadLimit->value();
    s.keepAlive = KeepAlive->isChecked();
    s.idleSeconds = IdleTime->value();
    return s;
}

void frmTransferSettings::showValues(const TransferSettings& shown)
{
    // The settings are bounded before they reach the controls, as a spin box would silently clamp
    // a number outside its own range.
    const TransferSettings s = shown.bounded();
    AtOnce->setValue(s.transfersAtOnce);
    DownloadLimit->setValue(s.downloadKib);
    UploadLimit->setValue(s.uploadKib);
    KeepAlive->setChecked(s.keepAlive);
    IdleTime->setValue(s.idleSeconds);
}

void frmTransferSettings::accept()
{
    const TransferSettings s = values();
    // An empty std::function throws when called, hence the test. The callback runs while the
    // dialog is still open, so the new values are handed over before exec() returns to its caller.
    if (m_keep)
        m_keep(s);
    QDialog::accept();
}
