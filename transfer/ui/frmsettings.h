#pragma once
// Tools > "Transfer settings…": transfers at once, the download and upload
// limits, the keep-alive of the idle connection and the transfer
// connection's idle time. OK hands them to the owner, which puts them in
// force at once (a limit also for the files moving now) and keeps them.

#include <QDialog>
#include <functional>

#include "transfer/transfersettings.h"

class QCheckBox;
class QDialogButtonBox;
class QSpinBox;

class frmTransferSettings : public QDialog {
    Q_OBJECT

public:
    // `keep` is called with the values chosen when OK is pressed.
    frmTransferSettings(const TransferSettings& shown, std::function<void(const TransferSettings&)> keep,
                        QWidget* parent = nullptr);

    // The values as the controls show them.
    TransferSettings values() const;
    void showValues(const TransferSettings& s);

    // --- controls: member name = objectName ---
    QSpinBox* AtOnce = nullptr;
    QSpinBox* DownloadLimit = nullptr;   // KiB/s, 0: none
    QSpinBox* UploadLimit = nullptr;
    QCheckBox* KeepAlive = nullptr;
    QSpinBox* IdleTime = nullptr;        // seconds
    QDialogButtonBox* Buttons = nullptr;

public slots:
    void accept() override;

private:
    std::function<void(const TransferSettings&)> m_keep;
};
