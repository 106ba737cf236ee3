// The automatic configuration, the tag import from a controller's own configuration file and
// the settings command.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <pugixml.hpp>
#include <tuple>
#include <vector>

#include "autoconfigdlg.h"
#include "autostartmanager.h"
#include "branchesmodel.h"
#include "branchesproxymodel.h"
#include "busy_section.h"
#include "config.h"
#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel7_3.h"
#include "leavesmodel.h"
#include "leavesproxymodel.h"
#include "model/device.h"
#include "model/paths.h"
#include "progressdlg.h"
#include "runtime/device_probe.h"
#include "runtime/log.h"
#include "server_root.h"
#include "settingsdlg.h"

namespace {

// The probe of one bus address; a port that cannot be opened simply answers nothing.
std::unique_ptr<ostrel::Device> probe(ostrel::Channel::Type type, std::string const& link,
                                      uint8_t address) {
    try {
        return ostrel::ProbeDevice(type, link, address);
    } catch (std::exception const&) {
        return nullptr;
    }
}

// A new channel appended to the root and named Channel_<n>, n counting the channels before it.
ostrel::Channel* append_channel(ostrel::OpcUAServer& root, ostrel::Channel::Type type,
                                std::string const& link) {
    auto* channel = new ostrel::Channel(type, link);
    root.add_child(channel);
    channel->IncName();
    return channel;
}

void adopt_found(ostrel::Channel& channel, std::unique_ptr<ostrel::Device> device) {
    if (!device)
        return;
    ostrel::Device* const found = device.release();
    channel.add_child(found);
    found->IncName();
}

// The 1-based line of a byte offset into `text`.
int line_of(QByteArray const& text, std::ptrdiff_t offset) {
    offset = std::clamp<std::ptrdiff_t>(offset, 0, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

}  // namespace

void Config::auto_config() {
    if (!try_save())
        return;
    std::list<std::string> ports;
    std::list<std::string> addresses;
    AutoConfigDlg dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        ports = dialog.get_serial_names();
        addresses = dialog.get_ip_addresses();
    }
    if (ports.empty() && addresses.empty())
        return;

    // The configuration the operator had stays aside until the search has ended, so that a
    // cancelled search can give it back whole, file name and modified mark included.
    leaves_model_->reset(nullptr);
    std::vector<std::unique_ptr<ostrel::UNode>> previous = server_->take_children();
    branches_model_->reset();
    // The tree searched holds no controller yet: no tag count of the one put aside.
    show_tag_count();

    int const total = static_cast<int>(31 * ports.size() + addresses.size());
    auto progress = std::make_unique<ProgressDlg>(this, tr("Search for devices"), 0, total);
    progress->show();
    QCoreApplication::processEvents();

    for (std::string const& port : ports) {
        // A port where nothing answered (often one this machine does not have) gets no channel:
        // the server could not start with it.
        std::vector<std::unique_ptr<ostrel::Device>> found;
        for (int address = 1; address <= 31; ++address) {
            if (progress->wasCanceled())
                break;
            progress->setLabelText(
                tr("%1 Address %2").arg(QString::fromStdString(port)).arg(address));
            QCoreApplication::processEvents();
            if (auto device = probe(ostrel::Channel::Serial, port, static_cast<uint8_t>(address)))
                found.push_back(std::move(device));
            progress->setValue(progress->value() + 1);
            QCoreApplication::processEvents();
        }
        if (found.empty())
            continue;
        ostrel::Channel* channel = append_channel(*server_, ostrel::Channel::Serial, port);
        for (std::unique_ptr<ostrel::Device>& device : found)
            adopt_found(*channel, std::move(device));
    }
    for (std::string const& address : addresses) {
        if (progress->wasCanceled())
            break;
        progress->setLabelText(tr("IP-Address %1").arg(QString::fromStdString(address)));
        QCoreApplication::processEvents();
        ostrel::Channel* channel = append_channel(*server_, ostrel::Channel::Ethernet, "");
        adopt_found(*channel, probe(ostrel::Channel::Ethernet, address, 1));
        progress->setValue(progress->value() + 1);
        QCoreApplication::processEvents();
    }

    if (progress->wasCanceled()) {
        server_->clear_children();
        for (std::unique_ptr<ostrel::UNode>& node : previous)
            server_->add_child(node.release());
    } else {
        previous.clear();
        file_name_.clear();
        setWindowModified(true);
    }
    setWindowTitle(title());
    branches_model_->reset();
    branches_proxy_->invalidate();
    ui_.tree_branches->setCurrentIndex(branches_proxy_->index(0, 0));
    update_ui();
    progress.reset();
}

void Config::kcf_import() {
    QModelIndex const current = ui_.tree_branches->currentIndex();
    if (!current.isValid())
        return;
    auto* device = dynamic_cast<ostrel::Device*>(current_node());
    if (!device)
        return;
    bool const is300 = dynamic_cast<ostrel::Ostrel300*>(device) != nullptr;
    bool const is73 = dynamic_cast<ostrel::Ostrel7_3*>(device) != nullptr;

    QString const filter =
        is300 ? tr("Configuration files (*.kcf300)") : tr("Configuration files (*.kcf5)");
    QString const path = QDir::toNativeSeparators(
        QFileDialog::getOpenFileName(this, tr("Open"), dialog_folder(), filter));
    if (path.isEmpty())
        return;
    bool import_ids = true;
    if (is300)
        import_ids =
            QMessageBox::question(this, ui_.ac_kcf_import->text(), tr("Is it need to import IDs?"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;

    QString failure;
    {
        BusySection busy;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            failure = tr("The file %1 cannot be opened.").arg(path);
        } else {
            QByteArray const text = file.readAll();
            pugi::xml_document doc;
            pugi::xml_parse_result const parsed = doc.load_buffer(text.constData(), text.size());
            if (!parsed) {
                failure = tr("The file %1 is not a well-formed XML document (line %2).")
                              .arg(path)
                              .arg(line_of(text, parsed.offset));
            } else if (!(is300 || is73) || !device->ImportConfig(doc, import_ids)) {
                // Only the models that read such files take them; the others count as refusing.
                failure = tr("The file %1 does not hold a configuration of the controller %2.")
                              .arg(path, QString::fromStdString(device->name()));
            }
        }
    }
    if (!failure.isEmpty()) {
        QMessageBox::critical(this, tr("An error occurred"), failure, QMessageBox::Ok);
        return;
    }
    setWindowTitle(title());
    branches_proxy_->invalidate();
    leaves_proxy_->invalidate();
    update_ui();
    setWindowModified(true);
}

void Config::settings() {
    SettingsDlg::SettingsInit const init{autostart_->isAutoStartEnabled(QString()), server_->port_};
    // The journal settings and the port are kept by the configuration file: changing them is an
    // edit of the configuration like any other. Start at login is the desktop entry, written at
    // once.
    auto const stored = [this] {
        return std::make_tuple(Log::enabled_.load(), Log::max_file_size_.load(),
                               Log::max_full_size_.load(), Log::default_save_path_, server_->port_);
    };
    auto const before = stored();
    SettingsDlg dialog(this, init);
    if (dialog.exec() != QDialog::Accepted)
        return;
    bool const auto_start = dialog.ui_.auto_load->isChecked();
    if (auto_start != autostart_->isAutoStartEnabled(QString())) {
        if (auto_start)
            autostart_->enableAutoStart(QString());
        else
            autostart_->disableAutoStart(QString());
    }
    auto const port = static_cast<uint16_t>(dialog.ui_.port_number->value());
    if (port != server_->port_) {
        server_->port_ = port;
        address_edit_->setText(QString::fromStdString(tcp_hostname_url(port)));
    }
    if (stored() != before)
        setWindowModified(true);
}
