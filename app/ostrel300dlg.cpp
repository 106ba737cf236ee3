#include "ostrel300dlg.h"

#include <set>
#include <string>
#include <utility>

#include "controllers/ostrel300/ostrel300.h"
#include "devicedlg.h"
#include "serial_ports.h"
#include "server_root.h"
#include "tablesdlg.h"

namespace {

// The widget of route `n` named by `pattern` ("reserve_address_%1" and the like).
template <class W>
W* route_widget(QGroupBox* group, char const* pattern, int n) {
    return group->findChild<W*>(QString(pattern).arg(n));
}

}  // namespace

Ostrel300Dlg::Ostrel300Dlg(QWidget* parent, ostrel::Device* device)
    : QDialog(parent, device_dialog_flags()), device_(dynamic_cast<ostrel::Ostrel300*>(device)) {
    ui_.setupUi(this);
    show_device(this, {ui_.name, ui_.address, ui_.ethernet_name, ui_.logging_enabled}, device_);
    for (QLineEdit* ip :
         {ui_.reserve_ethernet_name_1, ui_.reserve_ethernet_name_2, ui_.reserve_ethernet_name_3})
        fit_address_field(ip);
    if (device_) {
        init_reserve_ui();
        // The ports that no serial channel (this controller's own included) and no other
        // controller's reserve route uses.
        if (auto* channel = dynamic_cast<ostrel::Channel*>(device_->parent()))
            for (std::string const& port : channel->GetSerialNames(device_))
                for (reserve_group_ui const& route : reserve_ui_)
                    route.serial_name->addItem(QString::fromStdString(port));
        bool const reserve = device_->route_settings().is_reserve;
        ui_.reserve->setChecked(reserve);
        ui_.reserve_count->setRange(1, ostrel::Device::kMaxReserves);
        preselect_present_ports();
        if (reserve)
            show_reserve();
        update_reserve();
        // Every failed try on a reserve route moves on to the next route: three are enough.
        connect(ui_.reserve, &QGroupBox::toggled, this, [this](bool on) {
            if (on)
                ui_.error_try_count->setValue(3);
            ui_.error_try_count->setEnabled(!on);
        });
        ui_.error_try_count->setValue(device_->error_try_count());
        ui_.error_try_count->setEnabled(!reserve);
        tables_ = device_->GetTables();
    }
    connect(ui_.reserve, &QGroupBox::toggled, this, &Ostrel300Dlg::on_toggled);
    connect(ui_.use_reserve_ping_timeout, &QCheckBox::toggled, this, &Ostrel300Dlg::on_toggled);
    for (reserve_group_ui const& route : reserve_ui_)
        connect(route.serial, &QRadioButton::toggled, this, &Ostrel300Dlg::on_toggled);
    connect(ui_.reserve_count, qOverload<int>(&QSpinBox::valueChanged), this,
            &Ostrel300Dlg::on_reverse_count_changed);
    connect(ui_.tables, &QPushButton::clicked, this, &Ostrel300Dlg::on_tables);
    connect(ui_.ok, &QPushButton::clicked, this, &Ostrel300Dlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void Ostrel300Dlg::init_reserve_ui() {
    reserve_ui_.clear();
    for (QGroupBox* group :
         ui_.reserve->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        int const n = static_cast<int>(reserve_ui_.size()) + 1;
        reserve_ui_.push_back({group, route_widget<QRadioButton>(group, "reserve_serial_%1", n),
                               route_widget<QComboBox>(group, "reserve_serial_name_%1", n),
                               route_widget<QSpinBox>(group, "reserve_address_%1", n),
                               route_widget<QRadioButton>(group, "reserve_ethernet_%1", n),
                               route_widget<QLineEdit>(group, "reserve_ethernet_name_%1", n)});
    }
}

// The stored reserve settings, loaded only while reserve routes are on; the routes beyond the
// stored count keep the form's defaults.
void Ostrel300Dlg::show_reserve() {
    ostrel::Device::RouteSettings const& settings = device_->route_settings();
    ui_.reserve_count->setValue(settings.reserve_count);
    ui_.use_reserve_ping_timeout->setChecked(settings.use_reserve_ping_timeout);
    ui_.reserve_ping_timeout->setValue(settings.reserve_ping_timeout);
    int const shown = std::min(settings.reserve_count, static_cast<int>(reserve_ui_.size()));
    for (int i = 0; i < shown; ++i) {
        ostrel::Device::ReserveChannel const& stored = settings.reserves[i];
        reserve_group_ui const& route = reserve_ui_[i];
        if (stored.type == 0) {
            route.serial->setChecked(true);
            // A port taken meanwhile by a channel or another controller gives way to the first
            // free one.
            route.serial_name->setCurrentIndex(std::max(
                0, route.serial_name->findText(QString::fromStdString(stored.name),
                                               Qt::MatchExactly | Qt::MatchCaseSensitive)));
        }
        route.address->setValue(stored.address);
        if (stored.type == 1) {
            route.ethernet->setChecked(true);
            route.ethernet_name->setText(QString::fromStdString(stored.name));
        }
    }
}

// A route the operator has not set yet offers a port that this machine has, so that switching the
// reserve on does not make a start that fails.
void Ostrel300Dlg::preselect_present_ports() {
    for (reserve_group_ui const& route : reserve_ui_)
        select_present_port(route.serial_name);
}

void Ostrel300Dlg::update_reserve() {
    bool const on = ui_.reserve->isChecked();
    ui_.reserve_ping_timeout->setEnabled(on && ui_.use_reserve_ping_timeout->isChecked());
    for (size_t i = 0; i < reserve_ui_.size(); ++i) {
        reserve_group_ui const& route = reserve_ui_[i];
        if (!on) {
            route.group->setEnabled(false);
            continue;
        }
        route.group->setEnabled(static_cast<int>(i) < ui_.reserve_count->value());
        // The bus address is what a serial line needs; Ethernet reaches the controller by IP.
        bool const serial = route.serial->isChecked();
        route.serial_name->setEnabled(serial);
        route.address->setEnabled(serial);
        route.ethernet_name->setEnabled(route.ethernet->isChecked());
    }
}

void Ostrel300Dlg::on_toggled(bool) {
    update_reserve();
}

void Ostrel300Dlg::on_reverse_count_changed(int) {
    update_reserve();
}

void Ostrel300Dlg::on_tables() {
    TablesDlg dlg(this, tables_);
    if (dlg.exec() == QDialog::Accepted)
        tables_ = dlg.GetTables();
}

QString Ostrel300Dlg::reserve_refusal() const {
    if (!ui_.reserve->isChecked())
        return {};
    std::set<std::pair<QString, int>> routes;
    // The main route of a serial channel is a serial route like the others: a reserve route to
    // the same port and address would only repeat it.
    auto const* channel = dynamic_cast<ostrel::Channel const*>(device_->parent());
    if (channel && channel->type() == ostrel::Channel::Serial)
        routes.emplace(QString::fromStdString(channel->link_name()), ui_.address->value());
    for (int i = 0; i < ui_.reserve_count->value(); ++i) {
        reserve_group_ui const& route = reserve_ui_[i];
        if (route.ethernet->isChecked()) {
            QString const bad_ip = ip_refusal(route.ethernet_name, metaObject()->className());
            if (!bad_ip.isEmpty())
                return route.group->title() + ": " + bad_ip;
        }
        if (route.serial->isChecked() &&
            !routes.emplace(route.serial_name->currentText(), route.address->value()).second)
            return tr("Duplication of communication parameters for different devices.");
    }
    return {};
}

void Ostrel300Dlg::accept() {
    if (!device_) {
        QDialog::accept();
        return;
    }
    QString const text = ui_.name->text();
    QString refusal = name_refusal(*device_, text, metaObject()->className());
    // The main route's IP address counts on an Ethernet channel only; on a serial one the field
    // cannot be edited and what it holds stays as it was.
    QString const bad_ip = ip_refusal(ui_.ethernet_name, metaObject()->className());
    if (refusal.isEmpty() && on_ethernet(*device_))
        refusal = bad_ip;
    if (refusal.isEmpty())
        refusal = reserve_refusal();
    if (!refusal.isEmpty())
        return show_refusal(this, refusal);

    device_->set_name(text.toStdString());
    ostrel::Device::RouteSettings settings = device_->route_settings();
    settings.address = static_cast<uint8_t>(ui_.address->value());
    if (bad_ip.isEmpty())
        settings.ethernet_name = ostrel::cut_ip_nulls(ui_.ethernet_name->text().toStdString());
    settings.logging_enabled = ui_.logging_enabled->isChecked();
    settings.is_reserve = ui_.reserve->isChecked();
    if (settings.is_reserve)
        write_reserve(settings);
    device_->set_route_settings(std::move(settings));
    if (device_->children_count() == 0)
        device_->CreateTags();
    device_->CreateTablesTags(tables_);
    // The memory cells (the controller's non-volatile memory) are published only when chosen.
    if (ui_.add_tags->isChecked())
        device_->SetTagsStatus(
            ostrel::Tag::Available, ostrel::Tag::Active,
            [](ostrel::Tag const& t) { return t.type_ != ostrel::Tag::MemoryCell; });
    device_->set_error_try_count(ui_.error_try_count->value());
    QDialog::accept();
}

// Routes beyond the count keep what they held.
void Ostrel300Dlg::write_reserve(ostrel::Device::RouteSettings& settings) const {
    settings.use_reserve_ping_timeout = ui_.use_reserve_ping_timeout->isChecked();
    settings.reserve_ping_timeout = ui_.reserve_ping_timeout->value();
    settings.reserve_count = ui_.reserve_count->value();
    for (int i = 0; i < settings.reserve_count; ++i) {
        reserve_group_ui const& route = reserve_ui_[i];
        ostrel::Device::ReserveChannel& stored = settings.reserves[i];
        if (route.serial->isChecked()) {
            stored.type = 0;
            stored.name = route.serial_name->currentText().toStdString();
        } else {
            stored.type = 1;
            stored.name = ostrel::cut_ip_nulls(route.ethernet_name->text().toStdString());
        }
        stored.address = static_cast<uint8_t>(route.address->value());
    }
}
