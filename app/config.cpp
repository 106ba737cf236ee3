#include "config.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>
#include <algorithm>

#include "aboutdlg.h"
#include "autostartmanager.h"
#include "branchesmodel.h"
#include "branchesproxymodel.h"
#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel7_3.h"
#include "itemtooltipdelegate.h"
#include "leavesmodel.h"
#include "leavesproxymodel.h"
#include "model/device.h"
#include "model/paths.h"
#include "model/tags_folder.h"
#include "server_root.h"
#include "singleapplication.h"

namespace {

constexpr char kGroup[] = "MainWindow";

}  // namespace

Config::Config(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), filter_(tr("Configuration files (*.xml)")) {
    ui_.setupUi(this);
    ui_.mainToolBar->setIconSize(QSize(32, 32));
    // The program ends only when the operator closes the window or exits from the tray: a message
    // box closed while the window is hidden in the tray must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    server_ = std::make_unique<ostrel::OpcUAServer>();
    setup_context_menus();
    setup_trees();
    setWindowTitle(title());
    restore_settings();
    centre_on_screen();
    setup_status_bar();
    update_ui();
    connect_commands();
    setup_tray_icon();
    watch_for_tray();
    process_startup_settings();
}

// The menus of the two trees.
void Config::setup_context_menus() {
    branches_menu_ = new QMenu(ui_.tree_branches);
    branches_menu_->addActions(
        {ui_.ac_add_channel, ui_.ac_add_device, ui_.ac_add_tags, ui_.ac_kcf_import});
    branches_menu_->addSeparator();
    branches_menu_->addActions({ui_.ac_edit, ui_.ac_delete});
    leaves_menu_ = new QMenu(ui_.tree_leaves);
    leaves_menu_->addAction(ui_.ac_add_tags);
    leaves_menu_->addSeparator();
    leaves_menu_->addActions({ui_.ac_edit, ui_.ac_delete});
}

// The tree of channels and controllers, and the list of tags, over their models.
void Config::setup_trees() {
    branches_model_ = new BranchesModel(this, server_.get());
    branches_proxy_ = new BranchesProxyModel(this);
    branches_proxy_->setSourceModel(branches_model_);
    ui_.tree_branches->setModel(branches_proxy_);
    ui_.tree_branches->setContextMenuPolicy(Qt::CustomContextMenu);
    ui_.tree_branches->setItemDelegate(new ItemToolTipDelegate(ui_.tree_branches));

    leaves_model_ = new LeavesModel(this);
    leaves_proxy_ = new LeavesProxyModel(this, ostrel::Tag::Active);
    leaves_proxy_->setSourceModel(leaves_model_);
    QTreeView* leaves = ui_.tree_leaves;
    leaves->setModel(leaves_proxy_);
    leaves->setSelectionMode(QAbstractItemView::ExtendedSelection);
    leaves->setSelectionBehavior(QAbstractItemView::SelectRows);
    leaves->setContextMenuPolicy(Qt::CustomContextMenu);
    leaves->setItemDelegate(new ItemToolTipDelegate(leaves));
    leaves->setUniformRowHeights(true);
    leaves->setAlternatingRowColors(true);
    leaves->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// The window's layout and the file folder as the operator left them.
void Config::restore_settings() {
    settings_ = std::make_unique<QSettings>();
    settings_->beginGroup(kGroup);
    restoreGeometry(settings_->value("Geometry").toByteArray());
    restoreState(settings_->value("State").toByteArray(), 0);
    ui_.splitter->restoreGeometry(settings_->value("SplitterGeometry").toByteArray());
    ui_.splitter->restoreState(settings_->value("SplitterState").toByteArray());
    QHeaderView* header = ui_.tree_leaves->header();
    header->restoreGeometry(settings_->value("LeavesHeaderGeometry").toByteArray());
    header->restoreState(settings_->value("LeavesHeaderState").toByteArray());
    // Every column title shows whole ("Права доступа" is wider than a column's default).
    for (int section = 0; section < header->count(); ++section)
        header->resizeSection(
            section, std::max(header->sectionSize(section), header->sectionSizeHint(section)));
    file_folder_ = settings_->value("FileFolder").toString();
    settings_->endGroup();
}

void Config::centre_on_screen() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect const area = screen->geometry();
        QPoint const screen_centre(area.x() + (area.width() - 1) / 2,
                                   area.y() + (area.height() - 1) / 2);
        QRect const frame = frameGeometry();
        QPoint const window_centre((frame.width() - 1) / 2, (frame.height() - 1) / 2);
        move(screen_centre - window_centre);
    }
}

// The tag count and the endpoint address, kept in the status bar whatever message it shows.
void Config::setup_status_bar() {
    statusBar()->addPermanentWidget(new QLabel(tr("Connection Address (UA TCP): "), this));
    address_edit_ = new QLineEdit(this);
    address_edit_->setReadOnly(true);
    address_edit_->setText(QString::fromStdString(tcp_hostname_url(server_->port_)));
    statusBar()->addPermanentWidget(address_edit_);
    // Left of the address; a status tip or a command's message takes the rest of the bar.
    tag_count_ = new QLabel(this);
    // A gap of its own, so that the count does not read as the start of the address's label.
    tag_count_->setContentsMargins(0, 0, 2 * tag_count_->fontMetrics().horizontalAdvance('M'), 0);
    tag_count_->setVisible(false);
    statusBar()->insertPermanentWidget(0, tag_count_);
}

// The trees' signals and the commands of the menus and the tool bar.
void Config::connect_commands() {
    connect(ui_.tree_branches->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &Config::tree_current_changed);
    connect(ui_.tree_branches, &QTreeView::doubleClicked, this, &Config::edit_command);
    connect(ui_.tree_branches, &QWidget::customContextMenuRequested, this,
            &Config::custom_context_menu_requested);
    // The tag count follows the list, whatever changes it.
    connect(leaves_proxy_, &QAbstractItemModel::rowsInserted, this, &Config::show_tag_count);
    connect(leaves_proxy_, &QAbstractItemModel::rowsRemoved, this, &Config::show_tag_count);
    connect(leaves_proxy_, &QAbstractItemModel::modelReset, this, &Config::show_tag_count);
    connect(leaves_proxy_, &QAbstractItemModel::layoutChanged, this, &Config::show_tag_count);
    connect(ui_.tree_leaves, &QTreeView::doubleClicked, this, &Config::edit_command);
    connect(ui_.tree_leaves, &QWidget::customContextMenuRequested, this,
            &Config::custom_context_menu_requested);
    connect(ui_.ac_new_file, &QAction::triggered, this, &Config::new_file);
    connect(ui_.ac_open_file, &QAction::triggered, this, &Config::open_file);
    connect(ui_.ac_save_file, &QAction::triggered, this, [this] { save_file(file_name_); });
    connect(ui_.ac_save_file_as, &QAction::triggered, this, [this] { save_file(QString()); });
    connect(ui_.ac_exit, &QAction::triggered, this, &QWidget::close);
    connect(ui_.ac_add_channel, &QAction::triggered, this, &Config::add_channel);
    connect(ui_.ac_add_device, &QAction::triggered, this, &Config::add_device);
    connect(ui_.ac_add_tags, &QAction::triggered, this, &Config::add_tags);
    connect(ui_.ac_edit, &QAction::triggered, this, &Config::edit_command);
    connect(ui_.ac_delete, &QAction::triggered, this, &Config::delete_command);
    connect(ui_.ac_get_config, &QAction::triggered, this, &Config::get_config);
    connect(ui_.ac_set_config, &QAction::triggered, this, &Config::set_config);
    connect(ui_.ac_auto_config, &QAction::triggered, this, &Config::auto_config);
    connect(ui_.ac_kcf_import, &QAction::triggered, this, &Config::kcf_import);
    connect(ui_.ac_help, &QAction::triggered, this, &Config::help);
    connect(ui_.ac_about, &QAction::triggered, this, &Config::about);
    connect(ui_.ac_run_monitor, &QAction::triggered, this, &Config::run_monitor);
    connect(ui_.ac_settings, &QAction::triggered, this, &Config::settings);
    connect(ui_.ac_start_server, &QAction::triggered, this, &Config::server_start);
    // A second start of the program brings the window forward at the operator's wish.
    if (auto* app = qobject_cast<SingleApplication*>(QCoreApplication::instance()))
        connect(app, &SingleApplication::windowActivated, this, [this](QWidget* window) {
            if (window == this)
                record_shown();
        });
}

Config::~Config() {
    settings_->beginGroup(kGroup);
    settings_->setValue("Geometry", saveGeometry());
    settings_->setValue("State", saveState(0));
    settings_->setValue("SplitterGeometry", ui_.splitter->saveGeometry());
    settings_->setValue("SplitterState", ui_.splitter->saveState());
    settings_->setValue("LeavesHeaderGeometry", ui_.tree_leaves->header()->saveGeometry());
    settings_->setValue("LeavesHeaderState", ui_.tree_leaves->header()->saveState());
    settings_->setValue("FileFolder", file_folder_);
    settings_->endGroup();
    settings_->setValue("ServerIsRunning", is_running() || retry_at_login_);

    autostart_.reset();
    settings_.reset();
    // The views must not read the tree while the server root takes it down.
    leaves_model_->reset(nullptr);
    server_.reset();
}

void Config::set_file_folder(QString const& file) {
    file_folder_ = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    // Kept at once: a program that serves is seldom ended normally, and may well be killed.
    settings_->beginGroup(kGroup);
    settings_->setValue("FileFolder", file_folder_);
    settings_->endGroup();
    settings_->sync();
}

bool Config::is_running() const {
    return server_->is_running();
}

QString Config::installed_config_path() {
    return QString::fromStdString(local_appdata_path().string()) + "/" + "Config.xml";
}

QString Config::title() const {
    return tr("%1[*] - OPC-server configuration")
        .arg(file_name_.isEmpty() ? tr("New project") : file_name_);
}

void Config::clear() {
    server_->clear_children();
    branches_model_->reset();
    leaves_model_->reset(nullptr);
}

ostrel::UNode* Config::current_node() const {
    return BranchesModel::node(branches_proxy_->mapToSource(ui_.tree_branches->currentIndex()));
}

QModelIndex Config::current_leaf() const {
    return leaves_proxy_->mapToSource(ui_.tree_leaves->currentIndex());
}

void Config::update_ui() {
    bool const running = is_running();
    bool const idle = !running;
    ostrel::UNode* node = current_node();
    bool const has_tag = LeavesModel::tag(current_leaf()) != nullptr;
    auto* device = dynamic_cast<ostrel::Device*>(node);
    bool const device_or_folder = device || dynamic_cast<ostrel::TagsFolder*>(node);

    for (QAction* a : {ui_.ac_new_file, ui_.ac_open_file, ui_.ac_save_file, ui_.ac_add_channel,
                       ui_.ac_get_config, ui_.ac_set_config, ui_.ac_auto_config, ui_.ac_settings})
        a->setEnabled(idle);
    ui_.ac_add_device->setEnabled(idle && node);
    ui_.ac_add_tags->setEnabled(idle && device_or_folder);
    ui_.ac_edit->setEnabled(idle && (node || has_tag));
    ui_.ac_delete->setEnabled(idle && (node || has_tag));

    // The 300 family (its 563 model included) and the 7.3 model import tags from their files.
    QIcon import_icon;
    if (dynamic_cast<ostrel::Ostrel300*>(node))
        import_icon = QIcon(":/Config/Images/kcf300import.png");
    else if (dynamic_cast<ostrel::Ostrel7_3*>(node))
        import_icon = QIcon(":/Config/Images/kcf5_import.png");
    ui_.ac_kcf_import->setEnabled(!import_icon.isNull());
    ui_.ac_kcf_import->setIcon(import_icon);

    ui_.menu_file->setEnabled(idle);
    ui_.menu_edit->setEnabled(idle);
    // The tag list stays enabled, so that it can be scrolled while the server runs; it changes
    // nothing then, its commands being off.
    ui_.ac_run_monitor->setEnabled(running && device);
}

void Config::help() {
    QString const path =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/Help/HTML/index.html");
    if (!QFileInfo::exists(path))
        return;
    // Without a program for HTML on the desktop nothing would open: the operator is told where
    // the guide lies.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        QMessageBox::warning(
            this, tr("Help"),
            tr("No program to show the help is set up on this desktop. The help file is %1.")
                .arg(path),
            QMessageBox::Ok);
}

void Config::about() {
    AboutDlg dlg(this);
    dlg.exec();
}
