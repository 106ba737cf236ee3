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
    bool on_ethernet() const;
    void refuse(QString const& text);

    ostrel::Device* const device_;
};
