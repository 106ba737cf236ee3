// Starting and stopping the program's OPC UA server.

#include <unistd.h>

#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "config.h"
#include "failure_text.h"
#include "model/device.h"
#include "progressindicatordlg.h"
#include "runtime/log.h"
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
    return Config::tr("Cause: %1").arg(operator_reason(root.last_error()));
}

// Why the journals of a started server cannot be written into their folder, or an empty text
// (journals off, no controller journals, or a folder that takes files).
QString journal_folder_failure(ostrel::OpcUAServer const& root) {
    if (!Log::enabled_)
        return {};
    bool journals = false;
    for (size_t c = 0; c < root.children_count(); ++c)
        if (ostrel::UNode const* channel = root.child(c))
            for (size_t d = 0; d < channel->children_count(); ++d)
                if (auto const* device = dynamic_cast<ostrel::Device const*>(channel->child(d)))
                    journals = journals || device->logging_enabled();
    if (!journals)
        return {};
    std::filesystem::path const folder = Log::journal_directory();
    int code = 0;
    std::error_code ec;
    // The journal service makes a missing folder; one that is still missing could not be made.
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        code = ec ? ec.value() : (std::filesystem::is_directory(folder, ec) ? 0 : ENOTDIR);
    }
    if (code == 0 && ::access(folder.c_str(), W_OK | X_OK) != 0)
        code = errno;
    if (code == 0)
        return {};
    return Config::tr("The debug journals cannot be written to the folder %1.")
               .arg(QString::fromStdString(folder.u8string())) +
           "\n" + Config::tr("Cause: %1").arg(system_reason(code));
}

}  // namespace

void Config::server_start() {
    // The command runs nested event loops (the question, the progress dialog): a second trigger
    // must not arrive meanwhile. A disabled action still emits when triggered from code, so a
    // call while it is disabled is such a second trigger.
    if (!ui_.ac_start_server->isEnabled())
        return;
    ui_.ac_start_server->setEnabled(false);
    if (is_running())
        stop_serving();
    else
        start_serving();
    update_ui();
    ui_.ac_start_server->setEnabled(true);
    bool const running = is_running();
    ui_.ac_start_server->setIcon(
        QIcon(running ? ":/Config/Images/stop32.png" : ":/Config/Images/play32.png"));
    ui_.ac_start_server->setText(running ? tr("Stop server") : tr("Start server"));
    // What the next login restores: the operator's own start or stop says it. The restore at login
    // leaves it as it found it (true), also when its start failed: nobody stopped the server.
    if (!restoring_) {
        settings_->setValue("ServerIsRunning", running);
        retry_at_login_ = false;
    }
    update_tray_tool_tip();
}

void Config::stop_serving() {
    if (QMessageBox::question(this, tr("Server"), tr("Stop server?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        server_->stop();
    } catch (...) {
        // Judged by what still runs below.
    }
    // A stop that left the server or a channel running is no success: the operator is told, and
    // the command stays "Stop server" so that it can be tried again.
    if (anything_running(*server_))
        QMessageBox::critical(this, tr("An error occurred"), tr("Server failed to stop"),
                              QMessageBox::Close);
    else
        statusBar()->showMessage(tr("Server stoped"));
}

void Config::start_serving() {
    auto progress = std::make_unique<ProgressIndicatorDlg>(this);
    progress->setWindowTitle(tr("Address space building"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setModal(true);
    progress->setMinimumWidth(400);
    progress->show();
    bool const started = server_->start(progress.get()) && is_running();
    bool const cancelled = progress->wasCanceled();
    progress.reset();
    if (!started) {
        auto* box = new QMessageBox(QMessageBox::Critical, tr("An error occurred"),
                                    tr("Server failed to start"), QMessageBox::Close, this);
        // The cause below the message, in the box itself.
        box->setInformativeText(start_failure_detail(*server_, cancelled));
        tell(box);
        return;
    }
    statusBar()->showMessage(tr("Server started successfully"));
    // Once a start: the server runs on, the journals of that folder stay silent.
    QString const journals = journal_folder_failure(*server_);
    if (!journals.isEmpty())
        tell(new QMessageBox(QMessageBox::Warning, tr("Server"), journals, QMessageBox::Ok, this));
}
