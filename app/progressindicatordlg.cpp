#include "progressindicatordlg.h"

#include <QCoreApplication>

void ProgressIndicatorDlg::setValue(int value) {
    QProgressDialog::setValue(value);
    QCoreApplication::processEvents();
}
