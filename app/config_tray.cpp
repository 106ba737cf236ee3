// The tray icon, showing and hiding the window, closing, and the start-up settings.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include "autostartmanager.h"
#include "config.h"

void Config::setup_tray_icon() {
    tray_icon_ = nullptr;
    tray_menu_ = nullptr;
    tray_toggle_action_ = nullptr;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_icon_ = new QSystemTrayIcon(windowIcon(), this);
    tray_menu_ = new QMenu(this);
    tray_toggle_action_ = new QAction(QString::fromUtf8("Скрыть"), this);
    auto* exit_action = new QAction(QString::fromUtf8("Выход"), this);
    connect(exit_action, &QAction::triggered, this, &Config::quit_application);
    connect(tray_toggle_action_, &QAction::triggered, this, [this] { toggle_window_visibility(); });
    tray_menu_->addAction(exit_action);
    tray_icon_->setContextMenu(tray_menu_);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, &Config::tray_icon_activated);
    tray_icon_->setVisible(true);
    update_tray_tool_tip();
}

// The file (with the modified mark) and whether the server runs; kept up by changeEvent and the
// server command.
void Config::update_tray_tool_tip() {
    if (!tray_icon_)
        return;
    QString const file = file_name_.isEmpty() ? tr("New project") : file_name_;
    tray_icon_->setToolTip(file + (isWindowModified() ? "*" : "") + "\n" +
                           (is_running() ? tr("Server is running") : tr("Server is stopped")));
}

void Config::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ModifiedChange)
        update_tray_tool_tip();
}

void Config::show_window() {
    show();
    showNormal();
    raise();
    activateWindow();
    if (tray_toggle_action_)
        tray_toggle_action_->setText(QString::fromUtf8("Скрыть"));
    settings_->setValue("MinimizedToTray", !isVisible());
}

void Config::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Warnings of a restore that are not answered yet come with the window, however it is shown
    // (at the start, from the tray, by a second start of the program), and above it.
    if (startup_warnings_)
        QTimer::singleShot(0, startup_warnings_, [box = startup_warnings_] {
            box->show();
            box->raise();
        });
}

void Config::hide_window() {
    hide();
    if (tray_toggle_action_)
        tray_toggle_action_->setText(QString::fromUtf8("Показать"));
    settings_->setValue("MinimizedToTray", !isVisible());
}

void Config::toggle_window_visibility() {
    if (!is_running())
        return;
    if (isVisible())
        hide_window();
    else
        show_window();
}

void Config::tray_icon_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger)
        toggle_window_visibility();
}

void Config::show_close_refusal() {
    QMessageBox::information(this, tr("Close"), tr("Stop server before closing application."),
                             QMessageBox::Ok);
}

void Config::quit_application() {
    if (is_running()) {
        show_close_refusal();
        show_window();
        return;
    }
    // Unsaved changes are offered for saving on this way out too.
    if (!try_save())
        return;
    if (tray_icon_)
        tray_icon_->hide();
    QCoreApplication::quit();
}

void Config::closeEvent(QCloseEvent* event) {
    if (is_running()) {
        if (tray_icon_ && tray_icon_->isVisible())
            hide_window();
        else
            show_close_refusal();
        event->ignore();
        return;
    }
    if (!try_save()) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

void Config::process_startup_settings() {
    if (!autostart_)
        autostart_ = std::make_unique<AutoStartManager>(this);
    if (autostart_->isAutoStartEnabled() && settings_->value("ServerIsRunning", false).toBool()) {
        // An unattended restart (after a power cut, say): the server starts before anything
        // waits for an operator, and the warnings of the installed file are told in a box that
        // holds nothing. A configuration that cannot be read was reported; an empty server is no
        // restore.
        std::vector<std::string> warnings;
        if (load_installed(warnings)) {
            server_start();
            startup_warnings_ = load_warnings_box(installed_config_path(), warnings);
        }
        if (startup_warnings_) {
            startup_warnings_->setWindowModality(Qt::NonModal);
            connect(startup_warnings_, &QDialog::finished, startup_warnings_,
                    &QObject::deleteLater);
        }
        if (settings_->value("MinimizedToTray", false).toBool() && is_running()) {
            hide_window();
            if (startup_warnings_ && tray_icon_)
                tray_icon_->showMessage(
                    tr("Warning"),
                    tr("The configuration file %1 was read with warnings; they are shown with the "
                       "window.")
                        .arg(installed_config_path()),
                    QSystemTrayIcon::Warning);
            return;
        }
    }
    show_window();
}
