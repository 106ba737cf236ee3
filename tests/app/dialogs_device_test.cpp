#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "controllers/device_models.h"
#include "devicedlg.h"
#include "dialogs_helpers.h"
#include "model/zgk.h"
#include "runtime/log.h"
#include "selectdevicedlg.h"
#include "server_root.h"

namespace {

using ostrel::Channel;
using ostrel::Device;
using ostrel::Tag;

TEST(CutIpNulls, NormalisesEveryOctet) {
    std::pair<char const*, char const*> const cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"...", "255.255.255.255"},
        {"10.0.000.5", "10.0.0.5"},
        {"300.1.1.1", "255.1.1.1"},
        {"", "255"},
        {"1.2", "1.2"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"0.0.0.0", "0.0.0.0"},
        {"007.08.9.255", "7.8.9.255"},
        {"256.255.0.01", "255.255.0.1"},
        {"99999999999.1.1.1", "255.1.1.1"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(ostrel::cut_ip_nulls(in), out) << in;
}

TEST(IsIpv4Address, FourNumbersFrom0To255) {
    std::pair<char const*, bool> const cases[] = {
        {"192.168.1.10", true}, {"0.0.0.0", true},   {"255.255.255.255", true},
        {"010.001.0.7", true},  {"...", false},      {"", false},
        {"10.0.0", false},      {"10.0.0.", false},  {"1.2.3.4.5", false},
        {"256.1.1.1", false},   {"1.2.3.-4", false}, {"1.2.3. 4", false},
        {"1234.1.1.1", false},
    };
    for (auto [in, valid] : cases)
        EXPECT_EQ(ostrel::is_ipv4_address(in), valid) << in;
}

// A serial channel "S" with the controller ZGK_0 (tags made, none published) and an Ethernet
// channel "E" with the controller "Far"; a new ZGK under construction on either channel.
struct Plant {
    Plant() {
        auto* s = new Channel(Channel::Serial, "/dev/ttyS0");
        s->set_name("S");
        root.add_child(s);
        auto* zgk = new ostrel::ZGK();
        zgk->set_name("ZGK_0");
        s->add_child(zgk);
        zgk->CreateTags();
        auto* e = new Channel(Channel::Ethernet, "");
        e->set_name("E");
        root.add_child(e);
        auto* far = new ostrel::ZGK();
        far->set_name("Far");
        e->add_child(far);
    }
    Channel* channel(int i) { return static_cast<Channel*>(root.child(i)); }
    Device* device(int channel_index) {
        return static_cast<Device*>(channel(channel_index)->child(0));
    }

    ostrel::OpcUAServer root;
};

// Switches the journals as a whole for the life of the object.
class Journals {
public:
    explicit Journals(bool on) : was_(Log::enabled_) { Log::enabled_ = on; }
    ~Journals() { Log::enabled_ = was_; }

private:
    bool const was_;
};

int count(Device const& d, Tag::Status status) {
    int n = 0;
    for (size_t i = 0; i < d.tags_count(); ++i)
        n += d.tag(i) && d.tag(i)->status_ == status;
    return n;
}

TEST(DeviceDlgTest, ShowsTheController) {
    Plant plant;
    Device* zgk = plant.device(0);
    zgk->set_address(7);
    zgk->set_ethernet_name("10.1.2.3");
    zgk->set_logging_enabled(true);
    struct Case {
        int channel;
        bool journals;
    };
    for (Case c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.channel);
        Journals journals(c.journals);
        zgk->set_parent(plant.channel(c.channel));
        DeviceDlg dlg(nullptr, zgk);
        Ui_DeviceDlg& ui = dlg.ui_;
        EXPECT_EQ(dlg.windowTitle(), "Контроллер - ЗГК-12/24");
        EXPECT_EQ(ui.name->text(), "ZGK_0");
        EXPECT_EQ(ui.address->value(), 7);
        EXPECT_EQ(ui.ethernet_name->text(), "10.1.2.3");
        EXPECT_EQ(ui.address->isEnabled(), c.channel == 0);
        EXPECT_EQ(ui.ethernet_name->isEnabled(), c.channel == 1);
        EXPECT_TRUE(ui.logging_enabled->isChecked());
        EXPECT_EQ(ui.logging_enabled->isEnabled(), c.journals);
        EXPECT_FALSE(ui.add_tags->isChecked());
    }
    zgk->set_parent(plant.channel(0));
}

TEST(DeviceDlgTest, AModelWithoutADisplayNameAndAnAddressOutOfRange) {
    struct Nameless : Device {
        Nameless() { type_ = static_cast<Type>(99); }
    } nameless;
    Plant plant;
    nameless.set_name("N");
    nameless.set_parent(plant.channel(0));
    nameless.set_address(40);
    DeviceDlg dlg(nullptr, &nameless);
    EXPECT_EQ(dlg.windowTitle(), "Контроллер - ");
    EXPECT_EQ(dlg.ui_.address->value(), 31);
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(nameless.address(), 31);
}

struct OkCase {
    char const* what;
    int channel;  // 0 serial, 1 Ethernet
    bool existing;
    std::function<void(Ui_DeviceDlg&)> edit;
    QString error;  // empty when accepted
    std::function<void(Device&)> check;
};

TEST(DeviceDlgTest, OkValidatesAndWrites) {
    size_t zgk_tags = 0;
    {
        ostrel::ZGK probe;
        probe.CreateTags();
        zgk_tags = probe.tags_count();
    }
    ASSERT_GT(zgk_tags, 0u);
    auto none_published = [&](Device& d) {
        EXPECT_EQ(d.tags_count(), zgk_tags);
        EXPECT_GT(d.children_count(), 0u);
        EXPECT_EQ(count(d, Tag::Active), 0);
    };
    // Refused in this build's own words, whatever the catalogue has for it.
    QString const bad_ip = QCoreApplication::translate(
        "DeviceDlg", "The IP address must be four numbers from 0 to 255.");
    OkCase const cases[] = {
        {"new on serial, defaults", 0, false, [](Ui_DeviceDlg&) {}, "",
         [&](Device& d) {
             none_published(d);
             EXPECT_EQ(d.name(), "ZGK");
             EXPECT_EQ(d.address(), 1);
             EXPECT_EQ(d.ethernet_name(), "");  // never the broadcast address
             EXPECT_FALSE(d.logging_enabled());
         }},
        {"new on serial, tags published", 0, false,
         [](Ui_DeviceDlg& ui) {
             ui.add_tags->setChecked(true);
             ui.address->setValue(17);
         },
         "",
         [&](Device& d) {
             EXPECT_EQ(count(d, Tag::Active), static_cast<int>(zgk_tags));
             EXPECT_EQ(d.address(), 17);
         }},
        {"new on Ethernet, address normalised", 1, false,
         [](Ui_DeviceDlg& ui) { ui.ethernet_name->setText("192.168.001.010"); }, "",
         [&](Device& d) {
             none_published(d);
             EXPECT_EQ(d.ethernet_name(), "192.168.1.10");
         }},
        {"new on Ethernet, empty address", 1, false, [](Ui_DeviceDlg&) {}, "Ошибка|" + bad_ip,
         nullptr},
        {"new on Ethernet, octet above 255", 1, false,
         [](Ui_DeviceDlg& ui) { ui.ethernet_name->setText("300.1.1.1"); }, "Ошибка|" + bad_ip,
         nullptr},
        {"new on Ethernet, three octets", 1, false,
         [](Ui_DeviceDlg& ui) { ui.ethernet_name->setText("10.0.0"); }, "Ошибка|" + bad_ip,
         nullptr},
        {"empty name", 0, false, [](Ui_DeviceDlg& ui) { ui.name->clear(); },
         "Ошибка|Имя устройства должно быть задано.", nullptr},
        {"name of a controller on the same channel", 0, false,
         [](Ui_DeviceDlg& ui) { ui.name->setText("ZGK_0"); },
         "Ошибка|Контроллер с именем 'ZGK_0' уже существует.", nullptr},
        {"name of a controller on another channel", 0, false,
         [](Ui_DeviceDlg& ui) { ui.name->setText("Far"); }, "",
         [](Device& d) { EXPECT_EQ(d.name(), "Far"); }},
        {"blanks are a name", 0, false, [](Ui_DeviceDlg& ui) { ui.name->setText(" "); }, "",
         [](Device& d) { EXPECT_EQ(d.name(), " "); }},
        {"existing keeps its name and tags, publishes the available ones", 0, true,
         [](Ui_DeviceDlg& ui) { ui.add_tags->setChecked(true); }, "",
         [&](Device& d) {
             EXPECT_EQ(d.name(), "ZGK_0");
             EXPECT_EQ(d.tags_count(), zgk_tags);
             EXPECT_EQ(count(d, Tag::Active), static_cast<int>(zgk_tags) - 1);
             EXPECT_EQ(count(d, Tag::Chosen), 1);
         }},
    };
    for (OkCase const& c : cases) {
        SCOPED_TRACE(c.what);
        Plant plant;
        std::unique_ptr<Device> fresh;
        Device* device = plant.device(c.channel);
        if (c.existing) {
            // One tag already chosen elsewhere stays as it is.
            device->tag(0)->status_ = Tag::Chosen;
        } else {
            fresh = std::make_unique<ostrel::ZGK>();
            fresh->set_parent(plant.channel(c.channel));
            device = fresh.get();
        }
        std::string const name = device->name();
        size_t const tags = device->tags_count();
        DeviceDlg dlg(nullptr, device);
        dlg.show();
        c.edit(dlg.ui_);
        bool const refused = !c.error.isEmpty();
        EXPECT_EQ(press(dlg.ui_.ok, refused), c.error);
        if (refused) {
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(device->name(), name);
            EXPECT_EQ(device->tags_count(), tags);
            EXPECT_EQ(device->ethernet_name(), "");
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            c.check(*device);
        }
    }
}

TEST(DeviceDlgTest, TheJournalFlagFollowsTheBoxOnlyWhileJournalsAreOn) {
    for (bool journals : {true, false}) {
        SCOPED_TRACE(journals);
        Journals on(journals);
        Plant plant;
        Device* zgk = plant.device(0);
        DeviceDlg dlg(nullptr, zgk);
        dlg.show();
        QTest::mouseClick(dlg.ui_.logging_enabled, Qt::LeftButton);
        press(dlg.ui_.ok, false);
        EXPECT_EQ(zgk->logging_enabled(), journals);
    }
}

TEST(DeviceDlgTest, CancelWritesNothing) {
    Plant plant;
    Device* far = plant.device(1);
    far->set_ethernet_name("10.0.0.1");
    DeviceDlg dlg(nullptr, far);
    dlg.show();
    dlg.ui_.name->setText("Near");
    dlg.ui_.ethernet_name->setText("10.0.0.2");
    dlg.ui_.add_tags->setChecked(true);
    press(dlg.ui_.cancel, false);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(far->name(), "Far");
    EXPECT_EQ(far->ethernet_name(), "10.0.0.1");
    EXPECT_EQ(far->tags_count(), 0u);
}

TEST(SelectDeviceDlgTest, ListsEveryModelAndStartsOnTheFirst) {
    SelectDeviceDlg dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Выбор контроллера");
    EXPECT_EQ(dlg.ui_.ok->text(), "ОК");
    QAbstractItemModel* model = dlg.ui_.list_view->model();
    ASSERT_EQ(model->rowCount(), static_cast<int>(ostrel::DeviceModels().size()));
    for (int r = 0; r < model->rowCount(); ++r) {
        ostrel::DeviceModel const& row = ostrel::DeviceModels()[r];
        EXPECT_EQ(model->index(r, 0).data().toString().toStdString(), row.display_name);
        EXPECT_EQ(model->index(r, 0).data(Qt::UserRole).toInt(), static_cast<int>(row.type));
    }
    dlg.show();
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.get_type(), Device::Type::ZGK);
}

TEST(SelectDeviceDlgTest, OkWithoutASelectionIsRefused) {
    SelectDeviceDlg dlg(nullptr);
    dlg.show();
    QListView* view = dlg.ui_.list_view;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view->visualRect(view->currentIndex()).center());
    ASSERT_FALSE(view->selectionModel()->hasSelection());
    EXPECT_EQ(press(dlg.ui_.ok, true), "Выбор контроллера|Контроллер не выбран");
    EXPECT_TRUE(dlg.isVisible());
    press(dlg.ui_.cancel, false);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(SelectDeviceDlgTest, ADoubleClickChooses) {
    SelectDeviceDlg dlg(nullptr);
    dlg.show();
    QListView* view = dlg.ui_.list_view;
    QModelIndex const row = view->model()->index(17, 0);
    ASSERT_EQ(row.data().toString(), "ОСТРЕЛ-7.3");
    view->scrollTo(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.get_type(), Device::Type::Ostrel7_3);
}

}  // namespace
