// Starting and stopping the program's OPC UA server.

#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <memory>

#include "config.h"
#include "progressindicatordlg.h"
#include "server_root.h"

namespace {

// True while anything of the runtime still runs: the OPC UA server or a channel's polling.
bool anything_running(ostrel::OpcUAServer const& root) {
    if (root.is_running())
        return true;
    for (size_t c = 0; c < root.children_count(); ++c)
        if (auto const* channel = dynamic_cast<ostrel::Channel const*>(root.child(c)))
            if (channel->is_polling())
                return true;
    return false;
}

// What an operator can act on when the server did not start, in the window's language.
QString start_failure_detail(ostrel::OpcUAServer const& root, bool cancelled) {
    if (cancelled)
        return Config::tr("The address space building was cancelled.");
    // The usual cause: another program (or another instance) listens on the server's port.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any, root.port_) &&
        probe.serverError() == QAbstractSocket::AddressInUseError)
        return Config::tr(
                   "Port %1 is in use by another program. Stop that program or choose "
                   "another port in the settings.")
            .arg(root.port_);
    return Config::tr("Cause: %1").arg(QString::fromStdString(root.last_error()));
}

}  // namespace

void Config::server_start() {
    // The command runs nested event loops (the question, the progress dialog): a second trigger
    // must not arrive meanwhile. A disabled action still emits when triggered from code, so a
    // call while it is disabled is such a second trigger.
    if (!ui_.ac_start_server->isEnabled())
        return;
    ui_.ac_start_server->setEnabled(false);
    if (is_running()) {
        if (QMessageBox::question(this, tr("Server"), tr("Stop server?"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            try {
                server_->stop();
            } catch (...) {
                // Judged by what still runs below.
            }
            // A stop that left the server or a channel running is no success: the operator is
            // told, and the command stays "Stop server" so that it can be tried again.
            if (anything_running(*server_))
                QMessageBox::critical(this, tr("An error occurred"), tr("Server failed to stop"),
                                      QMessageBox::Close);
            else
                statusBar()->showMessage(tr("Server stoped"));
        }
    } else {
        auto progress = std::make_unique<ProgressIndicatorDlg>(this);
        progress->setWindowTitle(tr("Address space building"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setModal(true);
        progress->setMinimumWidth(400);
        progress->show();
        bool const started = server_->start(progress.get()) && is_running();
        bool const cancelled = progress->wasCanceled();
        progress.reset();
        if (started) {
            statusBar()->showMessage(tr("Server started successfully"));
        } else {
            QMessageBox box(QMessageBox::Critical, tr("An error occurred"),
                            tr("Server failed to start"), QMessageBox::Close, this);
            // The cause in the detail; the message itself stays as is.
            box.setDetailedText(start_failure_detail(*server_, cancelled));
            box.exec();
        }
    }
    update_ui();
    ui_.ac_start_server->setEnabled(true);
    bool const running = is_running();
    ui_.ac_start_server->setIcon(
        QIcon(running ? ":/Config/Images/stop32.png" : ":/Config/Images/play32.png"));
    ui_.ac_start_server->setText(running ? tr("Stop server") : tr("Start server"));
    settings_->setValue("ServerIsRunning", running);
}
