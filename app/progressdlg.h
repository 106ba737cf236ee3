#pragma once

#include <QProgressDialog>

// The progress of the automatic search: window-modal, fixed size, Cancel.
class ProgressDlg : public QProgressDialog {
    Q_OBJECT

public:
    ProgressDlg(QWidget* parent, QString const& title, int minimum, int maximum);
};
