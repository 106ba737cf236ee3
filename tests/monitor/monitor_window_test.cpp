// The main window's monitor command: enabled while the server runs and a controller is current,
// it opens the monitor of that controller on the window's own endpoint.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QHostInfo>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "config_fixture.h"
#include "controller_port.h"
#include "edit_helpers.h"
#include "event_loop_wait.h"
#include "monitor/devicemonitordlg.h"
#include "monitor/nodemonitormodel.h"
#include "server_root.h"
#include "sim_process.h"

namespace {

// The window's endpoint names the machine: the test runs only where that name is this machine's
// loopback address.
bool host_name_is_loopback() {
    QHostInfo const info = QHostInfo::fromName(QHostInfo::localHostName());
    if (info.addresses().isEmpty())
        return false;
    for (QHostAddress const& a : info.addresses())
        if (!a.isLoopback())
            return false;
    return true;
}

}  // namespace

TEST_F(ConfigTest, TheMonitorCommandOpensTheCurrentControllersMonitor) {
    if (!host_name_is_loopback())
        GTEST_SKIP() << "the host name does not resolve to a loopback address";
    SimProcess sim({"--tcp", "127.0.0.1:0", "--state", "0=3"});
    ControllerPort const controllers(sim.port());
    build_in_window();
    ostrel::Device* zgk = first_device(*window_->server());
    QAction* monitor = window_->ui().ac_run_monitor;

    select_node(*window_, zgk);
    EXPECT_FALSE(monitor->isEnabled()) << "the server is stopped";
    window_->server()->port_ = free_port();
    window_->ui().ac_start_server->trigger();
    ASSERT_TRUE(window_->is_running());
    select_node(*window_, zgk->parent());
    EXPECT_FALSE(monitor->isEnabled()) << "a channel is current";
    select_node(*window_, zgk);
    EXPECT_TRUE(monitor->isEnabled());

    ModalScript script;
    int rows = -1;
    script.then<DeviceMonitorDlg>([&](DeviceMonitorDlg* dlg) {
        wait_until([&] { return dlg->model()->rowCount() == 5; });
        rows = dlg->model()->rowCount();
        dlg->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    monitor->trigger();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(rows, 5) << "inputs 1 and 2 with their values and the general tag";
    EXPECT_FALSE(window_->isWindowModified());

    script.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
    window_->ui().ac_start_server->trigger();
    EXPECT_FALSE(window_->is_running());
}
