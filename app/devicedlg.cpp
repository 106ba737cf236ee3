#include "devicedlg.h"

#include <QMessageBox>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/device.h"
#include "runtime/log.h"
#include "server_root.h"

namespace ostrel {

namespace {

std::vector<std::string> split_octets(std::string const& text) {
    std::vector<std::string> octets(1);
    for (char c : text) {
        if (c == '.')
            octets.emplace_back();
        else
            octets.back() += c;
    }
    return octets;
}

}  // namespace

std::string cut_ip_nulls(std::string const& text) {
    std::string out;
    for (std::string const& octet : split_octets(text)) {
        // Numbers beyond 32 bits count as above 255 rather than wrapping around.
        long const wide = std::strtol(octet.c_str(), nullptr, 10);
        int32_t const value = static_cast<int32_t>(std::clamp<long>(wide, INT32_MIN, INT32_MAX));
        std::string part;
        if (octet.empty() || value > 255) {
            part = "255";
        } else if (octet[0] == '0') {
            size_t const nonzero = octet.find_first_not_of('0');
            part = nonzero == std::string::npos ? "0" : octet.substr(nonzero);
        } else {
            part = octet;
        }
        out += part;
        out += '.';
    }
    out.pop_back();
    return out;
}

bool is_ipv4_address(std::string const& text) {
    std::vector<std::string> const octets = split_octets(text);
    auto const is_octet = [](std::string const& o) {
        bool const digits =
            !o.empty() && o.size() <= 3 &&
            std::all_of(o.begin(), o.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits && std::stoi(o) <= 255;
    };
    return octets.size() == 4 && std::all_of(octets.begin(), octets.end(), is_octet);
}

}  // namespace ostrel

DeviceDlg::DeviceDlg(QWidget* parent, ostrel::Device* device)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      device_(device) {
    ui_.setupUi(this);
    if (device_) {
        std::string const* display = ostrel::Device::TypeName(static_cast<int>(device_->type()));
        setWindowTitle(QString::asprintf("Контроллер - %s", display ? display->c_str() : ""));
        ui_.name->setText(QString::fromStdString(device_->name()));
        ui_.address->setValue(device_->address_);
        ui_.ethernet_name->setText(QString::fromStdString(device_->ethernet_name_));
        ui_.address->setEnabled(!on_ethernet());
        ui_.ethernet_name->setEnabled(on_ethernet());
        ui_.logging_enabled->setChecked(device_->logging_enabled_);
        // A controller's own journal can be changed only while journalling as a whole is on.
        ui_.logging_enabled->setEnabled(Log::enabled_);
    }
    connect(ui_.ok, &QPushButton::clicked, this, &DeviceDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool DeviceDlg::on_ethernet() const {
    auto const* channel = dynamic_cast<ostrel::Channel const*>(device_->parent());
    return channel && channel->type_ == ostrel::Channel::Ethernet;
}

void DeviceDlg::refuse(QString const& text) {
    QMessageBox::critical(this, tr("Error"), text);
}

void DeviceDlg::accept() {
    if (!device_) {
        QDialog::accept();
        return;
    }
    QString const text = ui_.name->text();
    if (text.isEmpty())
        return refuse(tr("The name of the device must be specified."));
    std::string const name = text.toStdString();
    if (ostrel::UNode* channel = device_->parent()) {
        ostrel::UNode* const other = channel->find_child(name);
        if (other && other != device_)
            return refuse(tr("The device named '%1' already exists.").arg(text));
    }
    // The IP address is what an Ethernet channel connects to: anything but four numbers 0..255
    // is refused rather than stored as a broadcast address.
    std::string const ip = ui_.ethernet_name->text().toStdString();
    bool const ip_valid = ostrel::is_ipv4_address(ip);
    if (on_ethernet() && !ip_valid)
        return refuse(tr("The IP address must be four numbers from 0 to 255."));

    device_->set_name(name);
    device_->address_ = static_cast<uint8_t>(ui_.address->value());
    // On a serial channel the field cannot be edited: a stored address that is not one stays.
    if (ip_valid)
        device_->ethernet_name_ = ostrel::cut_ip_nulls(ip);
    if (device_->children_count() == 0)
        device_->CreateTags();
    if (ui_.add_tags->isChecked())
        device_->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active, {});
    device_->logging_enabled_ = ui_.logging_enabled->isChecked();
    QDialog::accept();
}
