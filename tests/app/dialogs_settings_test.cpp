// The settings dialog and the search dialog on their own, driven through their widgets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <tuple>

#include "app_test_env.h"
#include "autoconfigdlg.h"
#include "dialogs_helpers.h"
#include "event_loop_wait.h"
#include "model/paths.h"
#include "runtime/log.h"
#include "settingsdlg.h"

namespace {

// Sizes in the journal settings are shown in whole mebibytes, so this factor of 1048576 turns
// shown values into the byte counts kept in Log.
constexpr uint64_t MiB = uint64_t(1) << 20;

// The journal service's settings, put back after each test.
class SettingsDlgTest : public testing::Test {
protected:
    // The Log settings are globals shared by every test, so they are saved here and restored in
    // TearDown; without this, one test's writes would leak into the next.
    void SetUp() override { saved_ = current(); }
    void TearDown() override {
        Log::enabled_ = std::get<0>(saved_);
        Log::max_file_size_ = std::get<1>(saved_);
        Log::max_full_size_ = std::get<2>(saved_);
        Log::default_save_path_ = std::get<3>(saved_);
    }
    // Packing all four settings into one tuple lets CancelChangesNothing compare the whole state
    // with a single equality check.
    static std::tuple<bool, uint64_t, uint64_t, std::filesystem::path> current() {
        return {Log::enabled_.load(), Log::max_file_size_.load(), Log::max_full_size_.load(),
                Log::default_save_path_};
    }

    std::tuple<bool, uint64_t, uint64_t, std::filesystem::path> saved_;
};

}  // namespace

TEST_F(SettingsDlgTest, OpensWithTheJournalSettingsAndWritesThemBackOnOk) {
    // Each case pairs byte sizes in Log with the whole MiB values the spin boxes should show and
    // the bytes written back after OK. For example, 256 * MiB is shown as 256 and written as
    // 268435456 = 256 * 1048576. The other cases expect the file size to stop at 1024, the full
    // size to stop at 16384, and 1000 bytes to show as 1 and come back as a full MiB.
    struct Case {
        char const* name;
        uint64_t file_size, full_size;
        int file_shown, full_shown;
        uint64_t file_written, full_written;
    } const cases[] = {
        {"defaults", 256 * MiB, 4096 * MiB, 256, 4096, 268435456, 4294967296},
        {"2 GiB per file", 2048 * MiB, 4096 * MiB, 1024, 4096, 1024 * MiB, 4096 * MiB},
        {"below a MiB", 1000, 16384 * MiB * 2, 1, 16384, 1 * MiB, 16384 * MiB},
    };
    for (auto const& c : cases) {
        Log::enabled_ = true;
        Log::max_file_size_ = c.file_size;
        Log::max_full_size_ = c.full_size;
        Log::default_save_path_ = "/var/tmp/journals";
        // According to the checks below, the flag and port in the second argument fill auto_load
        // and port_number.
        SettingsDlg dlg(nullptr, {true, 4840});
        EXPECT_EQ(dlg.windowTitle(), "Настройки") << c.name;
        EXPECT_EQ(dlg.ui_.max_file_size->value(), c.file_shown) << c.name;
        EXPECT_EQ(dlg.ui_.max_full_size->value(), c.full_shown) << c.name;
        EXPECT_TRUE(dlg.ui_.log_group->isChecked()) << c.name;
        EXPECT_EQ(dlg.ui_.log_working_dir->text(), "/var/tmp/journals") << c.name;
        EXPECT_TRUE(dlg.ui_.auto_load->isChecked()) << c.name;
        EXPECT_EQ(dlg.ui_.port_number->value(), 4840) << c.name;
        // OK writes every field back even when nothing was edited, so the clamped or rounded
        // values replace the originals in Log.
        dlg.ui_.ok->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(Log::max_file_size_, c.file_written) << c.name;
        EXPECT_EQ(Log::max_full_size_, c.full_written) << c.name;
        EXPECT_EQ(Log::default_save_path_, "/var/tmp/journals") << c.name;
    }
}

// Unchecking the group disables its fields, but OK still saves what they hold: 10 becomes 10 *
// MiB, and the new folder is kept along with enabled_ being false.
TEST_F(SettingsDlgTest, JournalsSwitchedOffStillKeepTheirSizesAndFolder) {
    Log::enabled_ = true;
    SettingsDlg dlg(nullptr, {false, 4840});
    dlg.show();
    dlg.ui_.log_group->setChecked(false);
    EXPECT_FALSE(dlg.ui_.max_file_size->isEnabled());
    EXPECT_FALSE(dlg.ui_.max_full_size->isEnabled());
    EXPECT_FALSE(dlg.ui_.log_working_dir->isEnabled());
    EXPECT_FALSE(dlg.ui_.log_working_button->isEnabled());
    dlg.ui_.max_file_size->setValue(10);
    dlg.ui_.log_working_dir->setText("/var/tmp/other");
    dlg.ui_.ok->click();
    EXPECT_FALSE(Log::enabled_);
    EXPECT_EQ(Log::max_file_size_, 10 * MiB);
    EXPECT_EQ(Log::default_save_path_, "/var/tmp/other");
}

// A cleared folder field is saved as local_appdata_path(), not as an empty path.
TEST_F(SettingsDlgTest, AnEmptyFolderStandsForTheDefaultJournalFolder) {
    SettingsDlg dlg(nullptr, {false, 4840});
    dlg.ui_.log_working_dir->clear();
    dlg.ui_.ok->click();
    EXPECT_EQ(Log::default_save_path_, local_appdata_path());
}

// Every setting is changed before Cancel, so a single equal snapshot shows that none of them
// reached Log.
TEST_F(SettingsDlgTest, CancelChangesNothing) {
    auto const before = current();
    SettingsDlg dlg(nullptr, {false, 4840});
    dlg.ui_.log_group->setChecked(!Log::enabled_);
    dlg.ui_.max_file_size->setValue(7);
    dlg.ui_.max_full_size->setValue(9);
    dlg.ui_.log_working_dir->setText("/var/tmp/elsewhere");
    dlg.ui_.cancel->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(current(), before);
}

TEST_F(SettingsDlgTest, PortRangeLeavesOutZero) {
    SettingsDlg dlg(nullptr, {false, 4840});
    // Port 0 would be stored and read back as the default port.
    EXPECT_EQ(dlg.ui_.port_number->minimum(), 1);
    EXPECT_EQ(dlg.ui_.port_number->maximum(), 65535);
}

// The picker opens in the folder typed in the field when it exists. For a path not made yet it
// opens in the nearest existing parent ("new/deeper" under journals opens journals). For an empty
// field it opens in Log::default_save_path_, which is base here.
TEST_F(SettingsDlgTest, FolderPickerStartsInTheFolderShown) {
    QString const base = QDir::tempPath() + "/settings-picker";
    QDir().mkpath(base + "/journals");
    Log::default_save_path_ = base.toStdString();
    struct Case {
        char const* name;
        QString field;
        QString start;
    } const cases[] = {
        {"folder shown", base + "/journals", base + "/journals"},
        {"a folder not made yet", base + "/journals/new/deeper", base + "/journals"},
        {"empty field", "", base},
    };
    for (auto const& c : cases) {
        SettingsDlg dlg(nullptr, {false, 4840});
        dlg.ui_.log_working_dir->setText(c.field);
        QString started;
        ModalScript script;
        // ModalScript runs this once the modal file dialog appears, records where it opened and
        // rejects it so the call below returns.
        script.then<QFileDialog>([&](QFileDialog* d) {
            started = d->directory().absolutePath();
            d->reject();
        });
        dlg.directory_button_pushed(false);
        EXPECT_EQ(started, c.start) << c.name;
        EXPECT_EQ(dlg.ui_.log_working_dir->text(), c.field) << "a cancelled pick keeps the field";
    }
    // The temporary tree under the system temp folder is removed so later runs start from the same
    // state.
    QDir(base).removeRecursively();
}

// Thirty-one entries, /dev/ttyS0 through /dev/ttyS30, are listed unchecked, and get_serial_names
// returns only the checked ones in list order.
TEST(AutoConfigDlgTest, ListsThePortsAndNormalisesTheAddresses) {
    AutoConfigDlg dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Автоматическое создание конфигурации ");
    ASSERT_EQ(dlg.ui_.serial_names->count(), 31);
    EXPECT_EQ(dlg.ui_.serial_names->item(0)->text(), "/dev/ttyS0");
    EXPECT_EQ(dlg.ui_.serial_names->item(30)->text(), "/dev/ttyS30");
    EXPECT_TRUE(dlg.get_serial_names().empty());
    dlg.ui_.serial_names->item(1)->setCheckState(Qt::Checked);
    dlg.ui_.serial_names->item(4)->setCheckState(Qt::Checked);
    EXPECT_EQ(dlg.get_serial_names(), (std::list<std::string>{"/dev/ttyS1", "/dev/ttyS4"}));

    // Each address is typed as twelve digits, three per octet, into an editor that starts as
    // "...". Leading zeros are dropped ("001" reads as 1), an octet over 255 reads as 255 ("300"
    // gives 255), and an empty editor reads as 255.255.255.255.
    struct Case {
        char const* typed;
        char const* read;
    } const cases[] = {{"192168001010", "192.168.1.10"},
                       {"", "255.255.255.255"},
                       {"300001001001", "255.1.1.1"},
                       {"010000000005", "10.0.0.5"},
                       {"000000000001", "0.0.0.1"}};
    std::list<std::string> expected;
    for (auto const& c : cases) {
        // on_add appends a row holding a QLineEdit and makes that row current.
        dlg.on_add();
        auto* list = dlg.ui_.ip_addresses;
        EXPECT_EQ(list->currentRow(), list->count() - 1) << "the new row is current";
        auto* editor = qobject_cast<QLineEdit*>(list->itemWidget(list->item(list->count() - 1)));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "...");
        QTest::keyClicks(editor, c.typed);
        expected.push_back(c.read);
    }
    EXPECT_EQ(dlg.get_ip_addresses(), expected);
}

TEST(AutoConfigDlgTest, DeleteRemovesTheRowBeingEdited) {
    AutoConfigDlg dlg(nullptr);
    dlg.show();
    // Keyboard focus only moves inside the active window, so the test waits for activation before
    // setting focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    for (int i = 0; i < 3; ++i)
        dlg.on_add();
    auto* list = dlg.ui_.ip_addresses;
    dlg.ui_.serial_names->setFocus();
    // Focus changes arrive through the event loop, so the test polls for up to 5000 ms instead of
    // checking at once.
    ASSERT_TRUE(wait_until([&] { return dlg.ui_.serial_names->hasFocus(); }, 5000));
    dlg.on_delete();
    EXPECT_EQ(list->count(), 3) << "no editor has the focus: nothing goes";
    auto* second = qobject_cast<QLineEdit*>(list->itemWidget(list->item(1)));
    second->setFocus();
    ASSERT_TRUE(wait_until([second] { return second->hasFocus(); }, 5000));
    // Only the focused row is removed. The two untouched rows stay empty and so read as
    // 255.255.255.255.
    QTest::keyClicks(second, "001002003004");
    dlg.ui_.del->click();
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(dlg.get_ip_addresses(),
              (std::list<std::string>{"255.255.255.255", "255.255.255.255"}));
}

// The first dialog is resized and destroyed in the inner scope, and the second one is expected to
// open at that same size.
TEST(AutoConfigDlgTest, OpensCentredWithItsLastSize) {
    {
        AutoConfigDlg dlg(nullptr);
        dlg.resize(520, 340);
    }
    AutoConfigDlg dlg(nullptr);
    EXPECT_EQ(dlg.size(), QSize(520, 340));
    QRect const desktop = QApplication::desktop()->geometry();
    // Centring uses the last pixel index of each width: a 1920-wide desktop and a 520-wide dialog
    // give 959 - 259 = 700.
    EXPECT_EQ(dlg.geometry().x(), (desktop.width() - 1) / 2 - (dlg.geometry().width() - 1) / 2);
}
