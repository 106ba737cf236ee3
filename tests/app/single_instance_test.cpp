#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app_test_env.h"
#include "event_loop_wait.h"
#include "modal_script.h"
#include "singleapplication.h"

namespace {

SingleApplication& app() {
    return *static_cast<SingleApplication*>(QCoreApplication::instance());
}

QString runtime_dir() {
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// Runs the program and waits (serving this instance's event loop meanwhile) until it ends.
struct ProgramRun {
    explicit ProgramRun(QProcessEnvironment const& env = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(env);
        process.setProgram(OSTREL_APP_PROGRAM);
        process.start();
    }
    ~ProgramRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool finished(int timeout_ms = 10000) {
        return wait_until([this] { return process.state() == QProcess::NotRunning; }, timeout_ms);
    }
    QProcess process;
};

}  // namespace

TEST(SingleInstance, SocketPathIsPerUserAndKeepsKey) {
    struct Case {
        QString key;
        QString file;
    } const cases[] = {
        {kInstanceKey, QString(kInstanceKey) + ".sock"},
        {"a/b\\c", "a_b_c.sock"},
        {"//", "__.sock"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(SingleApplication::socket_path(c.key), runtime_dir() + "/" + c.file) << c.key;
}

TEST(SingleInstance, GuardSocketIsOwnerOnly) {
    ASSERT_NE(app().local_server(), nullptr);
    QString const path = app().local_server()->fullServerName();
    EXPECT_EQ(path, SingleApplication::socket_path(kInstanceKey));
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(SingleInstance, SecondStartExitsAndBringsFirstWindowForward) {
    enum class Start { Hidden, Minimized, Shown };
    for (Start start : {Start::Hidden, Start::Minimized, Start::Shown}) {
        QWidget window;
        window.resize(200, 100);
        if (start == Start::Minimized)
            window.showMinimized();
        else if (start == Start::Shown)
            window.show();
        app().setActiveWindow(&window);
        QSignalSpy started(&app(), &SingleApplication::newInstanceStarted);

        ProgramRun second;
        ASSERT_TRUE(second.finished()) << "the second instance did not end";
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0);
        ASSERT_TRUE(wait_until([&] { return started.count() > 0; }));
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isMinimized());
        app().setActiveWindow(nullptr);
    }
}

TEST(SingleInstance, EveryNonEmptyReadAnnouncesANewInstance) {
    struct Case {
        QByteArray sent;
        QList<QByteArray> arguments;
    } const cases[] = {
        {"activate", {}},
        {"hello", {"hello"}},
    };
    for (auto const& c : cases) {
        QSignalSpy started(&app(), &SingleApplication::newInstanceStarted);
        QSignalSpy arguments(&app(), &SingleApplication::receivedArguments);
        QLocalSocket client;
        client.connectToServer(SingleApplication::socket_path(kInstanceKey));
        ASSERT_TRUE(wait_until([&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(c.sent);
        ASSERT_TRUE(wait_until([&] { return started.count() == 1; })) << c.sent.constData();
        ASSERT_EQ(arguments.count(), c.arguments.size());
        for (int i = 0; i < arguments.count(); ++i)
            EXPECT_EQ(arguments.at(i).at(0).toByteArray(), c.arguments.at(i));
    }
}

// A killed instance leaves its socket file behind; the next start replaces it and guards again.
TEST(SingleInstance, StaleSocketIsReplaced) {
    // Below the run's own folder: a socket's path has little room. Made anew on each run, so
    // that the test repeats.
    std::string const run_dir = test_root() + "/run-stale";
    std::filesystem::remove_all(run_dir);
    ASSERT_EQ(::mkdir(run_dir.c_str(), 0700), 0);
    QString const dir = QString::fromStdString(run_dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir);
    QString const socket = dir + "/" + QString(kInstanceKey) + ".sock";

    auto first = std::make_unique<ProgramRun>(env);
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(socket); }));
    first->process.kill();
    ASSERT_TRUE(first->finished());
    first.reset();
    ASSERT_TRUE(QFileInfo::exists(socket));

    ProgramRun restarted(env);
    auto answers = [&] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(100);
    };
    ASSERT_TRUE(wait_until(answers)) << "the restarted instance does not listen";
    EXPECT_EQ(restarted.process.state(), QProcess::Running);

    ProgramRun third(env);
    ASSERT_TRUE(third.finished());
    EXPECT_EQ(third.process.exitCode(), 0);
    EXPECT_EQ(restarted.process.state(), QProcess::Running);
}

// An exception that escapes a slot ends in a message box, and the program carries on.
TEST(SingleApplicationNotify, EscapingExceptionsShowABoxAndTheProgramGoesOn) {
    struct Case {
        char const* name;
        std::function<void()> slot;
        char const* title;
        char const* text;
    } const cases[] = {
        {"standard", [] { throw std::runtime_error("x"); }, "Ошибка", "x"},
        {"other", [] { throw 7; }, "Непредвиденная ошибка", "Неизвестная ошибка."},
    };
    QWidget window;
    window.show();
    for (auto const& c : cases) {
        QString title, text;
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            press(box, QMessageBox::Ok);
        });
        QMetaObject::invokeMethod(&window, c.slot, Qt::QueuedConnection);
        bool after = false;
        QMetaObject::invokeMethod(
            &window, [&] { after = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(wait_until([&] { return after && script.done(); })) << c.name;
        EXPECT_EQ(title.toStdString(), c.title) << c.name;
        EXPECT_EQ(text.toStdString(), c.text) << c.name;
        EXPECT_TRUE(window.isVisible());
    }
}
