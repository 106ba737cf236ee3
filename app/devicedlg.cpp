/*
 * Edits one controller in a dialog. show_device fills the form from the device, and
 * DeviceDlg::accept checks the name and, on an Ethernet channel, the IP address before writing
 * anything back. The free helpers split an address at its dots, test it for four octets of 0..255,
 * and rewrite it without leading zeros before it is stored. A refusal is shown in an error box and
 * leaves the dialog open and the device unchanged.
 */
#include "devicedlg.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controllers/device_models.h"
#include "model/device.h"
#include "runtime/log.h"
#include "server_root.h"

namespace ostrel {

namespace {

// Starts with one empty part, so at least one part is always returned: "" gives one empty part,
// "1..2" gives "1", "" and "2", and a trailing dot adds an empty last part.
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
        // An empty octet makes strtol return 0, so it has to be caught by its emptiness rather
        // than by its value.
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
    // Drops the dot after the last part. There is always at least one part, so out is never empty
    // here.
    out.pop_back();
    return out;
}

bool is_ipv4_address(std::string const& text) {
    std::vector<std::string> const octets = split_octets(text);
    // The three-digit limit keeps stoi in range and refuses padded forms such as "0001".
    auto const is_octet = [](std::string const& o) {
        bool const digits =
            !o.empty() && o.size() <= 3 &&
            std::all_of(o.begin(), o.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits && std::stoi(o) <= 255;
    };
    // Exactly four parts are required, so "1.2.3" and "1.2.3.4." are refused.
    return octets.size() == 4 && std::all_of(octets.begin(), octets.end(), is_octet);
}

}  // namespace ostrel

Qt::WindowFlags device_dialog_flags() {
    return Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

void fit_address_field(QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    QMargins const margins = edit->textMargins();
    // The text's advance, the line edit's own two pixels each side and its cursor.
    int const text = edit->fontMetrics().horizontalAdvance(QStringLiteral("000.000.000.000")) + 4 +
                     margins.left() + margins.right() + 1;
    // The style adds its frame and padding around the text size, so the field is wide enough for
    // the widest address.
    QSize const need = edit->style()->sizeFromContents(
        QStyle::CT_LineEdit, &option, QSize(text, edit->fontMetrics().height()), edit);
    edit->setMinimumWidth(need.width());
}

void show_device(QDialog* dialog, DeviceFields const& fields, ostrel::Device const* device) {
    fit_address_field(fields.ethernet_name);
    fields.logging_enabled->setToolTip(
        "Исключает из списка устройств для которых ведутся отладочные журналы в случае запуска "
        "процесса логирования");
    fields.name->setMaxLength(static_cast<int>(ostrel::UNode::kMaxNameLength));
    // Without a device, the form keeps the values it was built with.
    if (!device)
        return;
    ostrel::DeviceModel const* model = ostrel::FindModel(device->type());
    // A device type with no model leaves the title with an empty model name.
    dialog->setWindowTitle(QString::asprintf("Контроллер - %s", model ? model->display_name : ""));
    fields.name->setText(QString::fromStdString(device->name()));
    ostrel::Device::RouteSettings const& route = device->route_settings();
    fields.address->setValue(route.address);
    fields.ethernet_name->setText(QString::fromStdString(route.ethernet_name));
    // Only one of the two address fields can be edited: the numeric address off Ethernet, or the
    // IP text on it.
    fields.address->setEnabled(!on_ethernet(*device));
    fields.ethernet_name->setEnabled(on_ethernet(*device));
    fields.logging_enabled->setChecked(route.logging_enabled);
    // A controller's own journal can be changed only while journalling as a whole is on.
    fields.logging_enabled->setEnabled(Log::enabled_);
}

bool on_ethernet(ostrel::Device const& device) {
    // A device with no parent, or whose parent is not a Channel, counts as not on Ethernet.
    auto const* channel = dynamic_cast<ostrel::Channel const*>(device.parent());
    return channel && channel->type() == ostrel::Channel::Ethernet;
}

QString name_refusal(ostrel::Device const& device, QString const& name, char const* context) {
    if (name.isEmpty())
        return QCoreApplication::translate(context, "The name of the device must be specified.");
    // A device without a parent is only checked for an empty name. Finding the device itself under
    // an unchanged name is no clash.
    if (ostrel::UNode* channel = device.parent()) {
        ostrel::UNode* const other = channel->find_child(name.toStdString());
        if (other && other != &device)
            return QCoreApplication::translate(context, "The device named '%1' already exists.")
                .arg(name);
    }
    return {};
}

QString ip_refusal(QLineEdit const* field, char const* context) {
    // The IP address is what a TCP route connects to: anything but four numbers 0..255 is
    // refused rather than stored as a broadcast address.
    if (ostrel::is_ipv4_address(field->text().toStdString()))
        return {};
    return QCoreApplication::translate(context,
                                       "The IP address must be four numbers from 0 to 255.");
}

void show_refusal(QDialog* dialog, QString const& text) {
    QMessageBox::critical(
        dialog, QCoreApplication::translate(dialog->metaObject()->className(), "Error"), text);
}

DeviceDlg::DeviceDlg(QWidget* parent, ostrel::Device* device)
    : QDialog(parent, device_dialog_flags()), device_(device) {
    ui_.setupUi(this);
    show_device(this, {ui_.name, ui_.address, ui_.ethernet_name, ui_.logging_enabled}, device_);
    connect(ui_.ok, &QPushButton::clicked, this, &DeviceDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DeviceDlg::accept() {
    if (!device_) {
        QDialog::accept();
        return;
    }
    QString const text = ui_.name->text();
    QString const refusal = name_refusal(*device_, text, metaObject()->className());
    if (!refusal.isEmpty())
        return show_refusal(this, refusal);
    std::string const name = text.toStdString();
    // bad_ip is computed off Ethernet too. There it only decides whether the IP text is written
    // below.
    QString const bad_ip = ip_refusal(ui_.ethernet_name, metaObject()->className());
    if (on_ethernet(*device_) && !bad_ip.isEmpty())
        return show_refusal(this, bad_ip);

    // Every check has passed by now, so a refusal never leaves a half-written device.
    device_->set_name(name);
    ostrel::Device::RouteSettings route = device_->route_settings();
    route.address = static_cast<uint8_t>(ui_.address->value());
    // On a serial channel the field cannot be edited: a stored address that is not one stays.
    if (bad_ip.isEmpty())
        route.ethernet_name = ostrel::cut_ip_nulls(ui_.ethernet_name->text().toStdString());
    route.logging_enabled = ui_.logging_enabled->isChecked();
    device_->set_route_settings(std::move(route));
    // Tags are created only for a device that has none, so editing a device keeps its tags.
    if (device_->children_count() == 0)
        device_->CreateTags();
    // The box moves tags from Available to Active on each accept, whether or not they were just
    // created.
    if (ui_.add_tags->isChecked())
        device_->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active, {});
    QDialog::accept();
}
