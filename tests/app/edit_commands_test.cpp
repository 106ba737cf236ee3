// The editing commands of the main window, driven as an operator would: the command opens its
// dialog, the script answers it, and the tree, the tags and the modified mark are checked.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <functional>
#include <set>

#include "channeldlg.h"
#include "config_fixture.h"
#include "devicedlg.h"
#include "dialogs_helpers.h"
#include "edit_helpers.h"
#include "model/tags_folder.h"
#include "ostrel300dlg.h"
#include "tagdlg.h"
#include "tagsdlg.h"

namespace {

using ostrel::Tag;

QStringList const kSampleTree = {"Line",           "Line/ZGK",        "Line/ZGK/IN-01",
                                 "Line/ZGK/IN-02", "Line/ZGK/COMMON", "Line-2",
                                 "Line-2/Quiet"};

}  // namespace

TEST_F(ConfigTest, AddChannelProposesAFreeNameAndPortAndAppendsOnlyWhenAccepted) {
    PresentPorts const none({});  // where no port is there, the first free one is proposed
    struct Step {
        bool accept;
        char const* proposed;
        char const* port;  // the first serial port that no channel holds
        QStringList tree;
    } const steps[] = {
        {false, "Channel_0", "/dev/ttyS0", {}},
        {true, "Channel_0", "/dev/ttyS0", {"Channel_0"}},
        {true, "Channel_1", "/dev/ttyS1", {"Channel_0", "Channel_1"}},
    };
    for (auto const& s : steps) {
        window_->setWindowModified(false);
        QString proposed, port;
        ModalScript script;
        script.then<ChannelDlg>([&](ChannelDlg* dlg) {
            proposed = dlg->ui_.name->text();
            port = dlg->ui_.serial_name->currentText();
            (s.accept ? dlg->ui_.ok : dlg->ui_.cancel)->click();
        });
        window_->ui().ac_add_channel->trigger();
        EXPECT_EQ(proposed.toStdString(), s.proposed);
        EXPECT_EQ(port.toStdString(), s.port) << s.proposed;
        EXPECT_EQ(shown_tree(*window_->branches_proxy()), s.tree) << s.proposed;
        EXPECT_EQ(window_->isWindowModified(), s.accept);
        if (s.accept) {
            auto* added = dynamic_cast<ostrel::Channel*>(
                window_->server()->child(window_->server()->children_count() - 1));
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(added->link_name(), s.port);
            EXPECT_EQ(window_->ui().tree_branches->currentIndex(),
                      window_->branches_proxy()->find(added));
        }
    }

    // After Channel_0 is deleted the count alone would propose Channel_1 again, which is taken.
    window_->server()->child(0)->remove();
    window_->branches_proxy()->invalidate();
    QString proposed;
    ModalScript script;
    script.then<ChannelDlg>([&](ChannelDlg* dlg) {
        proposed = dlg->ui_.name->text();
        dlg->ui_.cancel->click();
    });
    window_->add_channel();
    EXPECT_EQ(proposed.toStdString(), "Channel_2");
}

TEST_F(ConfigTest, AddDeviceGoesToTheChannelOfTheSelection) {
    build_in_window();
    ostrel::UNode* line = window_->server()->child(0);
    ostrel::Device* zgk = first_device(*window_->server());
    struct Case {
        char const* selected;
        ostrel::UNode* node;
        char const* proposed;
    } const cases[] = {
        {"channel", line, "ZGK_1"},
        {"controller", zgk, "ZGK_2"},
        {"tag folder", zgk->find_child("IN-01"), "ZGK_3"},
    };
    for (auto const& c : cases) {
        select_node(*window_, c.node);
        window_->setWindowModified(false);
        QString proposed;
        ModalScript script;
        script.then<SelectDeviceDlg>(
            [](SelectDeviceDlg* dlg) { choose_model(dlg, ostrel::Device::Type::ZGK); });
        script.then<DeviceDlg>([&](DeviceDlg* dlg) {
            proposed = dlg->ui_.name->text();
            dlg->ui_.ethernet_name->setText("192.168.001.010");
            dlg->ui_.ok->click();
        });
        window_->ui().ac_add_device->trigger();
        EXPECT_EQ(proposed.toStdString(), c.proposed) << c.selected;
        auto* added = dynamic_cast<ostrel::Device*>(line->find_child(c.proposed));
        ASSERT_NE(added, nullptr) << c.selected;
        EXPECT_EQ(added->ethernet_name(), "192.168.1.10");
        EXPECT_GT(added->tags_count(), 0u) << "a new controller gets its tags";
        EXPECT_EQ(window_->ui().tree_branches->currentIndex(),
                  window_->branches_proxy()->find(added));
        EXPECT_TRUE(window_->isWindowModified()) << c.selected;
    }

    // Cancelling either dialog, or no current node, leaves the configuration as it was.
    size_t const count = line->children_count();
    std::function<void(ModalScript&)> const cancels[] = {
        [](ModalScript& s) {
            s.then<SelectDeviceDlg>([](SelectDeviceDlg* d) { d->ui_.cancel->click(); });
        },
        [](ModalScript& s) {
            s.then<SelectDeviceDlg>(
                [](SelectDeviceDlg* d) { choose_model(d, ostrel::Device::Type::ZGK); });
            s.then<DeviceDlg>([](DeviceDlg* d) { d->ui_.cancel->click(); });
        },
        [this](ModalScript&) { select_node(*window_, nullptr); },
    };
    for (auto const& cancel : cancels) {
        select_node(*window_, line);
        window_->setWindowModified(false);
        ModalScript script;
        cancel(script);
        window_->add_device();
        EXPECT_EQ(line->children_count(), count);
        EXPECT_FALSE(window_->isWindowModified());
    }
}

TEST_F(ConfigTest, AddTagsPublishesWhatTheChooserConfirms) {
    build_in_window();
    ostrel::Device* zgk = first_device(*window_->server());
    auto* quiet = dynamic_cast<ostrel::Device*>(window_->server()->child(1)->child(0));
    std::set<Tag*> zgk_tags;
    for (size_t i = 0; i < zgk->tags_count(); ++i)
        zgk_tags.insert(zgk->tag(i));
    auto in03 = [](Tag const& t) { return t.folder_ == "IN-03"; };

    struct Case {
        char const* selected;
        ostrel::UNode* node;
        bool accept;
        ostrel::Device* device;  // whose tags the chooser lists
        QStringList added_rows;  // shown below the device afterwards
    } const cases[] = {
        {"folder, cancelled", zgk->find_child("IN-01"), false, zgk, {}},
        {"folder", zgk->find_child("IN-01"), true, zgk, {"Line/ZGK/IN-03"}},
        {"controller", quiet, true, quiet, {"Line-2/Quiet/IN-03"}},
    };
    for (auto const& c : cases) {
        select_node(*window_, c.node);
        window_->setWindowModified(false);
        QStringList const before = shown_tree(*window_->branches_proxy());
        bool listed_own = true;
        ModalScript script;
        script.then<TagsDlg>([&](TagsDlg* dlg) {
            for (int r = 0; r < dlg->ui_.tags1->model()->rowCount(); ++r)
                listed_own = listed_own && (zgk_tags.count(shown_tag(dlg->ui_.tags1, r)) != 0) ==
                                               (c.device == zgk);
            EXPECT_EQ(select_tags(dlg->ui_.tags1, in03), 2);
            dlg->ui_.add->click();
            (c.accept ? dlg->ui_.ok : dlg->ui_.cancel)->click();
        });
        window_->ui().ac_add_tags->trigger();
        EXPECT_TRUE(listed_own) << c.selected;
        QStringList after = shown_tree(*window_->branches_proxy());
        for (QString const& row : c.added_rows)
            EXPECT_TRUE(after.removeOne(row)) << row;
        EXPECT_EQ(after, before) << c.selected;
        EXPECT_EQ(window_->isWindowModified(), c.accept) << c.selected;
        for (size_t i = 0; i < c.device->tags_count(); ++i) {
            if (Tag* t = c.device->tag(i); t && in03(*t)) {
                EXPECT_EQ(t->status_, c.accept ? Tag::Active : Tag::Available) << c.selected;
            }
        }
    }
}

TEST_F(ConfigTest, EditOpensTheDialogOfTheCurrentNode) {
    build_in_window();
    ostrel::Device* zgk = first_device(*window_->server());
    struct Case {
        char const* kind;
        ostrel::UNode* node;
        char const* title;  // empty: not checked
        QString rename;
    } const cases[] = {
        {"channel", window_->server()->child(0), "", "Line-A"},
        {"controller", zgk, "Контроллер - ЗГК-12/24", "Pump"},
        {"tag folder", zgk->find_child("IN-01"), "Объект тега", "Inputs"},
    };
    for (auto const& c : cases) {
        select_node(*window_, c.node);
        window_->setWindowModified(false);
        QString title;
        // Each dialog has a line edit `name` and an OK button; the script renames and confirms.
        auto answer = [&](auto* dlg) {
            title = dlg->windowTitle();
            dlg->ui_.name->setText(c.rename);
            dlg->ui_.ok->click();
        };
        ModalScript script;
        if (std::string(c.kind) == "channel")
            script.then<ChannelDlg>([&](ChannelDlg* d) {
                d->ui_.ethernet->setChecked(true);
                answer(d);
            });
        else if (std::string(c.kind) == "controller")
            script.then<DeviceDlg>([&](DeviceDlg* d) { answer(d); });
        else
            script.then<TagDlg>([&](TagDlg* d) { answer(d); });
        window_->ui().ac_edit->trigger();
        if (*c.title) {
            EXPECT_EQ(title.toStdString(), c.title);
        }
        EXPECT_EQ(c.node->name(), c.rename.toStdString()) << c.kind;
        EXPECT_TRUE(window_->isWindowModified()) << c.kind;
    }
    EXPECT_TRUE(shown_tree(*window_->branches_proxy()).contains("Line-A/Pump/Inputs"));

    // A tag row of the tag list has no dialog: the script closes any that would appear.
    select_node(*window_, zgk);
    window_->ui().tree_leaves->setCurrentIndex(window_->leaves_proxy()->index(0, 0));
    ASSERT_TRUE(focus(*window_, window_->ui().tree_leaves));
    window_->setWindowModified(false);
    {
        ModalScript none;
        window_->edit_command();
    }
    EXPECT_FALSE(window_->isWindowModified());
}

TEST_F(ConfigTest, The300FamilyHasItsOwnControllerDialog) {
    build_in_window();
    ostrel::UNode* line = window_->server()->child(0);
    struct Case {
        ostrel::Device::Type type;
        bool own_dialog;
        char const* title;
    } const cases[] = {
        {ostrel::Device::Type::Ostrel300, true, "Контроллер - О300.547"},
        {ostrel::Device::Type::Ostrel300_563, true, "Контроллер - О300.563"},
        {ostrel::Device::Type::Ostrel300Panel, false, "Контроллер - О300.8xx"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        QString proposed, title;
        // Both dialogs have the fields `name` and `ethernet_name` and an OK button.
        auto answer = [&](auto* dlg) {
            title = dlg->windowTitle();
            if (proposed.isEmpty())
                proposed = dlg->ui_.name->text();
            else
                dlg->ui_.name->setText(proposed + "-edited");
            dlg->ui_.ethernet_name->setText("10.0.0.9");
            dlg->ui_.ok->click();
        };
        auto expect_dialog = [&](ModalScript& script) {
            if (c.own_dialog)
                script.then<Ostrel300Dlg>(answer);
            else
                script.then<DeviceDlg>(answer);
        };

        select_node(*window_, line);
        {
            ModalScript script;
            script.then<SelectDeviceDlg>([&](SelectDeviceDlg* dlg) { choose_model(dlg, c.type); });
            expect_dialog(script);
            window_->ui().ac_add_device->trigger();
        }
        EXPECT_EQ(title.toStdString(), c.title);
        auto* added = dynamic_cast<ostrel::Device*>(line->find_child(proposed.toStdString()));
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->type(), c.type);
        EXPECT_EQ(added->ethernet_name(), "10.0.0.9");
        EXPECT_GT(added->tags_count(), 0u);

        select_node(*window_, added);
        window_->setWindowModified(false);
        title.clear();
        {
            ModalScript script;
            expect_dialog(script);
            window_->ui().ac_edit->trigger();
        }
        EXPECT_EQ(title.toStdString(), c.title);
        EXPECT_EQ(added->name(), (proposed + "-edited").toStdString());
        EXPECT_TRUE(window_->isWindowModified());
    }
}

TEST_F(ConfigTest, DeleteAsksAndRemovesNodesOrUnpublishesTags) {
    using Setup = std::function<void(Config&)>;
    auto tree_node = [](std::function<ostrel::UNode*(ostrel::OpcUAServer&)> pick) -> Setup {
        return [pick](Config& w) { select_node(w, pick(*w.server())); };
    };
    auto zgk = [](ostrel::OpcUAServer& root) -> ostrel::UNode* { return first_device(root); };
    // The two IN-01 rows of ZGK's tag list, selected with the focus in the list.
    Setup const in01_rows = [](Config& w) {
        select_node(w, first_device(*w.server()));
        select_tags(w.ui().tree_leaves, [](Tag const& t) { return t.folder_ == "IN-01"; });
        ASSERT_TRUE(focus(w, w.ui().tree_leaves));
    };
    // The focus in the tag list without a selected row: the tree's current node is meant.
    Setup const list_without_rows = [](Config& w) {
        select_node(w, w.server()->child(1));
        ASSERT_TRUE(focus(w, w.ui().tree_leaves));
    };

    struct Case {
        char const* name;
        Setup setup;
        QMessageBox::StandardButton answer;
        char const* question;
        QStringList tree;  // empty: unchanged
    } const cases[] = {
        {"tag rows",
         in01_rows,
         QMessageBox::Yes,
         "Удалить|Удалить тег?",
         {"Line", "Line/ZGK", "Line/ZGK/IN-02", "Line/ZGK/COMMON", "Line-2", "Line-2/Quiet"}},
        {"tag rows, no", in01_rows, QMessageBox::No, "Удалить|Удалить тег?", {}},
        {"folder",
         tree_node([](ostrel::OpcUAServer& r) { return first_device(r)->find_child("IN-02"); }),
         QMessageBox::Yes,
         "Удалить|Удалить IN-02?",
         {"Line", "Line/ZGK", "Line/ZGK/IN-01", "Line/ZGK/COMMON", "Line-2", "Line-2/Quiet"}},
        {"controller",
         tree_node(zgk),
         QMessageBox::Yes,
         "Удалить|Удалить ZGK?",
         {"Line", "Line-2", "Line-2/Quiet"}},
        {"controller, cancel", tree_node(zgk), QMessageBox::Cancel, "Удалить|Удалить ZGK?", {}},
        {"list focus, no rows",
         list_without_rows,
         QMessageBox::Yes,
         "Удалить|Удалить Line-2?",
         {"Line", "Line/ZGK", "Line/ZGK/IN-01", "Line/ZGK/IN-02", "Line/ZGK/COMMON"}},
    };
    for (auto const& c : cases) {
        make_window();
        build_in_window();
        c.setup(*window_);
        QString question;
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* box) {
            question = box->windowTitle() + "|" + box->text();
            press(box, c.answer);
        });
        window_->ui().ac_delete->trigger();
        EXPECT_EQ(question.toStdString(), c.question) << c.name;
        bool const changed = !c.tree.isEmpty();
        EXPECT_EQ(shown_tree(*window_->branches_proxy()), changed ? c.tree : kSampleTree) << c.name;
        EXPECT_EQ(window_->isWindowModified(), changed) << c.name;
    }

    // Unpublished tags stay with their controller: the folder of the last case comes back when
    // one of its tags is chosen again.
    make_window();
    build_in_window();
    ostrel::Device* device = first_device(*window_->server());
    auto* folder = dynamic_cast<ostrel::TagsFolder*>(device->find_child("IN-02"));
    ASSERT_NE(folder, nullptr);
    select_node(*window_, folder);
    {
        ModalScript script;
        script.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
        window_->delete_command();
    }
    EXPECT_EQ(device->find_child("IN-02"), folder);
    for (Tag* t : folder->tags())
        EXPECT_EQ(t->status_, Tag::Available);
    select_node(*window_, device);
    {
        ModalScript script;
        script.then<TagsDlg>([](TagsDlg* dlg) {
            select_tags(dlg->ui_.tags1, [](Tag const& t) { return t.folder_ == "IN-02"; });
            dlg->ui_.add->click();
            dlg->ui_.ok->click();
        });
        window_->add_tags();
    }
    EXPECT_EQ(shown_tree(*window_->branches_proxy()), kSampleTree);
}

TEST_F(ConfigTest, NothingIsEditedWhileTheServerRuns) {
    build_in_window();
    window_->server()->port_ = free_port();
    ostrel::Device* zgk = first_device(*window_->server());
    select_node(*window_, zgk);
    ASSERT_EQ(window_->leaves_proxy()->rowCount(), 5);
    window_->server_start();
    ASSERT_TRUE(window_->is_running());
    window_->setWindowModified(false);
    {
        // A command that opened a dialog here would be closed by the script and reported.
        ModalScript none;
        for (auto command : {&Config::add_channel, &Config::add_device, &Config::add_tags,
                             &Config::edit_command, &Config::delete_command})
            (window_.get()->*command)();
        window_->custom_context_menu_requested(QPoint(1, 1));
    }
    // The tag list follows the selection (the quiet controller publishes nothing) and only shows.
    select_node(*window_, window_->server()->child(1)->child(0));
    EXPECT_EQ(window_->leaves_proxy()->rowCount(), 0);
    select_node(*window_, zgk);
    EXPECT_EQ(window_->leaves_proxy()->rowCount(), 5);
    EXPECT_EQ(shown_tree(*window_->branches_proxy()), kSampleTree);
    EXPECT_FALSE(window_->isWindowModified());

    ModalScript script;
    script.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
    window_->server_start();
    EXPECT_FALSE(window_->is_running());
}

// The status bar's count is the count of the tags the list shows, after every edit that adds or
// removes some, not only after a change of the selection.
TEST_F(ConfigTest, TheTagCountFollowsEveryEditOfTheList) {
    build_in_window();
    ostrel::Device* zgk = first_device(*window_->server());
    select_node(*window_, zgk);
    QTreeView* list = window_->ui().tree_leaves;
    auto const count = [this] { return window_->tag_count()->text(); };
    auto const listed = [list] {
        return "Количество Тегов: " + QString::number(list->model()->rowCount());
    };
    int const at_first = list->model()->rowCount();
    ASSERT_GT(at_first, 2);
    EXPECT_EQ(count(), listed());

    ASSERT_EQ(select_tags(list, [](Tag const& t) { return t.folder_ == "IN-01"; }), 2);
    ASSERT_TRUE(focus(*window_, list));
    {
        ModalScript script;
        script.then<QMessageBox>([](QMessageBox* box) { press(box, QMessageBox::Yes); });
        window_->ui().ac_delete->trigger();
    }
    EXPECT_EQ(list->model()->rowCount(), at_first - 2);
    EXPECT_EQ(count(), listed()) << "after deleting two";

    window_->ui().tree_branches->setFocus();
    {
        ModalScript script;
        script.then<TagsDlg>([](TagsDlg* dlg) {
            select_tags(dlg->ui_.tags1, [](Tag const& t) {
                return t.folder_ == "IN-03" || t.folder_ == "IN-04" || t.folder_ == "IN-01";
            });
            dlg->ui_.add->click();
            dlg->ui_.ok->click();
        });
        window_->ui().ac_add_tags->trigger();
    }
    EXPECT_EQ(list->model()->rowCount(), at_first + 4);
    EXPECT_EQ(count(), listed()) << "after adding six";
}
