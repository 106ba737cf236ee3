#include "monitor_fixture.h"

#include <QTreeView>

#include "app_test_env.h"
#include "event_loop_wait.h"
#include "model/tag.h"
#include "model/zgk.h"
#include "monitor/devicemonitordlg.h"
#include "monitor/nodemonitormodel.h"
#include "monitor/nodemonitormodelproxy.h"
#include "opcua/server.h"
#include "runtime/channel.h"
#include "runtime/opcua_server.h"

void MonitorTest::SetUp() {
    sim_ = std::make_unique<SimProcess>(
        std::vector<std::string>{"--tcp", "127.0.0.1:0", "--state", "0=3", "--state", "1=5"});
    controllers_ = std::make_unique<ControllerPort>(sim_->port());
    root_ = std::make_unique<ostrel::OpcUAServer>();
    auto* line = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    line->set_name("Line");
    root_->add_child(line);
    zgk_ = new ostrel::ZGK();
    zgk_->set_ethernet_name("127.0.0.1");
    line->add_child(zgk_);
    zgk_->CreateTags();
    zgk_->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active, [](ostrel::Tag const& t) {
        return (t.type_ == ostrel::Tag::Input && t.number_ <= 3) ||
               (t.type_ == ostrel::Tag::Output && t.number_ <= 2) ||
               t.type_ == ostrel::Tag::General;
    });
    root_->port_ = 0;
    ASSERT_TRUE(root_->start(nullptr)) << root_->last_error();
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(root_->server_->getPort());
}

void MonitorTest::TearDown() {
    if (root_)
        root_->stop();
    root_.reset();
    sim_.reset();
    controllers_.reset();
}

QStringList MonitorTest::published() const {
    QStringList ids;
    for (size_t k = 0; k < zgk_->tags_count(); ++k)
        if (ostrel::Tag const* t = zgk_->tag(k); t && t->status_ == ostrel::Tag::Active)
            ids << QString::fromStdString("ns=1;s=" + t->full_name());
    ids.sort();
    return ids;
}

std::unique_ptr<DeviceMonitorDlg> MonitorTest::open_monitor(bool wait_for_rows) {
    auto dlg = std::make_unique<DeviceMonitorDlg>(nullptr, zgk_, url_);
    if (wait_for_rows) {
        int const rows = published().size();
        EXPECT_TRUE(wait_until([&] { return dlg->model()->rowCount() == rows; }))
            << dlg->model()->rowCount() << " of " << rows;
    }
    return dlg;
}

int MonitorTest::view_row(DeviceMonitorDlg& dlg, QString const& tag_path) const {
    QString const key = QString::fromStdString("ns=1;s=" + zgk_->path_recursive() + ".") + tag_path;
    QAbstractItemModel* view = dlg.tree_view()->model();
    for (int r = 0; r < view->rowCount(); ++r)
        if (view->index(r, 0).data().toString() == key)
            return r;
    return -1;
}

QString MonitorTest::cell(DeviceMonitorDlg& dlg, QString const& tag_path, int column) const {
    int const r = view_row(dlg, tag_path);
    return r < 0 ? QString() : dlg.tree_view()->model()->index(r, column).data().toString();
}
