// The tray icon, showing and hiding the window, closing, and the start-up settings.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <memory>

#include "autostartmanager.h"
#include "config.h"

namespace {

// How often, and how many times, a message for the tray looks for the icon's place.
constexpr int kTrayPlaceLookMs = 100;
constexpr int kTrayPlaceLooks = 50;

}  // namespace

void Config::setup_tray_icon() {
    if (tray_icon_ || !QSystemTrayIcon::isSystemTrayAvailable())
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
    // The message says the window waits in the tray: a click on it brings the window, as a
    // click on the icon does.
    connect(tray_icon_, &QSystemTrayIcon::messageClicked, this, &Config::show_window);
    tray_icon_->setVisible(true);
    tray_icon_made_at_ = tray_icon_->geometry();
    update_tray_tool_tip();
}

// A desktop brings its tray up after the programs it starts at login, or later still (or never):
// until there is one, the program looks for it every second, and makes its icon when it comes.
// The toolkit docks a made icon again by itself in a tray that comes back after a restart.
void Config::watch_for_tray() {
    tray_watch_ = new QTimer(this);
    tray_watch_->setInterval(1000);
    connect(tray_watch_, &QTimer::timeout, this, &Config::look_for_tray);
    if (!tray_icon_)
        tray_watch_->start();
}

void Config::look_for_tray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_watch_->stop();
    setup_tray_icon();
    // The window that waited for the tray goes into it, unless the operator took it up.
    if (waiting_for_tray_ && is_running()) {
        hide_window();
        tell_warnings_in_tray();
    }
    waiting_for_tray_ = false;
}

bool Config::in_tray_possible() const {
    return tray_icon_ && tray_icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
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

void Config::show_window() {
    bring_up();
    record_shown();
}

void Config::bring_up() {
    show();
    showNormal();
    raise();
    activateWindow();
    if (tray_toggle_action_)
        tray_toggle_action_->setText(QString::fromUtf8("Скрыть"));
}

void Config::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // What a restore has to tell comes with the window, however it is shown (at the start, from
    // the tray, by a second start of the program), and above it.
    for (QPointer<QMessageBox> const& notice : startup_notices_)
        if (notice)
            QTimer::singleShot(0, notice, [box = notice] {
                box->show();
                box->raise();
            });
}

void Config::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ModifiedChange)
        update_tray_tool_tip();
    // The program never minimises its window: whoever takes it out of the taskbar is the
    // operator.
    if (event->type() == QEvent::WindowStateChange &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) &&
        !isMinimized())
        record_shown();
}

// The operator's showing of the window (the tray icon or its message, a second start of the
// program, the taskbar) records it as out of the tray; only hide_window puts it there. A window
// that the program brings up by itself leaves the record as it was.
void Config::record_shown() {
    if (!isVisible() || isMinimized())
        return;
    waiting_for_tray_ = false;
    if (tray_toggle_action_)
        tray_toggle_action_->setText(QString::fromUtf8("Скрыть"));
    settings_->setValue("MinimizedToTray", false);
}

void Config::hide_window() {
    hide();
    // What the restore has to tell waits with the window.
    for (QPointer<QMessageBox> const& notice : startup_notices_)
        if (notice)
            notice->hide();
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
        if (in_tray_possible())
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

QList<QMessageBox*> Config::startup_notices() const {
    QList<QMessageBox*> out;
    for (QPointer<QMessageBox> const& notice : startup_notices_)
        if (notice)
            out << notice;
    return out;
}

void Config::tell(QMessageBox* box) {
    if (!restoring_) {
        std::unique_ptr<QMessageBox> const answered(box);
        answered->exec();
        return;
    }
    // Nobody may be at the screen: the box holds nothing, and goes when it is answered.
    box->setWindowModality(Qt::NonModal);
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    startup_notices_ << box;
}

void Config::tell_warnings_in_tray() {
    if (!startup_warnings_ || !tray_icon_)
        return;
    if (!tray_message_wait_) {
        tray_message_wait_ = new QTimer(this);
        tray_message_wait_->setInterval(kTrayPlaceLookMs);
        connect(tray_message_wait_, &QTimer::timeout, this, &Config::show_tray_message);
    }
    tray_message_looks_ = 0;
    tray_message_wait_->start();
}

// The tray draws the message beside the icon, where the icon is at that moment: a new icon
// stands at the screen's corner until the tray has docked it. The message waits for the icon's
// place (a tray that tells none draws its messages itself), a few seconds at most; it is not
// needed any more once the window is up.
void Config::show_tray_message() {
    QRect const place = tray_icon_ ? tray_icon_->geometry() : QRect();
    bool const placed = place.isEmpty() || place != tray_icon_made_at_;
    if (!placed && ++tray_message_looks_ < kTrayPlaceLooks)
        return;
    tray_message_wait_->stop();
    if (!tray_icon_ || isVisible() || !startup_warnings_)
        return;
    tray_icon_->showMessage(
        tr("Warning"),
        tr("The configuration file %1 was read with warnings; they are shown with the window.")
            .arg(installed_config_path()),
        QSystemTrayIcon::Warning);
}

void Config::process_startup_settings() {
    if (!autostart_)
        autostart_ = std::make_unique<AutoStartManager>(this);
    if (autostart_->isAutoStartEnabled() && settings_->value("ServerIsRunning", false).toBool()) {
        // An unattended restart (after a power cut, say): the server starts before anything
        // waits for an operator, and whatever the restore has to tell (a file that cannot be
        // read, its warnings, a failed start, journals that cannot be written) is told in boxes
        // that hold nothing, shown with the window. An empty server is no restore.
        restoring_ = true;
        std::vector<std::string> warnings;
        if (load_installed(warnings)) {
            startup_warnings_ = load_warnings_box(installed_config_path(), warnings);
            if (startup_warnings_)
                tell(startup_warnings_);
            server_start();
        }
        restoring_ = false;
        // Nobody stopped the server: the next login tries again.
        retry_at_login_ = !is_running();
        if (settings_->value("MinimizedToTray", false).toBool()) {
            if (is_running() && in_tray_possible()) {
                hide_window();
                tell_warnings_in_tray();
                return;
            }
            // The window comes up by itself, to tell a failure or for want of a tray (a desktop
            // without a panel has nowhere to show a minimised window): the tray stays the
            // operator's choice, and a tray that comes later takes the window of a serving
            // program.
            waiting_for_tray_ = is_running();
            bring_up();
            return;
        }
    }
    show_window();
}
