#include "singleapplication.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWidget>
#include <cstdlib>
#include <exception>
#include <utility>

namespace {

constexpr int kWaitMs = 500;
QByteArray const kActivate = QByteArrayLiteral("activate");

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, QString const& key)
    : QApplication(argc, argv) {
    QString const path = socket_path(key);
    if (isAnotherInstanceRunning(path)) {
        sendActivationCommand(path);
        std::exit(0);
    }
    setupLocalServer(path);
}

SingleApplication::~SingleApplication() {
    if (local_server_) {
        QString const path = local_server_->fullServerName();
        local_server_->close();
        QLocalServer::removeServer(path);
        QFile::remove(path);
    }
}

QString SingleApplication::socket_path(QString const& key) {
    // The runtime location is $XDG_RUNTIME_DIR, or a folder that the toolkit creates for this user
    // alone (mode 0700): no other user can reach the socket, and every user has a guard of his own.
    QString name = key;
    name.replace('/', '_').replace('\\', '_');
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/" + name + ".sock";
}

bool SingleApplication::isAnotherInstanceRunning(QString const& path) {
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    bool const connected = socket.waitForConnected(kWaitMs);
    if (connected) {
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(kWaitMs);
    }
    return connected;
}

void SingleApplication::sendActivationCommand(QString const& path) {
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kWaitMs))
        return;
    socket.write(kActivate);
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
}

void SingleApplication::setupLocalServer(QString const& path) {
    local_server_ = new QLocalServer(this);
    local_server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(local_server_, &QLocalServer::newConnection, this,
            &SingleApplication::handleNewConnection);
    if (local_server_->listen(path))
        return;
    // A socket file left behind by an instance that ended without clean-up: nobody answered on it
    // above, so it is stale.
    QLocalServer::removeServer(path);
    QFile::remove(path);
    if (local_server_->listen(path))
        return;
    qWarning() << "Failed after cleanup too, allowing multiple instances:"
               << local_server_->errorString();
    delete local_server_;
    local_server_ = nullptr;
}

void SingleApplication::setActiveWindow(QWidget* window) {
    active_window_ = window;
    bool const pending = std::exchange(activation_pending_, false);
    if (pending)
        activateWindow();
}

void SingleApplication::activateWindow() {
    QWidget* window = active_window_.data();
    if (!window) {
        activation_pending_ = true;
        return;
    }
    if (window->isMinimized())
        window->showNormal();
    if (!window->isVisible()) {
        window->show();
        window->showNormal();
    }
    window->raise();
    window->activateWindow();
    emit windowActivated(window);
}

void SingleApplication::handleNewConnection() {
    QLocalSocket* connection = local_server_->nextPendingConnection();
    if (!connection)
        return;
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        QByteArray const data = connection->readAll();
        if (data.isEmpty())
            return;
        if (data == kActivate)
            activateWindow();
        else
            emit receivedArguments(data);
        emit newInstanceStarted();
    });
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
}

bool SingleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (std::exception const& e) {
        QMessageBox::critical(activeWindow(), tr("An error occurred"),
                              QString::fromLocal8Bit(e.what()), QMessageBox::Ok);
    } catch (...) {
        QMessageBox::critical(activeWindow(), tr("An unexpected error occurred"),
                              tr("Uknown exception."), QMessageBox::Ok);
    }
    return false;
}
