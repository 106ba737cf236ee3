#pragma once

#include <QProgressDialog>

#include "runtime/progress_indicator.h"

// The progress dialog of the server start. setValue also runs the pending GUI events, so that the
// dialog is painted and its Cancel button works while the work runs on the GUI thread.
class ProgressIndicatorDlg : public QProgressDialog, public ProgressIndicator {
    Q_OBJECT

public:
    using QProgressDialog::QProgressDialog;

    void setValue(int value) override;
    int value() const override { return QProgressDialog::value(); }
    void setRange(int minimum, int maximum) override {
        QProgressDialog::setRange(minimum, maximum);
    }
    bool wasCanceled() const override { return QProgressDialog::wasCanceled(); }
    // Runs the event loop for `time`: the dialog paints and its Cancel works meanwhile.
    void idle(std::chrono::milliseconds time) override;
};
