#include "progressdlg.h"

ProgressDlg::ProgressDlg(QWidget* parent, QString const& title, int minimum, int maximum)
    : QProgressDialog(parent, Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("ProgressDlg");
    resize(400, 110);
    setMinimumWidth(400);
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setCancelButtonText(tr("Cancel"));
    setWindowTitle(title);
    setRange(minimum, maximum);
    setValue(minimum);
}
