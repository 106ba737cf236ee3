// Starting the server from the window: a start that fails or is cancelled leaves nothing running,
// says so in the critical box, and a later start still works.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <functional>
#include <memory>

#include "config_fixture.h"
#include "edit_helpers.h"
#include "server_root.h"

namespace {

bool any_channel_polls(ostrel::OpcUAServer& root) {
    for (size_t c = 0; c < root.children_count(); ++c)
        if (auto* channel = dynamic_cast<ostrel::Channel*>(root.child(c)); channel->is_polling())
            return true;
    return false;
}

// Presses Cancel of the address-space build's progress dialog once the build has reported its
// first step, and notes whether the start command could be triggered meanwhile.
class CancelTheBuild : public QObject {
public:
    explicit CancelTheBuild(Config& window) : window_(window) { qApp->installEventFilter(this); }
    ~CancelTheBuild() override { qApp->removeEventFilter(this); }

    bool pressed() const { return pressed_; }
    bool start_enabled_during_build() const { return start_enabled_during_build_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dlg = qobject_cast<QProgressDialog*>(watched);
        if (!dlg || event->type() != QEvent::Show || connected_)
            return false;
        auto* bar = dlg->findChild<QProgressBar*>();
        auto* cancel = dlg->findChild<QPushButton*>();
        if (!bar || !cancel)
            return false;
        connected_ = true;
        // Queued: the click arrives with the first events the build lets the window process.
        QObject::connect(
            bar, &QProgressBar::valueChanged, this,
            [this, cancel] {
                if (pressed_)
                    return;
                start_enabled_during_build_ = window_.ui().ac_start_server->isEnabled();
                window_.ui().ac_start_server->trigger();  // a second trigger must do nothing
                cancel->click();
                pressed_ = true;
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    Config& window_;
    bool connected_ = false;
    bool pressed_ = false;
    bool start_enabled_during_build_ = true;
};

}  // namespace

TEST_F(ConfigTest, AFailedOrCancelledStartLeavesNothingRunning) {
    struct Case {
        char const* name;
        bool take_port;
    } const cases[] = {{"port taken", true}, {"cancel", false}};
    for (auto const& c : cases) {
        make_window();
        build_in_window();
        QTcpServer taken;
        if (c.take_port) {
            ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
            window_->server()->port_ = taken.serverPort();
        } else {
            window_->server()->port_ = free_port();
        }
        std::unique_ptr<CancelTheBuild> canceller;
        if (!c.take_port)
            canceller = std::make_unique<CancelTheBuild>(*window_);

        QString box, detail;
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* b) {
            box = b->windowTitle() + "|" + b->text();
            detail = b->informativeText();
            EXPECT_EQ(b->detailedText(), "") << "the cause is in the box itself";
            press(b, QMessageBox::Close);
        });
        window_->server_start();
        if (canceller) {
            EXPECT_TRUE(canceller->pressed());
            EXPECT_FALSE(canceller->start_enabled_during_build());
        }
        EXPECT_EQ(box.toStdString(), "Ошибка|Не удалось запустить сервер") << c.name;
        // The text below the message names what the operator can act on.
        EXPECT_TRUE(detail.startsWith(
            c.take_port ? QString("Порт %1 занят другой программой").arg(window_->server()->port_)
                        : QString("Построение адресного пространства "
                                  "отменено")))
            << c.name << ": " << detail.toStdString();
        EXPECT_FALSE(window_->is_running()) << c.name;
        EXPECT_FALSE(any_channel_polls(*window_->server())) << c.name;
        QAction* start = window_->ui().ac_start_server;
        EXPECT_TRUE(start->isEnabled());
        EXPECT_EQ(start->text().toStdString(), "Запустить сервер") << c.name;
        EXPECT_FALSE(QSettings().value("ServerIsRunning", true).toBool()) << c.name;
        EXPECT_TRUE(window_->ui().ac_add_channel->isEnabled()) << "editing stays open";
        EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty()) << c.name;

        // The next attempt starts from the stopped state.
        taken.close();
        window_->server()->port_ = free_port();
        window_->server_start();
        ASSERT_TRUE(window_->is_running()) << c.name;
        EXPECT_TRUE(any_channel_polls(*window_->server()));
        EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер успешно запущен");
        EXPECT_FALSE(window_->ui().ac_add_channel->isEnabled()) << "editing is locked";

        ModalScript stop;
        stop.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Yes); });
        window_->server_start();
        EXPECT_FALSE(window_->is_running());
        EXPECT_FALSE(any_channel_polls(*window_->server()));
        EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер остановлен");
    }
}

// The cause of a failed start is told in the operator's language.
TEST_F(ConfigTest, AFailedStartTellsItsCauseInRussian) {
    auto* channel = new ostrel::Channel(ostrel::Channel::Serial, "/nonexistent/ttyQ");
    channel->set_name("Serial");
    window_->server()->add_child(channel);
    window_->server()->port_ = free_port();
    QString detail;
    ModalScript script;
    script.then<QMessageBox>([&](QMessageBox* b) {
        detail = b->informativeText();
        press(b, QMessageBox::Close);
    });
    window_->server_start();
    EXPECT_TRUE(script.done());
    EXPECT_FALSE(window_->is_running());
    EXPECT_TRUE(
        detail.startsWith("Причина: канал «Serial»: последовательный порт "
                          "/nonexistent/ttyQ: "))
        << detail.toStdString();
    EXPECT_TRUE(detail.contains("Нет такого файла или каталога")) << detail.toStdString();
}

// A journal folder that takes no files is told once, at the start; the server runs on.
TEST_F(ConfigTest, AJournalFolderThatCannotBeWrittenIsToldAtTheStart) {
    BlockedJournalFolder const journals(path("blocker"));
    build_in_window();
    first_device(*window_->server())->set_logging_enabled(true);
    QStringList boxes;
    {
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* b) {
            boxes << b->windowTitle() + "|" + b->text();
            press(b, QMessageBox::Ok);
        });
        start_server_from_window(*window_);
        EXPECT_TRUE(script.done());
    }
    EXPECT_TRUE(window_->is_running());
    EXPECT_EQ(boxes, QStringList({"Сервер|Не удаётся записывать отладочные журналы в папку " +
                                  journals.folder() + ".\nПричина: Это не каталог"}));
    ModalScript stop;
    stop.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Yes); });
    window_->server_start();
    EXPECT_FALSE(window_->is_running());
}
