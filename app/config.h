#pragma once

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

#include "server_root.h"
#include "ui_config.h"

class AutoStartManager;
class BranchesModel;
class BranchesProxyModel;
class LeavesModel;
class LeavesProxyModel;
class QLabel;
class QLineEdit;
class QMenu;
class QSettings;
class QTimer;

// The configurator's main window: the configuration tree and the tag list of the selected
// controller or folder, every command in the menus, toolbar and context menus, the tray icon and
// the start-up state. It owns the server root of the configuration for its whole life.
class Config : public QMainWindow {
    Q_OBJECT

public:
    explicit Config(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Config() override;

    void update_ui();
    QString title() const;
    void clear();
    void save_file(QString name);
    bool try_save();
    bool is_running() const;

    // For the tests and the commands of other units.
    Ui_ConfigClass& ui() { return ui_; }
    ostrel::OpcUAServer* server() const { return server_.get(); }
    QString file_name() const { return file_name_; }
    QString file_folder() const { return file_folder_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    QLineEdit* address_edit() const { return address_edit_; }
    QLabel* tag_count() const { return tag_count_; }
    BranchesProxyModel* branches_proxy() const { return branches_proxy_; }
    LeavesProxyModel* leaves_proxy() const { return leaves_proxy_; }
    static QString installed_config_path();
    // The warnings of the installed file that a restore at login loaded: a box that holds
    // nothing, shown whenever the window is until it is answered; null when there is none.
    QMessageBox* startup_warnings() const { return startup_warnings_; }
    // Every box of the restore at login not answered yet (its warnings among them), in the order
    // they were raised.
    QList<QMessageBox*> startup_notices() const;

public slots:
    void tree_current_changed(QModelIndex const& curr, QModelIndex const& prev);
    void custom_context_menu_requested(QPoint const& point);
    void add_channel();
    void add_device();
    void add_tags();
    void edit_command();
    void delete_command();
    void new_file();
    void open_file();
    // Loads the installed configuration; false when it was not loaded (the error was shown).
    bool get_config();
    void set_config();
    void auto_config();
    void kcf_import();
    void help();
    void about();
    void run_monitor();
    void settings();
    void server_start();
    void tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    void show_window();
    void hide_window();
    void toggle_window_visibility();
    void quit_application();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The steps of the constructor, in their order.
    void setup_context_menus();
    void setup_trees();
    void restore_settings();
    void centre_on_screen();
    void setup_status_bar();
    void connect_commands();
    void setup_tray_icon();
    void watch_for_tray();
    void look_for_tray();
    // True when hiding the window leaves the program reachable by its tray icon.
    bool in_tray_possible() const;
    void update_tray_tool_tip();
    // Shows the window normally, above the others, recording nothing.
    void bring_up();
    void record_shown();
    void process_startup_settings();
    // Tells what `box` says (taking it): answered at once; during the restore at login kept,
    // holding nothing, to come with the window.
    void tell(QMessageBox* box);
    // The tray's word that the restore's warnings wait in the window, once the tray has placed
    // the icon.
    void tell_warnings_in_tray();
    void show_tray_message();
    // The two halves of the start/stop command.
    void start_serving();
    void stop_serving();
    // "Tags Count" of the tags listed, while a controller's tags are; nothing otherwise.
    void show_tag_count();
    // Replaces the configuration by the file at `path`, with the loader's warnings; false, with
    // everything kept as it was, when the file cannot be read or parsed.
    bool load_replacing(QString const& path, std::vector<std::string>& warnings);
    // Get without telling its warnings: the installed configuration replaces the tree.
    bool load_installed(std::vector<std::string>& warnings);
    // The box of the loader's warnings of `path` (null when there are none), what was left out
    // first; marks the configuration modified when something of the file was left out.
    QMessageBox* load_warnings_box(QString const& path, std::vector<std::string> const& warnings);
    // Tells the loader's warnings of `path` in one box.
    void tell_load_warnings(QString const& path, std::vector<std::string> const& warnings);
    // Takes the folder of `file` for the file dialogs and keeps it in the settings at once.
    void set_file_folder(QString const& file);
    // Saves the whole configuration on a worker thread, with progress when it takes a while.
    bool save_in_background(std::string const& path);
    // Saves the configuration to `path`, its folder made first. Empty when it was written,
    // otherwise why not, in the window's language.
    QString write_config(QString const& path);
    void select_first_node();
    // Where the file dialogs open: the folder last used, else the user's home.
    QString dialog_folder() const;
    // Hangs a new channel or controller, accepted by its dialog, below `parent` and selects it.
    void adopt_branch(ostrel::UNode& parent, ostrel::UNode* node);
    ostrel::UNode* current_node() const;
    QModelIndex current_leaf() const;
    void show_close_refusal();

    Ui_ConfigClass ui_;
    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QAction* tray_toggle_action_ = nullptr;
    QLineEdit* address_edit_ = nullptr;
    QLabel* tag_count_ = nullptr;
    QMenu* branches_menu_ = nullptr;
    QMenu* leaves_menu_ = nullptr;
    BranchesProxyModel* branches_proxy_ = nullptr;
    BranchesModel* branches_model_ = nullptr;
    LeavesProxyModel* leaves_proxy_ = nullptr;
    LeavesModel* leaves_model_ = nullptr;
    QString file_name_;
    QString file_folder_;
    QString filter_;
    std::unique_ptr<ostrel::OpcUAServer> server_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<AutoStartManager> autostart_;
    QPointer<QMessageBox> startup_warnings_;
    QList<QPointer<QMessageBox>> startup_notices_;
    // While the restore at login runs: what it has to tell waits for the window.
    bool restoring_ = false;
    // The restore's start failed: the server stays wanted at the next login until the operator
    // starts or stops it.
    bool retry_at_login_ = false;
    // Restored into the tray with none there: shown until the tray comes.
    bool waiting_for_tray_ = false;
    // Looks for a tray while the program has no icon.
    QTimer* tray_watch_ = nullptr;
    // Where the icon stood when it was made, before any tray had placed it.
    QRect tray_icon_made_at_;
    // Holds the tray's message until the icon has its place; how often it has looked.
    QTimer* tray_message_wait_ = nullptr;
    int tray_message_looks_ = 0;
};
