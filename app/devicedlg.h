#pragma once

#include <QDialog>
#include <string>

#include "ui_devicedlg.h"

namespace ostrel {
class Device;

// A dotted IPv4 text with the leading zeros of its octets cut ("192.168.001.010" gives
// "192.168.1.10"); an empty octet or one above 255 becomes 255. The number of octets is kept.
std::string cut_ip_nulls(std::string const& text);
// True for exactly four dot-separated decimal numbers of one to three digits, each 0..255.
bool is_ipv4_address(std::string const& text);
}  // namespace ostrel

// What the two controller dialogs (this one and the 300 family's) show and check alike.
struct DeviceFields {
    QLineEdit* name;
    QSpinBox* address;
    QLineEdit* ethernet_name;
    QCheckBox* logging_enabled;
};

// Gives an IP address field the width that "000.000.000.000" takes in its font.
void fit_address_field(QLineEdit* edit);
// A close button and a fixed size, no help button.
Qt::WindowFlags device_dialog_flags();
// Shows `device` in its dialog: the title by its model, the name, the bus address (editable on a
// serial channel), the IP address (editable on Ethernet) and its journal switch. Without a
// controller the form keeps its defaults but for the journal switch's tool tip.
void show_device(QDialog* dialog, DeviceFields const& fields, ostrel::Device const* device);
// True when the controller's channel is an Ethernet one.
bool on_ethernet(ostrel::Device const& device);
// Why `name` cannot be given to `device` (empty, or another controller's on its channel), in the
// words of the dialog class `context`; empty when it can.
QString name_refusal(ostrel::Device const& device, QString const& name, char const* context);
// Why the text of the IP address field `field` cannot be stored (it is not four numbers 0..255),
// in the words of the dialog class `context`; empty when it can.
QString ip_refusal(QLineEdit const* field, char const* context);
// The critical box "Error" over `dialog`, titled in the words of the dialog's class.
void show_refusal(QDialog* dialog, QString const& text);

// The properties of one controller (all models but the 300 family): name, bus address on a
// serial channel, IP address on Ethernet, whether its tags are published at once, and its own
// debug journal. The controller's parent must be its channel (a new controller is not yet its
// child). OK validates and writes the controller, creating the tags of a new one; Cancel writes
// nothing.
class DeviceDlg : public QDialog {
    Q_OBJECT

public:
    DeviceDlg(QWidget* parent, ostrel::Device* device);

    void accept() override;

    Ui_DeviceDlg ui_;

private:
    ostrel::Device* const device_;
};
