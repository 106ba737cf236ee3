#pragma once

#include <QDialog>

#include "ui_aboutdlg.h"

// The small box with the program's name and version.
class AboutDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr char const* kVersion = "1.0.3";

    explicit AboutDlg(QWidget* parent);

    Ui_AboutDlg ui_;
};
