// End to end for the 300 family's import: a 300 controller on a running simulator gets its tag
// set from a "*.kcf300" file through the window's import command, under the program identifiers;
// the server is started from the window and an independent OPC UA client (node-opcua) finds and
// reads exactly the imported points by those names; then everything stops.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <map>
#include <string>

#include "../controllers/kcf300_fixture.h"
#include "config_fixture.h"
#include "controllers/ostrel300/ostrel300.h"
#include "edit_helpers.h"
#include "event_loop_wait.h"
#include "server_root.h"
#include "sim_peer.h"

namespace {

// What the client prints of one variable: its status code (hex) and its value (JSON).
using Reads = std::map<std::string, std::string>;

Reads reads_of(QStringList const& lines) {
    Reads reads;
    QRegularExpression const re("^value (\\S+) (\\S+ \\S+)$");
    for (QString const& l : lines)
        if (auto m = re.match(l); m.hasMatch())
            reads[m.captured(1).toStdString()] = m.captured(2).toStdString();
    return reads;
}

}  // namespace

TEST_F(ConfigTest, ImportedPointsAreReadByTheirIdentifiersFromTheSimulator) {
    QString const script = QString(OSTREL_INTEROP_DIR) + "/app_e2e_import300.js";
    if (QString(OSTREL_NODE).isEmpty() ||
        !QFileInfo::exists(QString(OSTREL_INTEROP_DIR) + "/node_modules/node-opcua"))
        GTEST_SKIP() << "node-opcua is not installed";

    // Channels by global index: DI1.2 = 1, DI1.3 = 2, AI1.1 = 640, AI1.3 = 642, DO1.1 = 960,
    // AO2.1 = 1368, AO2.2 = 1369. The states avoid the bits that make a value uncertain or failed.
    QStringList args{"--tcp", "127.0.0.1:0", "--device", "1:Ostrel300"};
    for (char const* value : {"1=1", "640=21.5", "642=-7.25", "960=1", "1368=12.5", "1369=99.5"})
        args << "--value" << value;
    for (char const* state : {"1=3", "640=16", "1368=8"})
        args << "--state" << state;
    Peer sim(OSTREL_SIM_PATH, args);
    QString const sim_port = sim.line(QRegularExpression("^listening [\\d.]+:(\\d+)"));
    ASSERT_FALSE(sim_port.isEmpty()) << "the simulator did not start";
    ASSERT_FALSE(sim.line(QRegularExpression("^(ready)")).isEmpty());
    ControllerPort const controllers(static_cast<uint16_t>(sim_port.toUInt()));

    // One Ethernet channel with a fresh 300 controller at the simulator's address.
    auto* channel = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    channel->set_name("Line");
    window_->server()->add_child(channel);
    auto* plant = new ostrel::Ostrel300();
    plant->set_name("Plant");
    plant->set_ethernet_name("127.0.0.1");
    channel->add_child(plant);
    plant->CreateTags();

    // Points across the kinds, most under program identifiers: PUMP_ON names a discrete input
    // and a discrete output alike, SETPOINT.CV would give a folder the id of SETPOINT's value,
    // AI1.3 has an empty identifier, DI1.3 none at all, and SPARE names a point that is off.
    Kcf300 file;
    file.on(0, 1, 2).on(0, 1, 3).on(1, 1, 1).on(1, 1, 3).on(2, 1, 1).on(3, 2, 1).on(3, 2, 2);
    file.regulators = std::vector<Kcf300::Enabled>{"0", "0", "1"};
    file.name("AI1.1", "FEED_TEMP")
        .name("DI1.2", "PUMP_ON")
        .name("DO1.1", "PUMP_ON")
        .name("AO2.1", "SETPOINT")
        .name("AO2.2", "SETPOINT.CV")
        .name("AI1.3", "")
        .name("REG3", "TC1")
        .name("DI1.4", "SPARE");
    QString const kcf = path("plant.kcf300");
    {
        QFile out(kcf);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(file.text()));
    }

    select_node(*window_, plant);
    ModalScript script_ui;
    script_ui.then<QFileDialog>([&](QFileDialog* d) {
        d->selectFile(kcf);
        static_cast<QDialog*>(d)->accept();
    });
    script_ui.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
    ASSERT_TRUE(window_->ui().ac_kcf_import->isEnabled());
    window_->ui().ac_kcf_import->trigger();
    ASSERT_TRUE(script_ui.done());
    EXPECT_TRUE(window_->isWindowModified());

    uint16_t const port = start_server_from_window(*window_);
    ASSERT_TRUE(window_->is_running());

    // The client runs while the window's event loop goes on.
    Peer client(OSTREL_NODE, {script, QString::number(port), "Merovan.Line.Plant"});
    EXPECT_FALSE(client.line(QRegularExpression("^done (\\d+)$"), 90000).isEmpty())
        << "the client did not finish: " << client.lines.join("\n").toStdString();
    EXPECT_TRUE(wait_until([&] { return client.process.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(client.process.exitCode(), 0) << "see the client's errors above";

    // Every imported point, and nothing else, Good with the simulator's value.
    std::string const at = "Merovan.Line.Plant.";
    Reads expected = {
        {at + "PUMP_ON.STATUS", "0 3"},       {at + "PUMP_ON.CV", "0 1"},
        {at + "DI-01-03.STATUS", "0 0"},      {at + "DI-01-03.CV", "0 0"},
        {at + "FEED_TEMP.STATUS", "0 16"},    {at + "FEED_TEMP.CV", "0 21.5"},
        {at + "643.STATUS", "0 0"},           {at + "643.CV", "0 -7.25"},
        {at + "PUMP_ON_2.STATUS", "0 0"},     {at + "PUMP_ON_2.CV", "0 1"},
        {at + "SETPOINT.STATUS", "0 8"},      {at + "SETPOINT.CV", "0 12.5"},
        {at + "SETPOINT.CV_2.STATUS", "0 0"}, {at + "SETPOINT.CV_2.CV", "0 99.5"},
        {at + "REG-TC1.CONF", "0 1"},         {at + "REG-TC1.MODE", "0 1"},
        {at + "REG-TC1.TASK", "0 3"},         {at + "REG-TC1.VALVE", "0 30"},
        {at + "REG-TC1.VALVE-CL", "0 70"},
    };
    Reads seen = reads_of(client.lines);
    for (auto const& [id, read] : expected) {
        auto const found = seen.find(id);
        if (found == seen.end()) {
            ADD_FAILURE() << id << " was not found";
            continue;
        }
        EXPECT_EQ(found->second, read) << id;
        seen.erase(found);
    }
    // The rest of the regulator's fields are published and Good too; nothing else is.
    for (auto const& [id, read] : seen) {
        EXPECT_EQ(id.rfind(at + "REG-TC1.", 0), 0u) << id << " was not imported";
        EXPECT_EQ(read.substr(0, 2), "0 ") << id;
    }
    EXPECT_EQ(seen.size(), 12u) << "the regulator's other fields";

    script_ui.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
    window_->ui().ac_start_server->trigger();
    EXPECT_FALSE(window_->is_running());
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер остановлен");
}
