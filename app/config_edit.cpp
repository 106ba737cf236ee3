// Selection and context menus of the two views; the editing commands of the tree.

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <memory>

#include "branchesmodel.h"
#include "branchesproxymodel.h"
#include "channeldlg.h"
#include "config.h"
#include "controllers/device_models.h"
#include "controllers/ostrel300/ostrel300.h"
#include "devicedlg.h"
#include "leavesmodel.h"
#include "leavesproxymodel.h"
#include "model/device.h"
#include "model/paths.h"
#include "model/tags_folder.h"
#include "monitor/devicemonitordlg.h"
#include "ostrel300dlg.h"
#include "selectdevicedlg.h"
#include "server_root.h"
#include "tagdlg.h"
#include "tagsdlg.h"

namespace {

// Tag statuses change without notifications: setting the filter again makes the tree show the
// folders that now publish something and hide those that no longer do.
void refilter(BranchesProxyModel* proxy) {
    proxy->setFilterRegExp(proxy->filterRegExp());
    proxy->setFilterKeyColumn(proxy->filterKeyColumn());
}

// True when `node` is `top` or lies below it.
bool within(ostrel::UNode const* node, ostrel::UNode const* top) {
    for (; node; node = node->parent())
        if (node == top)
            return true;
    return false;
}

// The controller a command about tags works on: the node itself, or the owner of a tag folder.
ostrel::Device* device_of(ostrel::UNode* node) {
    if (auto* device = dynamic_cast<ostrel::Device*>(node))
        return device;
    if (dynamic_cast<ostrel::TagsFolder*>(node))
        return dynamic_cast<ostrel::Device*>(node->parent());
    return nullptr;
}

// The properties dialog of a controller: the 300 family (the 563 included) has its own.
std::unique_ptr<QDialog> device_dialog(QWidget* parent, ostrel::Device* device) {
    if (dynamic_cast<ostrel::Ostrel300*>(device))
        return std::make_unique<Ostrel300Dlg>(parent, device);
    return std::make_unique<DeviceDlg>(parent, device);
}

}  // namespace

// The tag list follows the selection whether or not the server runs; while it runs, the list only
// shows (every command that changes tags is off then).
void Config::tree_current_changed(QModelIndex const& curr, QModelIndex const&) {
    ostrel::UNode* node = BranchesModel::node(branches_proxy_->mapToSource(curr));
    if (dynamic_cast<ostrel::Device*>(node) || dynamic_cast<ostrel::TagsFolder*>(node))
        leaves_model_->reset(node);
    else
        leaves_model_->reset(nullptr);
    update_ui();
    show_tag_count();
}

// Kept by the list's own signals: the count is the list's whatever changed it (the selection, a
// tag added, deleted or dropped).
void Config::show_tag_count() {
    bool const listed = dynamic_cast<ostrel::Device*>(leaves_model_->node()) != nullptr;
    tag_count_->setText(listed ? tr("Tags Count: %1").arg(leaves_proxy_->rowCount()) : QString());
    tag_count_->setVisible(listed);
}

void Config::custom_context_menu_requested(QPoint const& point) {
    if (is_running())
        return;
    if (ui_.tree_branches->hasFocus())
        branches_menu_->exec(ui_.tree_branches->mapToGlobal(point));
    else if (ui_.tree_leaves->hasFocus())
        leaves_menu_->exec(ui_.tree_leaves->mapToGlobal(point));
}

// A new node is linked to its parent while its dialog runs, so that the dialog can compare its
// name with its future siblings, and becomes a child only when the dialog is accepted.
void Config::add_channel() {
    if (is_running())
        return;
    auto channel = std::make_unique<ostrel::Channel>();
    channel->set_parent(server_.get());
    channel->IncName();
    ChannelDlg dlg(this, channel.get());
    if (dlg.exec() != QDialog::Accepted) {
        channel->set_parent(nullptr);
        return;
    }
    adopt_branch(*server_, channel.release());
}

void Config::add_device() {
    if (is_running())
        return;
    // A controller or a tag folder leads to its channel.
    QModelIndex index = branches_proxy_->mapToSource(ui_.tree_branches->currentIndex());
    ostrel::Channel* channel = nullptr;
    while (index.isValid() &&
           !(channel = dynamic_cast<ostrel::Channel*>(BranchesModel::node(index))))
        index = index.parent();
    if (!channel)
        return;

    ostrel::Device::Type type;
    {
        SelectDeviceDlg select(this);
        if (select.exec() != QDialog::Accepted)
            return;
        type = select.get_type();
    }
    std::unique_ptr<ostrel::Device> device = ostrel::CreateDevice(type);
    if (!device)
        return;
    device->set_parent(channel);
    device->IncName();
    // The controller dialog makes the tags of the new controller when it accepts.
    if (device_dialog(this, device.get())->exec() != QDialog::Accepted) {
        device->set_parent(nullptr);
        return;
    }
    adopt_branch(*channel, device.release());
}

void Config::adopt_branch(ostrel::UNode& parent, ostrel::UNode* node) {
    parent.add_child(node);
    branches_proxy_->invalidate();
    ui_.tree_branches->setCurrentIndex(branches_proxy_->find(node));
    setWindowModified(true);
}

void Config::add_tags() {
    if (is_running())
        return;
    ostrel::Device* device = device_of(current_node());
    if (!device)
        return;
    TagsDlg dlg(this, device);
    if (dlg.exec() != QDialog::Accepted)
        return;
    refilter(branches_proxy_);
    leaves_proxy_->invalidate();
    update_ui();
    setWindowModified(true);
}

void Config::edit_command() {
    if (is_running())
        return;
    // A tag row of the tag list has no dialog of its own.
    if (ui_.tree_leaves->hasFocus())
        return;
    ostrel::UNode* node = current_node();
    if (!node)
        return;

    std::unique_ptr<QDialog> dlg;
    if (auto* channel = dynamic_cast<ostrel::Channel*>(node)) {
        dlg = std::make_unique<ChannelDlg>(this, channel);
    } else if (auto* device = dynamic_cast<ostrel::Device*>(node)) {
        dlg = device_dialog(this, device);
    } else if (dynamic_cast<ostrel::TagsFolder*>(node)) {
        dlg = std::make_unique<TagDlg>(this, node);
        dlg->setWindowTitle(tr("Tags Folder"));
    } else {
        return;
    }
    if (dlg->exec() != QDialog::Accepted)
        return;
    if (!dynamic_cast<ostrel::Channel*>(node)) {
        branches_proxy_->invalidate();
        leaves_proxy_->invalidate();
    }
    setWindowModified(true);
}

void Config::delete_command() {
    if (is_running())
        return;
    auto const ask = [this](QString const& text) {
        return QMessageBox::question(this, ui_.ac_delete->text(), text,
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) ==
               QMessageBox::Yes;
    };

    // Tags only leave the published set; they stay in their controller.
    QModelIndexList const rows = ui_.tree_leaves->selectionModel()->selectedRows(0);
    if (ui_.tree_leaves->hasFocus() && !rows.isEmpty()) {
        if (!ask(tr("Delete tags?")))
            return;
        ui_.tree_leaves->setCurrentIndex(
            leaves_proxy_->update_status(rows, ostrel::Tag::Available));
        refilter(branches_proxy_);
        setWindowModified(true);
        return;
    }

    QModelIndex const current = ui_.tree_branches->currentIndex();
    if (!current.isValid())
        return;
    QModelIndex const source = branches_proxy_->mapToSource(current);
    ostrel::UNode* node = BranchesModel::node(source);
    if (!node || !ask(tr("Delete ") + QString::fromStdString(node->name()) + "?"))
        return;
    if (auto* folder = dynamic_cast<ostrel::TagsFolder*>(node)) {
        for (ostrel::Tag* tag : folder->tags())
            tag->status_ = ostrel::Tag::Available;
        refilter(branches_proxy_);
        leaves_proxy_->invalidate();
    } else {
        // The tag list must not keep pointers into the subtree that goes.
        if (within(leaves_model_->node(), node))
            leaves_model_->reset(nullptr);
        branches_model_->remove_node(source, true);
    }
    update_ui();
    setWindowModified(true);
}

void Config::run_monitor() {
    auto* device = dynamic_cast<ostrel::Device*>(current_node());
    if (!device)
        return;
    DeviceMonitorDlg dlg(this, device, tcp_local_url(server_->port_));
    dlg.exec();
}
