// End to end, as an operator works: in the window, add an Ethernet channel and a ZGK controller at
// the address of a running simulator, choose two of its tags, start the server, and let an
// independent OPC UA client (node-opcua) read the simulator's values; then stop.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <memory>

#include "channeldlg.h"
#include "config_fixture.h"
#include "devicedlg.h"
#include "edit_helpers.h"
#include "event_loop_wait.h"
#include "server_root.h"
#include "sim_peer.h"
#include "tagsdlg.h"

TEST_F(ConfigTest, OperatorBuildsAConfigurationAndAClientReadsTheSimulatedValues) {
    QString const script = QString(OSTREL_INTEROP_DIR) + "/app_e2e_read.js";
    if (QString(OSTREL_NODE).isEmpty() ||
        !QFileInfo::exists(QString(OSTREL_INTEROP_DIR) + "/node_modules/node-opcua"))
        GTEST_SKIP() << "node-opcua is not installed";

    // Input 1 of the simulated ZGK is in state 3, input 3 in state 5.
    Peer sim(OSTREL_SIM_PATH, {"--tcp", "127.0.0.1:0", "--state", "0=3", "--state", "2=5"});
    QString const sim_port = sim.line(QRegularExpression("^listening [\\d.]+:(\\d+)"));
    ASSERT_FALSE(sim_port.isEmpty()) << "the simulator did not start";
    ASSERT_FALSE(sim.line(QRegularExpression("^(ready)")).isEmpty());
    ControllerPort const controllers(static_cast<uint16_t>(sim_port.toUInt()));

    ModalScript script_ui;
    script_ui.then<ChannelDlg>([](ChannelDlg* dlg) {
        dlg->ui_.ethernet->setChecked(true);
        dlg->ui_.ok->click();
    });
    window_->ui().ac_add_channel->trigger();
    script_ui.then<SelectDeviceDlg>(
        [](SelectDeviceDlg* dlg) { choose_model(dlg, ostrel::Device::Type::ZGK); });
    script_ui.then<DeviceDlg>([](DeviceDlg* dlg) {
        dlg->ui_.ethernet_name->setText("127.0.0.1");
        dlg->ui_.ok->click();
    });
    window_->ui().ac_add_device->trigger();
    script_ui.then<TagsDlg>([](TagsDlg* dlg) {
        EXPECT_EQ(select_tags(dlg->ui_.tags1,
                              [](ostrel::Tag const& t) {
                                  return (t.folder_ == "IN-01" || t.folder_ == "IN-03") &&
                                         t.name() == "STATUS";
                              }),
                  2);
        dlg->ui_.add->click();
        dlg->ui_.ok->click();
    });
    window_->ui().ac_add_tags->trigger();
    ASSERT_TRUE(script_ui.done());
    EXPECT_EQ(shown_tree(*window_->branches_proxy()),
              QStringList({"Channel_0", "Channel_0/ZGK_0", "Channel_0/ZGK_0/IN-01",
                           "Channel_0/ZGK_0/IN-03"}));
    EXPECT_TRUE(window_->isWindowModified());

    uint16_t const port = start_server_from_window(*window_);
    ASSERT_TRUE(window_->is_running());

    // The client runs while the window's event loop goes on.
    Peer client(OSTREL_NODE,
                {script, QString::number(port), "Merovan.Channel_0.ZGK_0.IN-01.STATUS=3",
                 "Merovan.Channel_0.ZGK_0.IN-03.STATUS=5"},
                QProcess::ForwardedChannels);
    EXPECT_TRUE(wait_until([&] { return client.process.state() == QProcess::NotRunning; }, 90000));
    EXPECT_EQ(client.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.process.exitCode(), 0) << "the client's reads, see its output above";

    script_ui.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
    window_->ui().ac_start_server->trigger();
    EXPECT_FALSE(window_->is_running());
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер остановлен");
}
