#pragma once

#include <QDialog>
#include <cstdint>

#include "ui_settingsdlg.h"

// The program-wide settings that belong to no node of the tree. OK writes the journal settings
// into the journal service at once; the port and the start-at-login switch are read from the
// form by the command, which applies them. Cancel changes nothing.
class SettingsDlg : public QDialog {
    Q_OBJECT

public:
    struct SettingsInit {
        bool auto_start = false;
        uint16_t port = 0;
    };

    SettingsDlg(QWidget* parent, SettingsInit init);

    Ui_SettingsDlg ui_;

public slots:
    void accept() override;
    void directory_button_pushed(bool);
};
