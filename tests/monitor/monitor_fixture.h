#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "controller_port.h"
#include "sim_process.h"

class DeviceMonitorDlg;

namespace ostrel {
class OpcUAServer;
class ZGK;
}  // namespace ostrel

// The program's own server, started by the test, publishing a ZGK that a simulator on
// 127.0.0.1 answers for: inputs 1 to 3 (input 1 in state 3, input 2 in state 5), outputs L1.1
// and L1.2 and the general tag.
class MonitorTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The node id texts of every published variable of the controller, sorted.
    QStringList published() const;
    // Opens a monitor on the controller; waits until the table holds every published variable.
    std::unique_ptr<DeviceMonitorDlg> open_monitor(bool wait_for_rows = true);
    // The table row (of the view) that shows the variable of `tag_path` below the controller.
    int view_row(DeviceMonitorDlg& dlg, QString const& tag_path) const;
    QString cell(DeviceMonitorDlg& dlg, QString const& tag_path, int column) const;

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<ControllerPort> controllers_;
    std::unique_ptr<ostrel::OpcUAServer> root_;
    ostrel::ZGK* zgk_ = nullptr;
    std::string url_;
};
