#pragma once

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QString>

class QLocalServer;
class QWidget;

// The application object of the process. It keeps a second start of the program from running
// beside the first (the second start asks the first to bring its window forward and ends), and it
// turns an exception that escapes any event handler or slot into a message box.
class SingleApplication : public QApplication {
    Q_OBJECT

public:
    // Runs the guard; when another instance answers, the process ends here with status 0.
    SingleApplication(int& argc, char** argv, QString const& key);
    ~SingleApplication() override;

    // Where the guard's socket of `key` lives: the user's own runtime folder (owner-only access),
    // then the key with "/" and "\" replaced by "_", then ".sock".
    static QString socket_path(QString const& key);

    bool isAnotherInstanceRunning(QString const& path);
    void sendActivationCommand(QString const& path);
    void setupLocalServer(QString const& path);
    // Registers the window that activations bring forward. An activation that came while no
    // window was registered (a second start while the first is still making its window) is
    // carried out on the window registered next.
    void setActiveWindow(QWidget* window);
    void activateWindow();

    bool notify(QObject* receiver, QEvent* event) override;

    QLocalServer* local_server() const { return local_server_; }

signals:
    void newInstanceStarted();
    // An activation has brought `window` forward.
    void windowActivated(QWidget* window);
    void receivedArguments(QByteArray data);

public slots:
    void handleNewConnection();

private:
    QLocalServer* local_server_ = nullptr;
    QPointer<QWidget> active_window_;
    bool activation_pending_ = false;
};
