#pragma once

#include <QDialog>
#include <list>
#include <string>

#include "ui_autoconfigdlg.h"

// What the automatic configuration searches: the ticked serial ports and the IP addresses typed
// in. It opens centred on the desktop with the size it had when it was last closed.
class AutoConfigDlg : public QDialog {
    Q_OBJECT

public:
    explicit AutoConfigDlg(QWidget* parent);
    ~AutoConfigDlg() override;

    // The ticked ports, top to bottom.
    std::list<std::string> get_serial_names() const;
    // One address per row, top to bottom, with the octets' leading zeros cut and an empty or
    // too large octet read as 255 (so an untouched row gives the broadcast address).
    std::list<std::string> get_ip_addresses() const;

    // Appends an empty address row and makes it current; the keyboard focus stays where it is.
    void on_add();
    // Removes the row whose editor has the keyboard focus; nothing without one.
    void on_delete();

    Ui_AutoConfigDlg ui_;
};
