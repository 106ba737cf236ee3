#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>

#include "app_test_env.h"
#include "autostartmanager.h"
#include "branchesproxymodel.h"
#include "config_fixture.h"
#include "modal_script.h"
#include "model/device.h"
#include "model/paths.h"
#include "server_root.h"
#include "singleapplication.h"

namespace {

void set_autostart(bool on) {
    QString const folder = QDir::homePath() + "/.config/autostart/";
    QString const entry = folder + "OstrelOpcUAServer.desktop";
    if (on) {
        QDir().mkpath(folder);
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    } else {
        QFile::remove(entry);
    }
}

}  // namespace

class StartupTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        window_.reset();
    }
    void TearDown() override {
        set_autostart(false);
        ConfigTest::TearDown();
    }
    // Installs the sample configuration with an endpoint port that is free now.
    void install(uint16_t port) {
        QString const file = write_sample("installed.xml", port);
        QFile::remove(Config::installed_config_path());
        ASSERT_TRUE(create_file_path(Config::installed_config_path().toStdString()));
        ASSERT_TRUE(QFile::copy(file, Config::installed_config_path()));
    }
};

// The offscreen desktop has no tray: a restore into the tray shows the window, not minimised
// (a desktop without a panel has nowhere to show a minimised window), and keeps the tray as the
// recorded place.
TEST_F(StartupTest, StartupTable) {
    struct Case {
        bool autostart, was_running, in_tray;
        bool running, recorded_in_tray;
    } const cases[] = {
        {false, false, false, false, false}, {false, true, true, false, false},
        {true, false, false, false, false},  {true, false, true, false, false},
        {true, true, false, true, false},    {true, true, true, true, true},
    };
    for (auto const& c : cases) {
        std::string const name =
            std::to_string(c.autostart) + std::to_string(c.was_running) + std::to_string(c.in_tray);
        set_autostart(c.autostart);
        install(free_port());
        {
            QSettings s;
            s.setValue("ServerIsRunning", c.was_running);
            s.setValue("MinimizedToTray", c.in_tray);
        }
        make_window();
        EXPECT_EQ(window_->is_running(), c.running) << name;
        EXPECT_TRUE(window_->isVisible()) << name;
        EXPECT_FALSE(window_->isMinimized()) << name;
        EXPECT_EQ(QSettings().value("MinimizedToTray").toBool(), c.recorded_in_tray) << name;
        if (c.running) {
            EXPECT_EQ(shown_tree(*window_->branches_proxy()).size(), 7) << name;
        }
        window_.reset();
        EXPECT_EQ(QSettings().value("ServerIsRunning").toBool(), c.running) << name;
    }
}

// A start that fails at login tells why in a box that holds nothing, with the window; nobody
// stopped the server, so the next login tries again, until the operator's own start or stop.
TEST_F(StartupTest, FailedRestoreShowsTheErrorAndTheWindow) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    set_autostart(true);
    install(taken.serverPort());
    QSettings().setValue("ServerIsRunning", true);
    QSettings().setValue("MinimizedToTray", true);
    {
        ModalScript nothing;  // a box that waits for an answer fails the test
        make_window();
    }
    EXPECT_FALSE(window_->is_running());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isMinimized());
    QList<QMessageBox*> const notices = window_->startup_notices();
    ASSERT_EQ(notices.size(), 1);
    QPointer<QMessageBox> box = notices[0];
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->text().toStdString(), "Не удалось запустить сервер");
    EXPECT_TRUE(box->informativeText().contains(QString::number(taken.serverPort())))
        << box->informativeText();
    EXPECT_TRUE(QTest::qWaitFor([&box] { return box && box->isVisible(); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(QSettings().value("ServerIsRunning").toBool());
    // The window came up to tell the failure, not at the operator's wish: the next login that
    // serves goes into the tray again.
    EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool());
    window_.reset();
    EXPECT_TRUE(QSettings().value("ServerIsRunning").toBool()) << "the next login tries again";
    EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool());

    // The operator's own start that fails, and a stop, are written as they are.
    {
        ModalScript nothing;
        make_window();
    }
    {
        ModalScript failure;
        failure.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Close); });
        window_->server_start();
    }
    EXPECT_FALSE(QSettings().value("ServerIsRunning").toBool());
    window_.reset();
    EXPECT_FALSE(QSettings().value("ServerIsRunning").toBool());
}

// An installed configuration that cannot be read is reported with its reason, and no empty
// server is started in its place.
TEST_F(StartupTest, UnreadableInstalledConfigurationIsReportedNotServed) {
    struct Case {
        char const* name;
        QByteArray text;
    } const cases[] = {
        {"truncated", "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"0\" />\n\t<Chan"},
        {"empty", ""},
        {"wrong root", "<?xml version=\"1.0\"?>\n<Config />\n"},
    };
    for (auto const& c : cases) {
        set_autostart(true);
        QFile::remove(Config::installed_config_path());
        ASSERT_TRUE(create_file_path(Config::installed_config_path().toStdString()));
        {
            QFile f(Config::installed_config_path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
        }
        QSettings().setValue("ServerIsRunning", true);
        QSettings().setValue("MinimizedToTray", true);
        {
            ModalScript nothing;  // a box that waits for an answer fails the test
            make_window();
        }
        QStringList boxes;
        for (QMessageBox* notice : window_->startup_notices()) {
            EXPECT_EQ(notice->windowModality(), Qt::NonModal) << c.name;
            boxes << notice->text();
        }
        ASSERT_EQ(boxes.size(), 1) << c.name;
        EXPECT_TRUE(boxes[0].startsWith("Не удалось прочитать файл конфигурации " +
                                        Config::installed_config_path() + ".\n"))
            << c.name << " " << boxes[0];
        // The file once, then the reason: its line and what is wrong there.
        EXPECT_EQ(boxes[0].count("Config.xml"), 1) << c.name << " " << boxes[0];
        EXPECT_TRUE(boxes[0].contains("\nСтрока ")) << c.name << " " << boxes[0];
        EXPECT_FALSE(window_->is_running()) << c.name;
        EXPECT_TRUE(window_->isVisible()) << c.name;
        EXPECT_TRUE(QSettings().value("MinimizedToTray").toBool()) << c.name;
        window_.reset();
        EXPECT_TRUE(QSettings().value("ServerIsRunning").toBool()) << c.name;
    }
}

// A restore at login (after a power cut, say) whose installed file warns serves before anyone
// answers anything: the port is open when the window is made, and the warnings are told in a box
// that holds nothing, shown with the window (at once, or when the window leaves the tray).
TEST_F(StartupTest, ARestoreWithWarningsServesWithoutWaitingForAnyone) {
    for (bool const in_tray : {false, true}) {
        SCOPED_TRACE(in_tray ? "in the tray" : "shown");
        set_autostart(true);
        uint16_t const port = free_port();
        QFile::remove(Config::installed_config_path());
        ASSERT_TRUE(create_file_path(Config::installed_config_path().toStdString()));
        {
            QFile f(Config::installed_config_path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"" +
                    QByteArray::number(port) +
                    "\" />\n"
                    "\t<Channel Name=\"Line\" Type=\"1\">\n"
                    "\t\t<Device Name=\"ZGK\" Type=\"0\" EthernetName=\"127.0.0.1\">\n"
                    "\t\t\t<Tag Name=\"X\" Folder=\"IN-01\" Type=\"1\" Variable=\"55\" "
                    "Number=\"1\" />\n"
                    "\t\t</Device>\n"
                    "\t\t<Device Name=\"Ghost\" Type=\"77\" />\n"
                    "\t</Channel>\n</Root>\n");
        }
        QSettings().setValue("ServerIsRunning", true);
        QSettings().setValue("MinimizedToTray", in_tray);
        {
            ModalScript nothing;  // a box that waits for an answer fails the test
            make_window();
        }
        ASSERT_TRUE(window_->is_running());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(client.waitForConnected(5000)) << client.errorString();
        client.abort();

        QPointer<QMessageBox> box = window_->startup_warnings();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(box->windowTitle(), "Предупреждение");
        EXPECT_TRUE(box->text().startsWith(
            "Файл конфигурации " + Config::installed_config_path() +
            " прочитан с предупреждениями:\n\nСтрока 8: контроллер «Ghost» пропущен"))
            << box->text();
        EXPECT_TRUE(box->text().contains("\n\nСтрока 6: тег «IN-01.X» контроллера «ZGK»"))
            << box->text();
        EXPECT_TRUE(window_->isWindowModified()) << "a save would lose the controller";
        // Without a tray (the offscreen desktop has none), the window waits for one shown.
        EXPECT_TRUE(window_->isVisible());
        EXPECT_FALSE(window_->isMinimized());
        EXPECT_TRUE(QTest::qWaitFor([&box] { return box && box->isVisible(); }, 5000))
            << "told with the window";
        // Answered, it is gone; the window shown again brings no box.
        press(box, QMessageBox::Ok);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull());
        EXPECT_EQ(window_->startup_warnings(), nullptr);
        window_->hide_window();
        window_->show_window();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window_->findChildren<QMessageBox*>().isEmpty());
        EXPECT_TRUE(window_->is_running());
        window_.reset();
    }
}

// Journals that cannot be written are told at a restore in a box that holds nothing: the window
// and the server wait for nobody, and a second start of the program made meanwhile (while the
// window is still being made) brings the window up once it exists, recorded as shown.
TEST_F(StartupTest, ARestoreWhoseJournalsCannotBeWrittenWaitsForNobody) {
    BlockedJournalFolder const journals(path("blocker"));
    auto& app = *static_cast<SingleApplication*>(QCoreApplication::instance());
    for (bool const in_tray : {false, true}) {
        SCOPED_TRACE(in_tray ? "in the tray" : "shown");
        set_autostart(true);
        uint16_t const port = free_port();
        {
            ostrel::OpcUAServer root;
            root.port_ = port;
            build_sample(root);
            first_device(root)->set_logging_enabled(true);
            QFile::remove(Config::installed_config_path());
            ASSERT_TRUE(create_file_path(Config::installed_config_path().toStdString()));
            ASSERT_TRUE(root.save_config_file(Config::installed_config_path().toStdString()));
        }
        QSettings().setValue("ServerIsRunning", true);
        QSettings().setValue("MinimizedToTray", in_tray);
        app.setActiveWindow(nullptr);  // as at the program's start: no window yet
        // The second start's request, sent before the window exists; it is read whenever this
        // program next looks at its events.
        QLocalSocket second;
        second.connectToServer(SingleApplication::socket_path(kInstanceKey));
        ASSERT_TRUE(second.waitForConnected(5000)) << second.errorString();
        second.write("activate");
        ASSERT_TRUE(second.waitForBytesWritten(5000));
        {
            ModalScript nothing;  // a box that waits for an answer fails the test
            make_window();
            app.setActiveWindow(window_.get());  // as main() does
        }
        ASSERT_TRUE(window_->is_running());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(client.waitForConnected(5000)) << client.errorString();
        client.abort();

        QList<QMessageBox*> const notices = window_->startup_notices();
        ASSERT_EQ(notices.size(), 1);
        QPointer<QMessageBox> box = notices[0];
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(box->windowTitle() + "|" + box->text(),
                  "Сервер|Не удаётся записывать отладочные журналы в папку " + journals.folder() +
                      ".\nПричина: Это не каталог");
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return window_->isVisible() && !window_->isMinimized(); }, 5000))
            << "the second start brings the window up";
        EXPECT_TRUE(QTest::qWaitFor([&box] { return box && box->isVisible(); }, 5000));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(QSettings().value("MinimizedToTray").toBool());
        app.setActiveWindow(nullptr);
        window_.reset();
    }
}

// A second start brings the window out of the tray or the taskbar, or forward, and records it as
// shown, as a click on the tray icon does: a crash afterwards does not bring it back hidden.
TEST_F(StartupTest, ASecondStartRecordsTheWindowAsShown) {
    auto& app = *static_cast<SingleApplication*>(QCoreApplication::instance());
    struct Case {
        char const* name;
        std::function<void(Config&)> put_away;
    } const cases[] = {
        {"hidden", [](Config& w) { w.hide_window(); }},
        {"minimised",
         [](Config& w) {
             w.showMinimized();
             QSettings().setValue("MinimizedToTray", true);
         }},
        // As a restore leaves it that had no tray, or failed, with the tray recorded.
        {"up by itself", [](Config&) { QSettings().setValue("MinimizedToTray", true); }},
    };
    for (auto const& c : cases) {
        make_window();
        c.put_away(*window_);
        ASSERT_TRUE(QSettings().value("MinimizedToTray").toBool()) << c.name;
        app.setActiveWindow(window_.get());
        app.activateWindow();  // what the second start's request does
        EXPECT_TRUE(window_->isVisible()) << c.name;
        EXPECT_FALSE(window_->isMinimized()) << c.name;
        EXPECT_FALSE(QSettings().value("MinimizedToTray").toBool()) << c.name;
        app.setActiveWindow(nullptr);
    }
}

TEST_F(StartupTest, TrayExitAsksTheSaveQuestion) {
    struct Case {
        QMessageBox::StandardButton answer;
        int loop_result;
    } const cases[] = {{QMessageBox::Cancel, 42}, {QMessageBox::No, 0}};
    for (auto const& c : cases) {
        make_window();
        window_->setWindowModified(true);
        QString question;
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* b) {
            question = b->text();
            press(b, c.answer);
        });
        EXPECT_EQ(run_loop([this] { window_->quit_application(); }), c.loop_result);
        EXPECT_EQ(question.toStdString(), "Сохранить конфигурацию ?");
    }
}

TEST_F(StartupTest, NoWayOutWhileTheServerRuns) {
    make_window();
    window_->server()->port_ = free_port();
    window_->server_start();
    ASSERT_TRUE(window_->is_running());
    ASSERT_EQ(window_->tray_icon(), nullptr) << "the offscreen desktop has no tray";
    for (auto leave : std::initializer_list<std::function<void()>>{
             [this] { window_->quit_application(); }, [this] { window_->close(); }}) {
        QString box;
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* b) {
            box = b->windowTitle() + "|" + b->text();
            press(b, QMessageBox::Ok);
        });
        EXPECT_EQ(run_loop(leave), 42);
        EXPECT_EQ(box.toStdString(),
                  "Закрыть|Для завершения приложения необходимо остановить сервер.");
        EXPECT_TRUE(window_->isVisible());
    }
}

// A message box closed while the window is hidden in the tray must not end the program.
TEST_F(StartupTest, MessageBoxClosedWhileHiddenKeepsTheProgram) {
    make_window();
    window_->hide_window();
    ModalScript script;
    script.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Ok); });
    EXPECT_EQ(run_loop([] { QMessageBox::information(nullptr, "x", "y"); }), 42);
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(StartupTest, ClosingWhileStoppedEndsTheProgram) {
    make_window();
    EXPECT_EQ(run_loop([this] { window_->close(); }), 0);
}

TEST(AutoStartManager, EntryInTheUsersAutostartFolder) {
    AutoStartManager manager;
    QString const folder = QDir::homePath() + "/.config/autostart";
    QDir(folder).removeRecursively();
    QString const entry = folder + "/OstrelOpcUAServer.desktop";
    EXPECT_FALSE(manager.isAutoStartEnabled());
    EXPECT_FALSE(manager.disableAutoStart());
    for (int twice = 0; twice < 2; ++twice)
        ASSERT_TRUE(manager.enableAutoStart());
    EXPECT_TRUE(manager.isAutoStartEnabled());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "[Desktop Entry]\nType=Application\nName=OstrelOpcUAServer\nExec=" +
                  QCoreApplication::applicationFilePath() +
                  "\nHidden=false\nNoDisplay=false\nX-GNOME-Autostart-enabled=true\n");
    // 0755: owner, group and others (the "user" bits repeat the owner's for our own file).
    EXPECT_EQ(QFileInfo(entry).permissions() & 0x7077, QFileDevice::Permissions(0x7055));
    EXPECT_TRUE(manager.disableAutoStart());
    EXPECT_FALSE(manager.isAutoStartEnabled());
}
