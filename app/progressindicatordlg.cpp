#include "progressindicatordlg.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void ProgressIndicatorDlg::setValue(int value) {
    QProgressDialog::setValue(value);
    QCoreApplication::processEvents();
}

void ProgressIndicatorDlg::idle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
    loop.exec();
}
