// Start at login: the desktop entry in the user's autostart folder (which follows
// XDG_CONFIG_HOME) and in a system folder given to the manager.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app_test_env.h"
#include "autostartmanager.h"

namespace {

// Both the user's folder and the system folder use this same file name, which is how an entry in
// the user's folder can hide the system's entry in these tests.
QString const kEntry = "OstrelOpcUAServer.desktop";

void write_entry(QString const& folder, QString const& body) {
    // mkpath creates any missing parent folders. Truncate replaces what an earlier write left, so
    // each test sets the entry's whole body.
    QDir().mkpath(folder);
    QFile file(folder + "/" + kEntry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(body.toUtf8());
}

// A user's configuration folder of its own (XDG_CONFIG_HOME) and a system folder, both empty.
class AutoStartTest : public testing::Test {
protected:
    // Each test gets a fresh tree under the test root, and any leftover from an earlier run is
    // removed first. The configuration folder's name holds a space. system_ ends with a slash
    // because the tests append kEntry to it directly.
    void SetUp() override {
        saved_config_home_ = qEnvironmentVariable("XDG_CONFIG_HOME");
        base_ = QString::fromStdString(test_root()) + "/autostart-test";
        QDir(base_).removeRecursively();
        config_home_ = base_ + "/config home";
        system_ = base_ + "/system/";
        // This is set before any test builds its manager, so user_folder() resolves inside base_.
        qputenv("XDG_CONFIG_HOME", config_home_.toUtf8());
    }
    void TearDown() override {
        // The saved value is put back so that later tests see the environment as it was.
        qputenv("XDG_CONFIG_HOME", saved_config_home_.toUtf8());
        QDir(base_).removeRecursively();
    }
    QString user_entry() const { return config_home_ + "/autostart/" + kEntry; }

    QString saved_config_home_, base_, config_home_, system_;
};

}  // namespace

// A plain path stays as it is. A space makes the whole path quoted. A '$' makes it quoted and
// escaped by two backslash characters (the literal's four). A '%' is doubled without quoting.
TEST(AutoStartExec, QuotesWhatTheEntryFormatReserves) {
    struct Case {
        char const* path;
        char const* exec;
    } const cases[] = {
        {"/opt/ostrel/OstrelOpcUAServer", "/opt/ostrel/OstrelOpcUAServer"},
        {"/home/op/My Programs/server", "\"/home/op/My Programs/server\""},
        {"/opt/a$b/server", "\"/opt/a\\\\$b/server\""},
        {"/opt/100%/server", "/opt/100%%/server"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(AutoStartManager::exec_value(c.path).toStdString(), c.exec) << c.path;
}

// user_folder() is static and reads the environment on each call, which the unset below shows by
// switching to the home fallback.
TEST_F(AutoStartTest, TheUsersFolderFollowsXdgConfigHome) {
    AutoStartManager manager(nullptr, system_);
    EXPECT_EQ(AutoStartManager::user_folder(), config_home_ + "/autostart/");
    EXPECT_FALSE(manager.isAutoStartEnabled());
    ASSERT_TRUE(manager.enableAutoStart());
    EXPECT_TRUE(QFileInfo::exists(user_entry())) << "the missing folders are created";
    EXPECT_TRUE(manager.isAutoStartEnabled());

    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AutoStartManager::user_folder(), QDir::homePath() + "/.config/autostart/");
}

// An entry with Hidden=true counts as off even when it exists. Because it shares the system
// entry's name, it also keeps the system entry from counting.
TEST_F(AutoStartTest, AHiddenEntryCountsAsOff) {
    AutoStartManager manager(nullptr, system_);
    write_entry(config_home_ + "/autostart", "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_FALSE(manager.isAutoStartEnabled());
    // The user's hidden entry hides the system's entry of the same name too.
    write_entry(system_, "[Desktop Entry]\nType=Application\n");
    EXPECT_FALSE(manager.isAutoStartEnabled());
    ASSERT_TRUE(manager.enableAutoStart());
    EXPECT_TRUE(manager.isAutoStartEnabled()) << "enabling replaces the hidden entry";
}

// Disabling removes only the user's entry. The system entry still makes isAutoStartEnabled() true.
TEST_F(AutoStartTest, ASystemEntryStaysWhenTheUsersIsRemoved) {
    AutoStartManager manager(nullptr, system_);
    write_entry(system_, "[Desktop Entry]\nType=Application\n");
    EXPECT_TRUE(manager.isAutoStartEnabled());
    ASSERT_TRUE(manager.enableAutoStart());
    EXPECT_TRUE(QFileInfo::exists(user_entry()));
    EXPECT_TRUE(manager.disableAutoStart());
    EXPECT_FALSE(QFileInfo::exists(user_entry()));
    EXPECT_TRUE(QFileInfo::exists(system_ + kEntry));
    EXPECT_TRUE(manager.isAutoStartEnabled());
}

TEST_F(AutoStartTest, TheEntryCarriesTheProgramPathAsAnExecValue) {
    AutoStartManager manager(nullptr, system_);
    ASSERT_TRUE(manager.enableAutoStart());
    QFile file(user_entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList const lines = QString::fromUtf8(file.readAll()).split('\n');
    // lines[3] is the file's fourth line, where the Exec key is expected.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[3],
              "Exec=" + AutoStartManager::exec_value(QCoreApplication::applicationFilePath()));
    // In Qt's flags, the mask 0x7077 keeps the owner, group and other bits and drops the 0x0700
    // "user" bits. 0x7055 means owner read, write and execute, and group and other read and
    // execute, i.e. rwxr-xr-x.
    EXPECT_EQ(QFileInfo(user_entry()).permissions() & 0x7077, QFileDevice::Permissions(0x7055));
}
