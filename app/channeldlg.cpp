#include "channeldlg.h"

#include <QMessageBox>
#include <algorithm>

#include "serial_ports.h"

ChannelDlg::ChannelDlg(QWidget* parent, ostrel::Channel* channel)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      channel_(channel) {
    ui_.setupUi(this);
    ui_.name->setMaxLength(static_cast<int>(ostrel::UNode::kMaxNameLength));
    if (channel_) {
        ui_.name->setText(QString::fromStdString(channel_->name()));
        for (std::string const& port : channel_->GetSerialNames(channel_))
            ui_.serial_name->addItem(QString::fromStdString(port));
        ui_.serial->setChecked(channel_->type() == ostrel::Channel::Serial);
        if (ui_.serial->isChecked()) {
            int const own =
                ui_.serial_name->findText(QString::fromStdString(channel_->link_name()));
            // A new channel, or one whose port was taken meanwhile, is offered a port that is
            // there rather than one whose start would fail.
            if (own >= 0)
                ui_.serial_name->setCurrentIndex(own);
            else
                select_present_port(ui_.serial_name);
        }
        ui_.ethernet->setChecked(channel_->type() == ostrel::Channel::Ethernet);
        // The spin box holds the value to its range; a period beyond int is held here first.
        ui_.update_period->setValue(static_cast<int>(
            std::min<unsigned>(channel_->update_period(), ui_.update_period->maximum())));
        for (auto const& [ms, label] : ostrel::Channel::TimeSyncPeriods)
            ui_.time_sync_period->addItem(QString::fromStdString(label), QVariant(ms));
        // A period that is none of the choices shows no selection and is stored as off.
        ui_.time_sync_period->setCurrentIndex(
            ui_.time_sync_period->findData(QVariant(channel_->time_sync_period())));
    }
    on_toggled(ui_.serial->isChecked());
    connect(ui_.serial, &QRadioButton::toggled, this, &ChannelDlg::on_toggled);
    connect(ui_.ok, &QPushButton::clicked, this, &ChannelDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ChannelDlg::on_toggled(bool) {
    ui_.serial_name->setEnabled(ui_.serial->isChecked());
}

void ChannelDlg::refuse(QString const& text) {
    QMessageBox::critical(this, tr("Error"), text);
}

void ChannelDlg::accept() {
    if (!channel_) {
        QDialog::accept();
        return;
    }
    QString const text = ui_.name->text();
    if (text.isEmpty())
        return refuse(tr("The name of the channel must be specified."));
    if (ui_.serial->isChecked() && ui_.serial_name->currentIndex() < 0)
        return refuse(tr("The RS-485 port must be set"));
    std::string const name = text.toStdString();
    if (ostrel::UNode* root = channel_->parent()) {
        ostrel::UNode* const other = root->find_child(name);
        if (other && other != channel_)
            return refuse(tr("The Channel named '%1' already exists.").arg(text));
    }

    channel_->set_name(name);
    channel_->set_type(ui_.serial->isChecked() ? ostrel::Channel::Serial
                                               : ostrel::Channel::Ethernet);
    // Kept for Ethernet too: the list still shows its first or last chosen port.
    channel_->set_link_name(ui_.serial_name->currentText().toStdString());
    channel_->set_update_period(static_cast<unsigned>(ui_.update_period->value()));
    channel_->set_time_sync_period(ui_.time_sync_period->currentData().toUInt());
    QDialog::accept();
}
