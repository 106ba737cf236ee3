#pragma once

#include <QDialog>
#include <map>
#include <vector>

#include "model/device.h"
#include "ui_ostrel300dlg.h"

namespace ostrel {
class Ostrel300;
}  // namespace ostrel

// The properties of a 300-family controller: what the controller dialog shows, and besides the
// tries per exchange, up to three reserve routes (serial line or Ethernet, each with its own bus
// address), the reserve ping timeout and, through the tables dialog, the controller's tables.
// The controller's parent must be its channel. OK validates and writes everything, rebuilding
// the table cells; Cancel writes nothing, tables included.
class Ostrel300Dlg : public QDialog {
    Q_OBJECT

public:
    // The widgets of one reserve route.
    struct reserve_group_ui {
        QGroupBox* group;
        QRadioButton* serial;
        QComboBox* serial_name;
        QSpinBox* address;
        QRadioButton* ethernet;
        QLineEdit* ethernet_name;
    };

    // `device` is edited only when it is a 300-family controller; otherwise OK only closes.
    Ostrel300Dlg(QWidget* parent, ostrel::Device* device);

    void accept() override;

    Ui_Ostrel300Dlg ui_;

    // Slots, connected by the constructor (plain members, so that the form's connection by name
    // leaves them alone).
    void on_toggled(bool);
    void on_reverse_count_changed(int);
    void on_tables();

private:
    void init_reserve_ui();
    void preselect_present_ports();
    void update_reserve();
    void show_reserve();
    // The refusal of the reserve routes shown (an IP address that is none, two serial routes
    // alike), or an empty text.
    QString reserve_refusal() const;
    void write_reserve(ostrel::Device::RouteSettings& settings) const;

    // Routes 1, 2 and 3, in this order.
    std::vector<reserve_group_ui> reserve_ui_;
    ostrel::Ostrel300* const device_;
    std::map<unsigned, unsigned> tables_;
};
