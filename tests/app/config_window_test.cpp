/*
 * Exercises the configuration main window through the ConfigTest fixture, which supplies window_
 * and helpers such as build_sample, first_device, free_port, make_window and path. Each test works
 * the window's Ui_ConfigClass widgets, its branch and leaf proxies, and calls such as
 * server_start, help and open_file, then checks texts, enabled states, settings and layout. Any
 * message box or file dialog those calls raise is answered by a ModalScript callback, which must
 * be registered before the call that opens the dialog. Small helpers turn action lists into
 * strings, so a whole menu or a whole enabling state is compared in one expectation.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include "app_test_env.h"
#include "branchesmodel.h"
#include "branchesproxymodel.h"
#include "config_fixture.h"
#include "controllers/device_models.h"
#include "leavesproxymodel.h"
#include "modal_script.h"
#include "model/device.h"

namespace {

// Keeps the actions in order and writes each as its objectName, or as "|" for a separator; for
// example New, a separator and Exit give {"ac_new_file", "|", "ac_exit"}. An action without a name
// gives an empty entry.
QStringList entries(QList<QAction*> const& actions) {
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? "|" : a->objectName());
    return out;
}

// A menu or toolbar yields its actions in the order they were added, so the comparison checks
// order as well as membership.
QStringList entries(QWidget const* widget) {
    return entries(widget->actions());
}

}  // namespace

// The title keeps the [*] placeholder, which Qt shows as a mark only while the window is modified.
// The address is built from the local host name and port 4840. Only the first QLabel found in the
// status bar is checked.
TEST_F(ConfigTest, TitleAndStatusBar) {
    EXPECT_EQ(window_->windowTitle().toStdString(), "Новый проект[*] - Конфигурация OPC-сервера");
    EXPECT_TRUE(window_->isVisible());
    QLabel* label = window_->statusBar()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "Адрес подключения (UA TCP): ");
    EXPECT_TRUE(window_->address_edit()->isReadOnly());
    EXPECT_EQ(window_->address_edit()->text(), "opc.tcp://" + QHostInfo::localHostName() + ":4840");
    EXPECT_EQ(window_->ui().mainToolBar->windowTitle().toStdString(), "Стандартная");
    EXPECT_EQ(window_->ui().mainToolBar->iconSize(), QSize(32, 32));
}

TEST_F(ConfigTest, MenusToolbarAndContextMenusInOrder) {
    Ui_ConfigClass& ui = window_->ui();
    // Menu titles are compared by their text, with the & mnemonic markers included; the items
    // below are compared by object name instead.
    QStringList titles;
    for (QAction* a : ui.menuBar->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"&Файл", "&Правка", "&Конфигурация", "&Справка"}));
    EXPECT_EQ(entries(ui.menu_file), QStringList({"ac_new_file", "ac_open_file", "ac_save_file",
                                                  "ac_save_file_as", "|", "ac_exit"}));
    EXPECT_EQ(entries(ui.menu_edit), QStringList({"ac_add_channel", "ac_add_device", "ac_add_tags",
                                                  "|", "ac_edit", "ac_delete"}));
    EXPECT_EQ(entries(ui.menu_config),
              QStringList({"ac_get_config", "ac_set_config", "ac_auto_config", "|",
                           "ac_start_server", "|", "ac_run_monitor", "|", "ac_settings"}));
    EXPECT_EQ(entries(ui.menu_help), QStringList({"ac_help", "|", "ac_about"}));
    EXPECT_EQ(entries(ui.mainToolBar),
              QStringList({"ac_new_file", "ac_open_file", "ac_save_file", "|", "ac_add_channel",
                           "ac_add_device", "ac_add_tags", "|", "ac_edit", "ac_delete", "|",
                           "ac_get_config", "ac_set_config", "|", "ac_auto_config", "|",
                           "ac_start_server", "|", "ac_run_monitor"}));
    // Context menus are found among all of the window's QMenu children by their parent. Here
    // ac_kcf_import appears only in the branch tree's menu.
    QList<QMenu*> const menus = window_->findChildren<QMenu*>();
    // Returns the items of the first menu whose parent is the view, or an empty list, so a missing
    // menu fails the comparison instead of crashing.
    auto menu_of = [&](QWidget* view) {
        for (QMenu* m : menus)
            if (m->parent() == view)
                return entries(m);
        return QStringList();
    };
    EXPECT_EQ(menu_of(ui.tree_branches),
              QStringList({"ac_add_channel", "ac_add_device", "ac_add_tags", "ac_kcf_import", "|",
                           "ac_edit", "ac_delete"}));
    EXPECT_EQ(menu_of(ui.tree_leaves), QStringList({"ac_add_tags", "|", "ac_edit", "ac_delete"}));
}

TEST_F(ConfigTest, ActionTexts) {
    struct Case {
        char const* name;
        char const* text;
        char const* tip;
        char const* shortcut;
        bool icon;
    } const cases[] = {
        {"ac_new_file", "Создать", "Создать", "Ctrl+N", true},
        {"ac_open_file", "Открыть...", "Открыть", "Ctrl+O", true},
        {"ac_save_file", "Сохранить", "Сохранить", "Ctrl+S", true},
        {"ac_save_file_as", "Сохранить как...", "Сохранить как", "", false},
        {"ac_exit", "Выход", "Выход", "", false},
        {"ac_add_channel", "Добавить канал...", "Добавить канал", "Ctrl+K", true},
        {"ac_add_device", "Добавить контроллер...", "Добавить контроллер", "Ctrl+D", true},
        {"ac_add_tags", "Добавить теги...", "Добавить теги", "Ctrl+T", true},
        {"ac_edit", "Редактировать...", "Редактировать", "Return", true},
        {"ac_delete", "Удалить", "Удалить", "Del", true},
        {"ac_get_config", "Получить", "Получить конфигурацию", "F8", true},
        {"ac_set_config", "Установить", "Установить конфигурацию", "F9", true},
        {"ac_auto_config", "Создать автоматически...", "Автоматически создать конфигурацию...",
         "F10", true},
        {"ac_start_server", "Запустить сервер", "Запустить сервер", "", true},
        {"ac_run_monitor", "Подключиться к серверу...", "Подключиться к серверу", "", true},
        {"ac_settings", "Настройки...", "Настройки", "", false},
        {"ac_help", "Показать справку", "Показать справку", "F1", false},
        {"ac_about", "О программе...", "О программе", "", false},
    };
    // ASSERT ends the loop at the first missing action, because every later check dereferences a.
    // An empty shortcut string means no key is bound, and the icon flag compares only whether an
    // icon is present.
    for (auto const& c : cases) {
        auto* a = window_->findChild<QAction*>(c.name);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->text().toStdString(), c.text) << c.name;
        EXPECT_EQ(a->toolTip().toStdString(), c.tip) << c.name;
        EXPECT_EQ(a->shortcut().toString().toStdString(), c.shortcut) << c.name;
        EXPECT_EQ(!a->icon().isNull(), c.icon) << c.name;
    }
    // The toolbar label of this action differs from its menu text, so it is checked on its own.
    EXPECT_EQ(window_->ui().ac_run_monitor->iconText().toStdString(), "Просмотр значений");
}

namespace {

// The actions whose enabled state depends on selection and server state, in one fixed order.
QString enabled_actions(Ui_ConfigClass& ui) {
    // Builds fourteen digits, one per listed action, then a space, then three digits for the file
    // menu, the edit menu and the tag tree. For example "00000000000000 001" means every listed
    // action is off and only the tag tree is on.
    QString out;
    for (QAction* a :
         {ui.ac_new_file, ui.ac_open_file, ui.ac_save_file, ui.ac_add_channel, ui.ac_add_device,
          ui.ac_add_tags, ui.ac_edit, ui.ac_delete, ui.ac_get_config, ui.ac_set_config,
          ui.ac_auto_config, ui.ac_settings, ui.ac_kcf_import, ui.ac_run_monitor})
        out += a->isEnabled() ? '1' : '0';
    out += ' ';
    out += ui.menu_file->isEnabled() ? '1' : '0';
    out += ui.menu_edit->isEnabled() ? '1' : '0';
    out += ui.tree_leaves->isEnabled() ? '1' : '0';
    return out;
}

}  // namespace

TEST_F(ConfigTest, EnablingRulesFollowSelectionAndServerState) {
    build_sample(*window_->server());
    // A free port lets server_start succeed without clashing with another listener.
    window_->server()->port_ = free_port();
    Ui_ConfigClass& ui = window_->ui();
    // The proxy is invalidated so that find sees the nodes build_sample added. A null node clears
    // the current branch. update_ui is called explicitly so the enabled states are recomputed
    // before they are read.
    auto select = [&](ostrel::UNode* node) {
        window_->branches_proxy()->invalidate();
        ui.tree_branches->setCurrentIndex(node ? window_->branches_proxy()->find(node)
                                               : QModelIndex());
        window_->update_ui();
    };
    ostrel::Device* zgk = first_device(*window_->server());
    struct Case {
        char const* name;
        ostrel::UNode* node;
        bool tag;
        char const* idle;
        char const* running;
    } const cases[] = {
        {"nothing", nullptr, false, "11110000111100 111", "00000000000000 001"},
        {"channel", window_->server()->child(0), false, "11111011111100 111", "00000000000000 001"},
        {"controller", zgk, false, "11111111111100 111", "00000000000001 001"},
        {"folder", zgk->find_child("IN-01"), false, "11111111111100 111", "00000000000000 001"},
        {"a tag, no node", nullptr, true, "11110011111100 111", "00000000000000 001"},
    };
    // The idle pass runs first. The server is then started once and stays running for the second
    // pass through every case and for the checks after the loop.
    for (bool running : {false, true}) {
        if (running) {
            window_->server_start();
            ASSERT_TRUE(window_->is_running());
        }
        for (auto const& c : cases) {
            select(c.node);
            // For a tag, the controller is selected first so the leaf list holds its tags. The
            // branch's current index is then cleared and the first tag made current; this gives
            // Edit and Delete on while both Add commands are off.
            if (c.tag) {
                select(zgk);
                QModelIndex const tag = window_->leaves_proxy()->index(0, 0);
                // While quiet lives, the selection model emits no signals, so clearing the
                // branch's current index is not reported to its listeners and the tag list keeps
                // the controller's tags.
                QSignalBlocker quiet(ui.tree_branches->selectionModel());
                ui.tree_branches->selectionModel()->clearCurrentIndex();
                ui.tree_leaves->setCurrentIndex(tag);
                window_->update_ui();
            } else {
                ui.tree_leaves->setCurrentIndex(QModelIndex());
                window_->update_ui();
            }
            EXPECT_EQ(enabled_actions(ui).toStdString(), running ? c.running : c.idle)
                << c.name << (running ? " (running)" : " (idle)");
        }
    }
    // These four lie outside enabled_actions and are still enabled after every case, with the
    // server running.
    EXPECT_TRUE(ui.ac_start_server->isEnabled());
    EXPECT_TRUE(ui.ac_save_file_as->isEnabled());
    EXPECT_TRUE(ui.menu_config->isEnabled());
    EXPECT_TRUE(ui.tree_branches->isEnabled());
}

// An empty icon path means the import action must be disabled and have no icon. Every case adds
// another device under the same channel and selects it.
TEST_F(ConfigTest, TagImportFollowsTheControllerModel) {
    struct Case {
        int code;
        char const* icon;  // empty: disabled, without icon
    } const cases[] = {
        {16, ":/Config/Images/kcf300import.png"},  // 300 family
        {27, ":/Config/Images/kcf300import.png"},  // its 563 model
        {17, ""},                                  // the 300-series panel is no 300 controller
        {28, ":/Config/Images/kcf5_import.png"},   // 7.3
        {0, ""},
    };
    auto* line = new ostrel::Channel();
    window_->server()->add_child(line);
    for (auto const& c : cases) {
        std::unique_ptr<ostrel::Device> made =
            ostrel::CreateDevice(static_cast<ostrel::Device::Type>(c.code));
        ASSERT_NE(made, nullptr) << c.code;
        // release gives up the unique_ptr's hold before add_child, so from then on the device is
        // reached only through the tree.
        ostrel::Device* device = made.release();
        line->add_child(device);
        // The proxy is invalidated so that find can locate the device that was just added.
        window_->branches_proxy()->invalidate();
        window_->ui().tree_branches->setCurrentIndex(window_->branches_proxy()->find(device));
        QAction* import = window_->ui().ac_kcf_import;
        EXPECT_EQ(import->isEnabled(), *c.icon != 0) << c.code;
        if (*c.icon) {
            // QIcon has no equality operator, so both icons are rendered at 32 pixels and compared
            // as images.
            EXPECT_EQ(import->icon().pixmap(32).toImage(), QIcon(c.icon).pixmap(32).toImage())
                << c.code;
        } else {
            EXPECT_TRUE(import->icon().isNull()) << c.code;
        }
    }
}

// The first server_start call starts the server. Later calls ask whether to stop it, and the
// ServerIsRunning setting mirrors the outcome each time.
TEST_F(ConfigTest, StartAndStopToggleTheCommand) {
    window_->server()->port_ = free_port();
    QAction* start = window_->ui().ac_start_server;
    window_->server_start();
    ASSERT_TRUE(window_->is_running());
    EXPECT_EQ(start->text().toStdString(), "Остановить сервер");
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер успешно запущен");
    EXPECT_TRUE(QSettings().value("ServerIsRunning").toBool());

    struct Answer {
        QMessageBox::StandardButton button;
        bool running;
    } const answers[] = {{QMessageBox::No, true}, {QMessageBox::Yes, false}};
    for (auto const& a : answers) {
        QString question;
        ModalScript script;
        // The callback handles the next QMessageBox: it records the title and text, joined by "|",
        // then presses the chosen button.
        script.then<QMessageBox>([&](QMessageBox* box) {
            question = box->windowTitle() + "|" + box->text();
            press(box, a.button);
        });
        window_->server_start();
        EXPECT_EQ(question.toStdString(), "Сервер|Остановить сервер?");
        EXPECT_EQ(window_->is_running(), a.running);
        EXPECT_EQ(QSettings().value("ServerIsRunning").toBool(), a.running);
    }
    // After the Yes answer the command shows its start text again and the status bar reports the
    // stop.
    EXPECT_EQ(start->text().toStdString(), "Запустить сервер");
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер остановлен");
}

TEST_F(ConfigTest, SelectingAControllerShowsItsPublishedTagsAndTheirCount) {
    build_sample(*window_->server());
    window_->branches_proxy()->invalidate();
    ostrel::Device* zgk = first_device(*window_->server());
    window_->ui().tree_branches->setCurrentIndex(window_->branches_proxy()->find(zgk));
    // The sample controller publishes five tags, and the label counts them. Its folder IN-02 shows
    // two tags with the label hidden and emptied. The second channel shows no tags at all.
    EXPECT_EQ(window_->leaves_proxy()->rowCount(), 5);
    EXPECT_EQ(window_->tag_count()->text().toStdString(), "Количество Тегов: 5");
    EXPECT_TRUE(window_->tag_count()->isVisible());
    window_->ui().tree_branches->setCurrentIndex(
        window_->branches_proxy()->find(zgk->find_child("IN-02")));
    EXPECT_EQ(window_->leaves_proxy()->rowCount(), 2);
    EXPECT_FALSE(window_->tag_count()->isVisible());
    EXPECT_EQ(window_->tag_count()->text(), "");
    window_->ui().tree_branches->setCurrentIndex(
        window_->branches_proxy()->find(window_->server()->child(1)));
    EXPECT_EQ(window_->leaves_proxy()->rowCount(), 0);
}

// Hovering a menu's items shows their status tips where the commands' messages go; the tag
// count stays beside them.
TEST_F(ConfigTest, TheTagCountStaysWhileTheMenusShowTheirStatusTips) {
    build_sample(*window_->server());
    window_->branches_proxy()->invalidate();
    window_->ui().tree_branches->setCurrentIndex(
        window_->branches_proxy()->find(first_device(*window_->server())));
    Ui_ConfigClass& ui = window_->ui();
    // Each menu is opened through the menu bar, with up to five seconds to appear. Hovering every
    // item replaces "message" with the items' status tips, which are empty, while the tag count
    // label keeps its text and visibility.
    for (QMenu* menu : {ui.menu_file, ui.menu_edit, ui.menu_config, ui.menu_help}) {
        window_->statusBar()->showMessage("message");
        ui.menuBar->setActiveAction(menu->menuAction());
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
            << menu->title().toStdString();
        for (QAction* item : menu->actions())
            menu->setActiveAction(item);
        EXPECT_EQ(window_->statusBar()->currentMessage(), "") << "the items' empty tips shown";
        EXPECT_EQ(window_->tag_count()->text().toStdString(), "Количество Тегов: 5")
            << menu->title().toStdString();
        EXPECT_TRUE(window_->tag_count()->isVisible());
        // The menu is closed before the next one is opened from the menu bar.
        menu->close();
    }
}

// While the server runs the list still follows the selection; it only shows then.
TEST_F(ConfigTest, TheTagListFollowsTheSelectionWhileTheServerRuns) {
    build_sample(*window_->server());
    window_->server()->port_ = free_port();
    window_->branches_proxy()->invalidate();
    ostrel::Device* zgk = first_device(*window_->server());
    // The first child of the second channel publishes no tags, so selecting it empties the list.
    ostrel::UNode* quiet = window_->server()->child(1)->child(0);
    auto const select = [this](ostrel::UNode* node) {
        window_->ui().tree_branches->setCurrentIndex(window_->branches_proxy()->find(node));
    };
    select(zgk);
    window_->server_start();
    ASSERT_TRUE(window_->is_running());
    struct Step {
        char const* name;
        ostrel::UNode* node;
        int rows;
    } const steps[] = {{"the quiet controller", quiet, 0},
                       {"the ZGK again", zgk, 5},
                       {"a folder of the ZGK", zgk->find_child("IN-02"), 2}};
    for (auto const& s : steps) {
        select(s.node);
        EXPECT_EQ(window_->leaves_proxy()->rowCount(), s.rows) << s.name;
        // The tag tree stays enabled while the server runs, but Delete and Add tags stay off for
        // every selection.
        EXPECT_TRUE(window_->ui().tree_leaves->isEnabled()) << s.name;
        EXPECT_FALSE(window_->ui().ac_delete->isEnabled()) << s.name;
        EXPECT_FALSE(window_->ui().ac_add_tags->isEnabled()) << s.name;
    }
    // The stop question is answered Yes, so the test ends with the server stopped.
    ModalScript stop;
    stop.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Yes); });
    window_->server_start();
    EXPECT_FALSE(window_->is_running());
}

// Every column title of the tag list shows whole at the default font.
TEST_F(ConfigTest, TagListTitlesShowWhole) {
    QHeaderView* header = window_->ui().tree_leaves->header();
    ASSERT_EQ(header->count(), 5);
    // The last column stretches, so its width does not depend on its size hint, and it is skipped.
    for (int section = 0; section < header->count() - 1; ++section)  // the last one stretches
        EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section))
            << window_->leaves_proxy()
                   ->headerData(section, Qt::Horizontal)
                   .toString()
                   .toStdString();
}

// Without a program for HTML the operator learns where the guide lies.
TEST_F(ConfigTest, HelpWithoutAProgramForHtmlSaysWhereTheGuideIs) {
    // An empty guide file is created below the program's folder so that help has something to
    // open. No URL handler is installed, so the open request fails and the box names the file's
    // native path.
    QString const guide = QCoreApplication::applicationDirPath() + "/Help/HTML/index.html";
    QDir().mkpath(QFileInfo(guide).path());
    QFile file(guide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // No handler of our own, and the headless platform opens nothing: the request fails.
    QString box;
    ModalScript script;
    script.then<QMessageBox>([&](QMessageBox* b) {
        box = b->windowTitle() + "|" + b->text();
        press(b, QMessageBox::Ok);
    });
    window_->help();
    // The Help folder is removed before the expectation, so it is cleaned up whether the check
    // passes or fails.
    QDir(QCoreApplication::applicationDirPath() + "/Help").removeRecursively();
    EXPECT_EQ(box.toStdString(),
              "Справка|На рабочем столе не настроена программа для просмотра "
              "справки. Файл справки: " +
                  QDir::toNativeSeparators(guide).toStdString() + ".");
}

TEST_F(ConfigTest, LayoutIsRestoredAndTheWindowCentred) {
    window_->resize(700, 500);
    window_->ui().splitter->setSizes({150, 550});
    window_->move(3, 7);
    // The sizes are read back after setSizes because the splitter may adjust the requested sizes.
    // The restored window must match what was read, not the literal {150, 550}.
    QList<int> const sizes = window_->ui().splitter->sizes();
    QString const folder = QDir::toNativeSeparators(path(""));
    QSettings().setValue("MainWindow/FileFolder", folder);  // written back by the destructor
    // make_window builds a new window from the saved settings. The size and splitter sizes come
    // back, but the move to (3, 7) does not, because the window is centred.
    make_window();
    EXPECT_EQ(window_->size(), QSize(700, 500));
    EXPECT_EQ(window_->ui().splitter->sizes(), sizes);
    // Centred as built, before the platform adds a frame: the window's position and size.
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    QPoint const at = window_->pos();
    QSize const size = window_->size();
    // The centres are compared with (length − 1) / 2. For example, a screen 1920 wide at x 0 has
    // centre 959; a window 700 wide has offset 349, so it must sit at x 610.
    EXPECT_EQ(at.x() + (size.width() - 1) / 2, screen.x() + (screen.width() - 1) / 2);
    EXPECT_EQ(at.y() + (size.height() - 1) / 2, screen.y() + (screen.height() - 1) / 2);
}

// The help lies below the program's own folder, wherever the program was started from.
class HelpOpener : public QObject {
    Q_OBJECT
public slots:
    // Qt calls this slot with each file URL passed to QDesktopServices::openUrl once the handler
    // is set; the slot records each URL.
    void open(QUrl const& url) { opened << url; }

public:
    QList<QUrl> opened;
};

TEST_F(ConfigTest, HelpOpensTheGuideBelowTheProgramsFolder) {
    HelpOpener opener;
    QDesktopServices::setUrlHandler("file", &opener, "open");
    QString const guide = QCoreApplication::applicationDirPath() + "/Help/HTML/index.html";
    QDir().mkpath(QFileInfo(guide).path());
    // Any guide file left behind is removed, so the first help call must open nothing.
    QFile::remove(guide);
    window_->help();
    EXPECT_TRUE(opener.opened.isEmpty()) << "no guide, nothing opened";
    QFile file(guide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QString const elsewhere = QDir::currentPath();
    // Help is called again from another working directory. It must still open the guide found
    // through applicationDirPath, not through the current directory.
    QDir::setCurrent(QString::fromStdString(test_root()));
    window_->help();
    QDir::setCurrent(elsewhere);
    // The working directory and the handler are restored, and the folder removed, before the
    // check, so a failure leaves nothing behind.
    QDesktopServices::unsetUrlHandler("file");
    QDir(QCoreApplication::applicationDirPath() + "/Help").removeRecursively();
    // Exactly one URL is opened: the one from the second call.
    EXPECT_EQ(opener.opened, QList<QUrl>({QUrl::fromLocalFile(guide)}));
}

TEST_F(ConfigTest, ScreenshotWithALoadedConfiguration) {
    QString const file = write_sample("plant.xml");
    window_->resize(900, 560);
    ModalScript script;
    // The file dialog is answered by selecting the sample file and accepting, so open_file loads
    // it.
    script.then<QFileDialog>([&](QFileDialog* d) {
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
    window_->open_file();
    ostrel::Device* zgk = first_device(*window_->server());
    window_->ui().tree_branches->expandAll();
    window_->ui().tree_branches->setCurrentIndex(window_->branches_proxy()->find(zgk));
    // Pending events are processed so that expansion and selection are painted before grab
    // captures the window.
    QCoreApplication::processEvents();
    QString const out = QString(OSTREL_TEST_OUTPUT_DIR) + "/config_window.png";
    ASSERT_TRUE(window_->grab().save(out, "PNG")) << out.toStdString();
}

#include "config_window_test.moc"
