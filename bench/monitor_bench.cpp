// What the live monitor costs on a large controller: a 300-family controller with every tag
// published, served by the program's own server; the monitor dialog opens on it (headless unless
// QT_QPA_PLATFORM says otherwise). Printed: the time the constructor holds the GUI thread, the
// time until the subscription is set up (connect, walk, items; on the client's thread), until
// the table holds every variable and every access level, the longest stall of the GUI's event
// loop from the opening until then, and, for comparison, the same walk with one service call
// per node and item.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "controllers/device_models.h"
#include "model/device.h"
#include "model/tag.h"
#include "monitor/devicemonitordlg.h"
#include "monitor/nodemonitormodel.h"
#include "monitor/opcuaclient.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/server.h"
#include "runtime/channel.h"
#include "runtime/opcua_server.h"
#include "runtime/tcp_transmitter.h"

namespace {

// Runs the event loop until `done` holds; the longest gap between two 5 ms ticks meanwhile.
template <typename Done>
qint64 run_until(Done done, qint64& longest_stall_ms, int limit_ms = 60000) {
    QElapsedTimer clock, tick;
    clock.start();
    tick.start();
    longest_stall_ms = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longest_stall_ms = std::max(longest_stall_ms, tick.restart()); });
    probe.start();
    while (!done() && clock.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clock.elapsed();
}

bool all_access_levels(NodeMonitorModel const& model) {
    for (int r = 0; r < model.rowCount(); ++r)
        if (NodeMonitorModel::row_of(model.index(r, 0))->accessLevel == 0)
            return false;
    return model.rowCount() > 0;
}

// The walk with one Read and one Browse per node and one create and one modify per variable.
size_t walk_one_by_one(opcua::Client& client, opcua::Subscription<opcua::Client>& sub,
                       opcua::NodeId const& node) {
    size_t items = 0;
    opcua::DataValue const cls =
        opcua::services::readAttribute(client, node, opcua::AttributeId::NodeClass);
    if (cls.getStatus().isBad())
        return 0;
    if (cls.getValue().getScalar<int32_t>() == 2) {
        opcua::MonitoredItemCreateRequest item;
        item.itemToMonitor = opcua::ReadValueId{node, 13, {}, {}};
        item.monitoringMode = opcua::MonitoringMode::Reporting;
        item.requestedParameters.samplingInterval = 250.0;
        item.requestedParameters.queueSize = 1;
        item.requestedParameters.discardOldest = true;
        auto const created = opcua::services::createMonitoredItemDataChange(
            client, sub.subscriptionId(), opcua::TimestampsToReturn::Both, item,
            [](uint32_t, uint32_t, opcua::DataValue const&) {});
        opcua::ModifyMonitoredItemsRequest modify;
        modify.subscriptionId = sub.subscriptionId();
        modify.timestampsToReturn = opcua::TimestampsToReturn::Both;
        opcua::MonitoredItemModifyRequest m;
        m.monitoredItemId = created.monitoredItemId;
        m.requestedParameters.samplingInterval = 150.0;
        m.requestedParameters.queueSize = 10;
        m.requestedParameters.discardOldest = true;
        modify.itemsToModify.push_back(m);
        opcua::services::modifyMonitoredItems(client, modify);
        ++items;
    }
    opcua::BrowseDescription d;
    d.nodeId = node;
    d.browseDirection = opcua::BrowseDirection::Forward;
    d.referenceTypeId = opcua::NodeId(0, 33U);
    d.includeSubtypes = true;
    d.resultMask = 0x3C;
    opcua::BrowseResult const children = opcua::services::browseAll(client, d);
    for (auto const& r : children.references)
        if (r.nodeId.isLocal())
            items += walk_one_by_one(client, sub, r.nodeId.getNodeId());
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    ostrel::TcpTransmitter::set_port(1);  // nothing answers: the tags publish their bad quality
    ostrel::OpcUAServer root;
    auto* line = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    line->set_name("Line");
    root.add_child(line);
    std::unique_ptr<ostrel::Device> made = ostrel::CreateDevice(ostrel::Device::Type::Ostrel300);
    ostrel::Device* device = made.release();
    device->set_ethernet_name("127.0.0.1");
    line->add_child(device);
    device->CreateTags();
    device->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active,
                          [](ostrel::Tag const&) { return true; });
    int tags = 0;
    for (size_t k = 0; k < device->tags_count(); ++k)
        tags += device->tag(k) && device->tag(k)->status_ == ostrel::Tag::Active;
    root.port_ = 0;
    if (!root.start(nullptr)) {
        std::fprintf(stderr, "the server did not start: %s\n", root.last_error().c_str());
        return 1;
    }
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort());
    std::string const root_id = device->parent()->path_recursive() + "." + device->name();

    QElapsedTimer clock;
    clock.start();
    auto dlg = std::make_unique<DeviceMonitorDlg>(nullptr, device, url);
    qint64 const constructor_ms = clock.elapsed();
    dlg->show();
    qint64 stall_setup = 0, stall_rows = 0, stall_access = 0;
    qint64 const setup_ms =
        run_until([&] { return dlg->client()->is_set_up(); }, stall_setup) + constructor_ms;
    size_t const items = dlg->client()->monitor_->monitoredNodes_.size();
    qint64 const rows_ms =
        run_until([&] { return dlg->model()->rowCount() == tags; }, stall_rows) + setup_ms;
    qint64 const access_ms =
        run_until([&] { return all_access_levels(*dlg->model()); }, stall_access) + rows_ms;
    int const rows = dlg->model()->rowCount();
    qint64 const longest_stall = std::max({constructor_ms, stall_setup, stall_rows, stall_access});
    clock.restart();
    dlg->reject();
    dlg.reset();
    qint64 const close_ms = clock.elapsed();

    // The same subtree walked with one call per node and per item.
    opcua::Client client;
    client.connect(url);
    opcua::Subscription<opcua::Client> sub = client.createSubscription();
    clock.restart();
    size_t const one_by_one_items = walk_one_by_one(client, sub, opcua::NodeId(1, root_id));
    qint64 const one_by_one_ms = clock.elapsed();
    client.disconnect();
    root.stop();

    std::printf("Monitor of one 300-family controller, %d published tags\n", tags);
    std::printf("  items created                     %zu\n", items);
    std::printf("  constructor                       %lld ms (GUI thread held)\n",
                static_cast<long long>(constructor_ms));
    std::printf("  subscription set up               %lld ms after opening (client thread)\n",
                static_cast<long long>(setup_ms));
    std::printf("  every row in the table            %lld ms after opening (%d rows)\n",
                static_cast<long long>(rows_ms), rows);
    std::printf("  every access level read           %lld ms after opening\n",
                static_cast<long long>(access_ms));
    std::printf(
        "  longest event-loop stall          %lld ms, opening to full table (%lld ms "
        "setting up, %lld ms filling, %lld ms access levels)\n",
        static_cast<long long>(longest_stall), static_cast<long long>(stall_setup),
        static_cast<long long>(stall_rows), static_cast<long long>(stall_access));
    std::printf("  closing                           %lld ms\n", static_cast<long long>(close_ms));
    std::printf(
        "  same walk, one call per node      %lld ms (%zu items): %.1f x the batched set-up\n",
        static_cast<long long>(one_by_one_ms), one_by_one_items,
        setup_ms > 0 ? static_cast<double>(one_by_one_ms) / static_cast<double>(setup_ms) : 0.0);
    return rows == tags ? 0 : 1;
}
