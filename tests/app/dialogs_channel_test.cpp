/*
 * Tests ChannelDlg, the dialog that edits one channel. It fills its Ui_ChannelDlg widgets from the
 * channel, offers serial ports not taken by the other channels, and on OK checks the name and port
 * before writing back. Tree provides a root with two serial channels and a fresh channel that has
 * the root as parent but is not among its children. PresentPorts decides which ports count as
 * present, and press clicks a button and returns the title|text of any box it raises. fields
 * snapshots what OK writes, so a refusal or a cancel can be shown to leave the channel untouched.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "channeldlg.h"
#include "dialogs_helpers.h"

namespace {

using ostrel::Channel;

// The tuple fields follow the order of OkCase::written, so a whole channel is compared in one
// expectation. The type is stored as an int, with Serial as 0 and Ethernet as 1 in these cases.
auto fields(Channel const& c) {
    return std::make_tuple(c.name(), static_cast<int>(c.type()), c.link_name(), c.update_period(),
                           c.time_sync_period());
}

// A root with the serial channels Channel_0 on ttyS0 and Channel_1 on ttyS1, and a new channel
// Channel_2 under construction: its parent is the root but it is not yet a child.
struct Tree {
    // fresh gets a parent but is not added as a child, so the name check sees Channel_0 and
    // Channel_1 as its siblings.
    Tree() {
        for (int i = 0; i < 2; ++i) {
            auto* c = new Channel(Channel::Serial, "/dev/ttyS" + std::to_string(i));
            c->set_name("Channel_" + std::to_string(i));
            root.add_child(c);
        }
        fresh->set_name("Channel_2");
        fresh->set_parent(&root);
    }
    // Adds unnamed channels on ttyS2 to ttyS30; the "no free port" case relies on these, with the
    // two named channels, leaving no port free.
    void take_every_port() {
        for (int i = 2; i <= 30; ++i)
            root.add_child(new Channel(Channel::Serial, "/dev/ttyS" + std::to_string(i)));
    }
    Channel* existing() { return static_cast<Channel*>(root.child(0)); }

    ostrel::OpcUAServer root;
    // fresh is held by its unique_ptr, not by root, since it is never added as a child.
    std::unique_ptr<Channel> fresh = std::make_unique<Channel>();
};

TEST(ChannelDlgTest, ShowsTheChannel) {
    PresentPorts const none({});
    Tree tree;
    Channel* c = tree.existing();
    c->set_link_name("/dev/ttyS1");  // taken by Channel_1
    c->set_update_period(50);
    c->set_time_sync_period(3600000);
    ChannelDlg dlg(nullptr, c);
    Ui_ChannelDlg& ui = dlg.ui_;
    EXPECT_EQ(dlg.windowTitle(), "Канал");
    EXPECT_EQ(ui.name->text(), "Channel_0");
    EXPECT_TRUE(ui.serial->isChecked());
    EXPECT_TRUE(ui.serial_name->isEnabled());
    // Its own port stays free for it; the other channel's is not offered.
    EXPECT_EQ(ui.serial_name->count(), 30);
    EXPECT_EQ(ui.serial_name->findText("/dev/ttyS1"), -1);
    EXPECT_EQ(ui.serial_name->currentText(), "/dev/ttyS0");
    // The stored 50 appears as 100, and 3600000 selects "1 час". Item data hold milliseconds; the
    // last item, 604800000, is seven days.
    EXPECT_EQ(ui.update_period->value(), 100);
    EXPECT_EQ(ui.time_sync_period->currentText(), "1 час");
    QStringList labels;
    for (int i = 0; i < ui.time_sync_period->count(); ++i)
        labels << ui.time_sync_period->itemText(i);
    EXPECT_EQ(labels, QStringList({"нет", "1 час", "2 часа", "4 часа", "6 часов", "12 часов",
                                   "1 сутки", "2 суток", "1 неделя"}));
    EXPECT_EQ(ui.time_sync_period->itemData(8).toUInt(), 604800000u);

    // The port list is enabled only while Serial is checked.
    ui.ethernet->setChecked(true);
    EXPECT_FALSE(ui.serial_name->isEnabled());
    ui.serial->setChecked(true);
    EXPECT_TRUE(ui.serial_name->isEnabled());
}

TEST(ChannelDlgTest, AnEthernetChannelWithAnUnknownSyncPeriod) {
    Tree tree;
    Channel* c = tree.existing();
    c->set_type(Channel::Ethernet);
    c->set_time_sync_period(12345);
    ChannelDlg dlg(nullptr, c);
    EXPECT_TRUE(dlg.ui_.ethernet->isChecked());
    EXPECT_FALSE(dlg.ui_.serial->isChecked());
    EXPECT_FALSE(dlg.ui_.serial_name->isEnabled());
    // 12345 matches no entry, so nothing is selected. OK then writes 0, and the port from the
    // disabled list's current entry.
    EXPECT_EQ(dlg.ui_.time_sync_period->currentIndex(), -1);
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(c->time_sync_period(), 0u);
    EXPECT_EQ(c->link_name(), "/dev/ttyS0");  // the first entry the disabled list still shows
}

// written is left empty for refused cases, since those compare against the snapshot taken before
// the dialog opened instead.
struct OkCase {
    char const* what;
    bool on_existing;
    bool every_port_taken;
    std::function<void(Ui_ChannelDlg&)> edit;
    char const* error;  // "" when accepted
    std::tuple<std::string, int, std::string, unsigned, unsigned> written;
};

TEST(ChannelDlgTest, OkValidatesAndWrites) {
    PresentPorts const none({});  // the first free port is offered
    OkCase const cases[] = {
        {"defaults of a new channel",
         false,
         false,
         [](Ui_ChannelDlg&) {},
         "",
         {"Channel_2", 0, "/dev/ttyS2", 300, 0}},
        {"every field",
         false,
         false,
         [](Ui_ChannelDlg& ui) {
             ui.name->setText("Line");
             ui.ethernet->setChecked(true);
             ui.update_period->setValue(1500);
             ui.time_sync_period->setCurrentIndex(8);
         },
         "",
         {"Line", 1, "/dev/ttyS2", 1500, 604800000}},
        {"another free port",
         false,
         false,
         [](Ui_ChannelDlg& ui) { ui.serial_name->setCurrentText("/dev/ttyS7"); },
         "",
         {"Channel_2", 0, "/dev/ttyS7", 300, 0}},
        {"blanks are a name",
         false,
         false,
         [](Ui_ChannelDlg& ui) { ui.name->setText("  "); },
         "",
         {"  ", 0, "/dev/ttyS2", 300, 0}},
        {"empty name",
         false,
         false,
         [](Ui_ChannelDlg& ui) { ui.name->clear(); },
         "Имя канала должно быть задано.",
         {}},
        {"name of another channel",
         false,
         false,
         [](Ui_ChannelDlg& ui) { ui.name->setText("Channel_1"); },
         "Канал с именем 'Channel_1' уже существует.",
         {}},
        {"names differ in case",
         false,
         false,
         [](Ui_ChannelDlg& ui) { ui.name->setText("channel_1"); },
         "",
         {"channel_1", 0, "/dev/ttyS2", 300, 0}},
        {"its own name",
         true,
         false,
         [](Ui_ChannelDlg&) {},
         "",
         {"Channel_0", 0, "/dev/ttyS0", 300, 0}},
        {"no free port", false, true, [](Ui_ChannelDlg&) {}, "Порт RS-485 должен быть задан", {}},
        {"no free port, Ethernet",
         false,
         true,
         [](Ui_ChannelDlg& ui) { ui.ethernet->setChecked(true); },
         "",
         {"Channel_2", 1, "", 300, 0}},
    };
    // Each case builds a new Tree, so taken ports and names from one case do not affect the next.
    for (OkCase const& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        if (c.every_port_taken)
            tree.take_every_port();
        Channel* channel = c.on_existing ? tree.existing() : tree.fresh.get();
        auto const before = fields(*channel);
        ChannelDlg dlg(nullptr, channel);
        dlg.show();
        c.edit(dlg.ui_);
        // A non-empty error means OK must raise a box with that text and leave the dialog open.
        // Otherwise OK must accept the dialog and write the fields; for a fresh channel the
        // defaults are Channel_2, Serial, ttyS2, 300 and 0.
        bool const refused = *c.error != '\0';
        QString const box = press(dlg.ui_.ok, refused);
        if (refused) {
            EXPECT_EQ(box, QString("Ошибка|") + c.error);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(fields(*channel), before);
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(fields(*channel), c.written);
        }
    }
}

// A channel left at the port it is offered starts: a new one is offered the first free port that
// is there, a stored one keeps its own.
TEST(ChannelDlgTest, ANewChannelIsOfferedAPortThatIsThere) {
    // An existing channel keeps its stored port if no other channel holds it, even when that port
    // is not present. If another channel holds it, as Channel_1 holds ttyS1, the first present
    // free port, ttyS5, is offered instead.
    struct Case {
        char const* name;
        QStringList present;
        bool existing;
        char const* stored;  // the channel's own port, for an existing one
        char const* offered;
    } const cases[] = {
        {"new, ttyS3 and ttyS5 there", {"/dev/ttyS3", "/dev/ttyS5"}, false, "", "/dev/ttyS3"},
        {"new, only a taken port there", {"/dev/ttyS1"}, false, "", "/dev/ttyS2"},
        {"new, no port there", {}, false, "", "/dev/ttyS2"},
        {"stored, its port not there", {"/dev/ttyS5"}, true, "/dev/ttyS0", "/dev/ttyS0"},
        {"stored, its port taken meanwhile", {"/dev/ttyS5"}, true, "/dev/ttyS1", "/dev/ttyS5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PresentPorts const present(c.present);
        Tree tree;
        Channel* channel = c.existing ? tree.existing() : tree.fresh.get();
        if (c.existing)
            channel->set_link_name(c.stored);
        ChannelDlg dlg(nullptr, channel);
        EXPECT_EQ(dlg.ui_.serial_name->currentText().toStdString(), c.offered);
        dlg.show();
        EXPECT_EQ(press(dlg.ui_.ok, false), "");
        EXPECT_EQ(channel->link_name(), c.offered);
    }
}

TEST(ChannelDlgTest, CancelWritesNothing) {
    Tree tree;
    Channel* c = tree.existing();
    auto const before = fields(*c);
    ChannelDlg dlg(nullptr, c);
    dlg.show();
    dlg.ui_.name->setText("Other");
    dlg.ui_.ethernet->setChecked(true);
    dlg.ui_.update_period->setValue(5000);
    dlg.ui_.time_sync_period->setCurrentIndex(3);
    // After edits to every field, Cancel rejects the dialog and the channel keeps all of its
    // values.
    press(dlg.ui_.cancel, false);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(fields(*c), before);
}

TEST(ChannelDlgTest, WithoutAChannelOkOnlyCloses) {
    ChannelDlg dlg(nullptr, nullptr);
    // With no channel the dialog shows the default period of 300, and OK accepts without anything
    // to write.
    EXPECT_EQ(dlg.ui_.update_period->value(), 300);
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

}  // namespace
