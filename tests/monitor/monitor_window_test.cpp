// The main window's monitor command: enabled while the server runs and a controller is current,
// it opens the monitor of that controller on the program's own server.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstring>
#include <memory>

#include "config_fixture.h"
#include "controller_port.h"
#include "edit_helpers.h"
#include "event_loop_wait.h"
#include "model/paths.h"
#include "monitor/devicemonitordlg.h"
#include "monitor/nodemonitormodel.h"
#include "server_root.h"
#include "sim_process.h"

// The window's endpoint names the machine by its host name, which resolves to this machine only
// where the hosts file or the resolver says so: a fresh machine (a container, a chroot) may have
// no line for it. In this test program the machine's name resolves nowhere, as there; every other
// name resolves as usual.
extern "C" int getaddrinfo(char const* node, char const* service, addrinfo const* hints,
                           addrinfo** result) {
    char host[256] = {};
    if (node && ::gethostname(host, sizeof host - 1) == 0 && std::strcmp(node, host) == 0)
        return EAI_NONAME;
    using Resolve = int (*)(char const*, char const*, addrinfo const*, addrinfo**);
    static auto const next = reinterpret_cast<Resolve>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(node, service, hints, result);
}

TEST_F(ConfigTest, TheMonitorCommandOpensTheCurrentControllersMonitor) {
    SimProcess sim({"--tcp", "127.0.0.1:0", "--state", "0=3"});
    ControllerPort const controllers(sim.port());
    build_in_window();
    ostrel::Device* zgk = first_device(*window_->server());
    QAction* monitor = window_->ui().ac_run_monitor;

    select_node(*window_, zgk);
    EXPECT_FALSE(monitor->isEnabled()) << "the server is stopped";
    // The endpoint the window shows, the one the server advertises, names the machine.
    EXPECT_EQ(window_->address_edit()->text().toStdString(),
              tcp_hostname_url(window_->server()->port_));
    window_->server()->port_ = free_port();
    window_->ui().ac_start_server->trigger();
    ASSERT_TRUE(window_->is_running());
    addrinfo* resolved = nullptr;
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    ASSERT_EQ(::getaddrinfo(host, nullptr, nullptr, &resolved), EAI_NONAME)
        << "the machine's name must not resolve here";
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
