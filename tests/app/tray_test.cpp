#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include "config_fixture.h"
#include "modal_script.h"
#include "model/paths.h"
#include "singleapplication.h"
#include "tray_test_env.h"

class TrayTest : public ConfigTest {
protected:
    void start_server() {
        window_->server()->port_ = free_port();
        window_->server_start();
        ASSERT_TRUE(window_->is_running());
    }
};

TEST_F(TrayTest, IconWithItsExitMenuAndTheNewProjectTitle) {
    QSystemTrayIcon* icon = window_->tray_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    ASSERT_NE(icon->contextMenu(), nullptr);
    QStringList entries;
    for (QAction* a : icon->contextMenu()->actions())
        entries << a->text();
    EXPECT_EQ(entries, QStringList({"Выход"}));
    EXPECT_EQ(icon->toolTip().toStdString(), "Новый проект\nСервер остановлен");
    EXPECT_FALSE(icon->icon().isNull());
}

// The tool tip names the file, marked while it has unsaved changes, and says whether the server
// runs; it follows both.
TEST_F(TrayTest, ToolTipFollowsTheFileAndTheServer) {
    QSystemTrayIcon* icon = window_->tray_icon();
    ASSERT_NE(icon, nullptr);
    QString const file = write_sample("plant.xml");
    ModalScript open;
    open.then<QFileDialog>([&](QFileDialog* d) {
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
    window_->open_file();
    EXPECT_EQ(icon->toolTip(), file + "\nСервер остановлен");
    window_->setWindowModified(true);
    EXPECT_EQ(icon->toolTip(), file + "*\nСервер остановлен");
    window_->setWindowModified(false);
    start_server();
    EXPECT_EQ(icon->toolTip(), file + "\nСервер работает");
    ModalScript stop;
    stop.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Yes); });
    window_->server_start();
    EXPECT_FALSE(window_->is_running());
    EXPECT_EQ(icon->toolTip(), file + "\nСервер остановлен");
}

TEST_F(TrayTest, PlainClickTogglesOnlyWhileTheServerRuns) {
    window_->tray_icon_activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window_->isVisible()) << "stopped: a click does nothing";
    start_server();
    struct Step {
        QSystemTrayIcon::ActivationReason reason;
        bool visible;
    } const steps[] = {{QSystemTrayIcon::DoubleClick, true},
                       {QSystemTrayIcon::MiddleClick, true},
                       {QSystemTrayIcon::Trigger, false},
                       {QSystemTrayIcon::Context, false},
                       {QSystemTrayIcon::Trigger, true}};
    for (auto const& s : steps) {
        window_->tray_icon_activated(s.reason);
        EXPECT_EQ(window_->isVisible(), s.visible) << s.reason;
        EXPECT_EQ(QSettings().value("MinimizedToTray").toBool(), !s.visible) << s.reason;
    }
}

TEST_F(TrayTest, ClosingWhileRunningHidesIntoTheTrayAndExitIsRefused) {
    start_server();
    EXPECT_EQ(run_loop([this] { window_->close(); }), 42);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool());

    QString box;
    ModalScript script;
    script.then<QMessageBox>([&](QMessageBox* b) {
        box = b->windowTitle() + "|" + b->text();
        press(b, QMessageBox::Ok);
    });
    EXPECT_EQ(run_loop([this] { window_->quit_application(); }), 42);
    EXPECT_EQ(box.toStdString(), "Закрыть|Для завершения приложения необходимо остановить сервер.");
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(TrayTest, ExitWhileStoppedEndsTheProgram) {
    EXPECT_EQ(run_loop([this] { window_->quit_application(); }), 0);
    EXPECT_FALSE(window_->tray_icon()->isVisible());
}

namespace {

// The state of a restore at login into the tray, from an installed file that warns of a
// controller it left out.
void prepare_restore_into_the_tray() {
    QString const autostart = QDir::homePath() + "/.config/autostart/";
    ASSERT_TRUE(QDir().mkpath(autostart));
    QFile entry(autostart + "OstrelOpcUAServer.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();
    QString const installed = Config::installed_config_path();
    ASSERT_TRUE(create_file_path(installed.toStdString()));
    {
        QFile f(installed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"" +
                QByteArray::number(free_port()) +
                "\" />\n\t<Channel Name=\"Line\" Type=\"1\">\n"
                "\t\t<Device Name=\"Ghost\" Type=\"77\" />\n\t</Channel>\n</Root>\n");
    }
    QSettings().setValue("ServerIsRunning", true);
    QSettings().setValue("MinimizedToTray", true);
}

void forget_autostart() {
    QFile::remove(QDir::homePath() + "/.config/autostart/OstrelOpcUAServer.desktop");
}

// The desktop without its tray for the scope, as before its tray manager has started; the tray
// that comes afterwards docks icons if `docking_after`.
struct NoTray {
    explicit NoTray(bool docking_after = false) : docking_after_(docking_after) {
        EXPECT_TRUE(take_tray_down());
        EXPECT_TRUE(
            QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    }
    ~NoTray() {
        EXPECT_TRUE(bring_tray_up(docking_after_));
        EXPECT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    }
    bool const docking_after_;
};

// The tray's message box on the screen, if one is up.
QWidget* shown_tray_message() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0 && w->isVisible())
            return w;
    return nullptr;
}

}  // namespace

// A restore at login into the tray whose installed file warns: the server runs with no window
// and no box; the icon's click brings the window with the box of warnings, which holds nothing.
TEST_F(TrayTest, ARestoreInTheTrayTellsItsWarningsWithTheWindow) {
    window_.reset();  // its end would record a stopped server
    prepare_restore_into_the_tray();
    {
        ModalScript nothing;  // a box that waits for an answer fails the test
        make_window();
    }
    ASSERT_TRUE(window_->is_running());
    ASSERT_NE(window_->tray_icon(), nullptr);
    EXPECT_FALSE(window_->isVisible());
    QPointer<QMessageBox> box = window_->startup_warnings();
    ASSERT_NE(box, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(box->isVisible());

    window_->tray_icon_activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&box] { return box && box->isVisible(); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(box->text().contains("Строка 5: контроллер «Ghost» пропущен")) << box->text();
    press(box, QMessageBox::Ok);
    window_.reset();
    forget_autostart();
}

// The program started before the desktop's tray: its window comes up as it is, not minimised (a
// desktop without a panel has nowhere to show a minimised window), and goes into the tray, with
// its icon, once the tray comes up; what it had to tell comes with the window again.
TEST_F(TrayTest, ARestoreBeforeTheTrayShowsTheWindowAndGoesIntoTheTrayWhenItComes) {
    window_.reset();
    prepare_restore_into_the_tray();
    {
        NoTray desktop_starting;
        {
            ModalScript nothing;
            make_window();
        }
        ASSERT_TRUE(window_->is_running());
        EXPECT_EQ(window_->tray_icon(), nullptr);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_FALSE(window_->isMinimized());
        EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool()) << "still meant for the tray";
    }
    // The tray is up.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->tray_icon() != nullptr; }, 5000));
    ASSERT_NE(window_->tray_icon(), nullptr);
    EXPECT_TRUE(window_->tray_icon()->isVisible());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool());
    QPointer<QMessageBox> box = window_->startup_warnings();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isVisible()) << "it waits in the tray with the window";

    window_->tray_icon_activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_FALSE(QSettings().value("MinimizedToTray").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&box] { return box && box->isVisible(); }, 5000));
    press(box, QMessageBox::Ok);
    window_.reset();
    forget_autostart();
}

// A tray that comes late docks the icon a moment after the icon is made: the message that the
// warnings wait with the window stands beside the icon, and a click on it brings the window with
// the box, as a click on the icon does.
TEST_F(TrayTest, TheLateTraysMessageStandsAtTheIconAndItsClickBringsTheWindow) {
    window_.reset();
    prepare_restore_into_the_tray();
    {
        NoTray desktop_starting(true);
        ModalScript nothing;
        make_window();
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->tray_icon() != nullptr; }, 5000));
    EXPECT_FALSE(window_->isVisible());
    QWidget* message = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&message] { return (message = shown_tray_message()); }, 10000));
    QRect const icon(kDockedIconPlace, QSize(22, 22));
    EXPECT_EQ(window_->tray_icon()->geometry(), icon);
    // Its pointer touches the icon.
    EXPECT_TRUE(message->frameGeometry().adjusted(-4, -4, 4, 4).intersects(icon))
        << message->frameGeometry().x() << "," << message->frameGeometry().y();

    QPointer<QMessageBox> box = window_->startup_warnings();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isVisible());
    QTest::mouseClick(message, Qt::LeftButton, Qt::NoModifier, message->rect().center());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(QSettings().value("MinimizedToTray").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&box] { return box && box->isVisible(); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    press(box, QMessageBox::Ok);
    window_.reset();
    forget_autostart();
    // The next tests' tray docks nothing, as at the start.
    EXPECT_TRUE(take_tray_down());
    EXPECT_TRUE(bring_tray_up());
}

// A tray that never comes while the operator needs the window: the window stays up, within
// reach; a second start takes it up at the operator's wish, and a tray that comes afterwards
// leaves it there.
TEST_F(TrayTest, ARestoreWithoutAnyTrayKeepsTheWindowWithinReach) {
    auto& app = *static_cast<SingleApplication*>(QCoreApplication::instance());
    window_.reset();
    prepare_restore_into_the_tray();
    {
        NoTray never;
        {
            ModalScript nothing;
            make_window();
        }
        ASSERT_TRUE(window_->is_running());
        // Longer than the program takes to look for a tray again.
        QTest::qWait(2500);
        EXPECT_EQ(window_->tray_icon(), nullptr);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_FALSE(window_->isMinimized());
        EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool());
        app.setActiveWindow(window_.get());
        app.activateWindow();  // what a second start's request does
        app.setActiveWindow(nullptr);
        EXPECT_FALSE(QSettings().value("MinimizedToTray").toBool());
        // Closing while the server runs keeps the window: there is no tray to hide it in.
        ModalScript refusal;
        refusal.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Ok); });
        EXPECT_EQ(run_loop([this] { window_->close(); }), 42);
        EXPECT_TRUE(window_->isVisible());
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->tray_icon() != nullptr; }, 5000));
    EXPECT_TRUE(window_->isVisible()) << "the operator has taken the window up";
    press(window_->startup_warnings(), QMessageBox::Ok);
    window_.reset();
    forget_autostart();
}
