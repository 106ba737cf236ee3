// The settings command of the window: the port and start at login handed back by the dialog.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "autostartmanager.h"
#include "config_fixture.h"
#include "edit_helpers.h"
#include "model/paths.h"
#include "runtime/log.h"
#include "server_root.h"
#include "settingsdlg.h"

namespace {

QString entry() {
    return AutoStartManager::user_folder() + "OstrelOpcUAServer.desktop";
}

}  // namespace

TEST_F(ConfigTest, SettingsCommandAppliesThePortAndStartAtLogin) {
    QFile::remove(entry());
    bool const journals = Log::enabled_;
    struct Case {
        char const* name;
        int port;
        bool auto_start;
        bool ok;
    } const cases[] = {{"new port, start at login on", 4841, true, true},
                       {"same port, start at login off", 4841, false, true},
                       {"cancelled", 5000, true, false}};
    for (auto const& c : cases) {
        uint16_t const before = window_->server()->port_;
        ModalScript script;
        script.then<SettingsDlg>([&](SettingsDlg* dlg) {
            EXPECT_EQ(dlg->ui_.port_number->value(), before) << c.name;
            dlg->ui_.port_number->setValue(c.port);
            dlg->ui_.auto_load->setChecked(c.auto_start);
            (c.ok ? dlg->ui_.ok : dlg->ui_.cancel)->click();
        });
        window_->settings();
        uint16_t const expected = c.ok ? c.port : before;
        EXPECT_EQ(window_->server()->port_, expected) << c.name;
        EXPECT_TRUE(window_->address_edit()->text().endsWith(":" + QString::number(expected)))
            << c.name;
        EXPECT_EQ(QFileInfo::exists(entry()), c.ok ? c.auto_start : false) << c.name;
    }
    Log::enabled_ = journals;
}
