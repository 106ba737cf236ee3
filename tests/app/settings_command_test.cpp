// The settings command of the window: the port and start at login handed back by the dialog.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <filesystem>
#include <functional>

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

// The port and the journal settings live in the configuration file: changing them is an edit that
// asks to be saved; start at login lives in the desktop entry, written at once.
TEST_F(ConfigTest, SettingsKeptByTheFileMarkTheConfigurationModified) {
    QFile::remove(entry());
    bool const journals = Log::enabled_;
    uint64_t const file_size = Log::max_file_size_;
    std::filesystem::path const folder = Log::default_save_path_;
    struct Case {
        char const* name;
        std::function<void(SettingsDlg*)> change;
        bool ok;
        bool modified;
    } const cases[] = {
        {"nothing changed", [](SettingsDlg*) {}, true, false},
        {"start at login only",
         [](SettingsDlg* d) { d->ui_.auto_load->setChecked(!d->ui_.auto_load->isChecked()); }, true,
         false},
        {"port", [](SettingsDlg* d) { d->ui_.port_number->setValue(4999); }, true, true},
        {"journals switched",
         [](SettingsDlg* d) { d->ui_.log_group->setChecked(!d->ui_.log_group->isChecked()); }, true,
         true},
        {"journal file size", [](SettingsDlg* d) { d->ui_.max_file_size->setValue(7); }, true,
         true},
        {"journal folder",
         [this](SettingsDlg* d) { d->ui_.log_working_dir->setText(path("journals")); }, true, true},
        {"cancelled with a new port", [](SettingsDlg* d) { d->ui_.port_number->setValue(5001); },
         false, false},
    };
    for (auto const& c : cases) {
        window_->server()->port_ = 4840;
        Log::enabled_ = journals;
        Log::max_file_size_ = file_size;
        Log::default_save_path_ = folder;
        window_->setWindowModified(false);
        ModalScript script;
        script.then<SettingsDlg>([&](SettingsDlg* dlg) {
            c.change(dlg);
            (c.ok ? dlg->ui_.ok : dlg->ui_.cancel)->click();
        });
        window_->settings();
        EXPECT_TRUE(script.done()) << c.name;
        EXPECT_EQ(window_->isWindowModified(), c.modified) << c.name;
    }
    // The question on closing covers such a change.
    window_->setWindowModified(false);
    {
        ModalScript script;
        script.then<SettingsDlg>([](SettingsDlg* dlg) {
            dlg->ui_.port_number->setValue(4998);
            dlg->ui_.ok->click();
        });
        window_->settings();
    }
    QString asked;
    {
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* b) {
            asked = b->text();
            press(b, QMessageBox::Cancel);
        });
        EXPECT_FALSE(window_->try_save());
    }
    EXPECT_EQ(asked.toStdString(), "Сохранить конфигурацию ?");
    QFile::remove(entry());
    Log::enabled_ = journals;
    Log::max_file_size_ = file_size;
    Log::default_save_path_ = folder;
}
