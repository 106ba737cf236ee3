#include "aboutdlg.h"

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent, Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint) {
    ui_.setupUi(this);
    ui_.version->setText(tr("Version %1").arg(kVersion));
    connect(ui_.ok, &QPushButton::clicked, this, &QDialog::accept);
}
