// The 300-family controller dialog, driven through its widgets: what it shows of a controller,
// which reserve fields it lets the operator edit, what OK refuses and writes, and the tables.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel300/ostrel300_563.h"
#include "dialogs_helpers.h"
#include "model/zgk.h"
#include "ostrel300dlg.h"
#include "runtime/log.h"
#include "server_root.h"
#include "tablesdlg.h"

namespace {

using ostrel::Channel;
using ostrel::Device;
using ostrel::Ostrel300;
using ostrel::Tag;
using Tables = std::map<unsigned, unsigned>;
using Route = Ostrel300Dlg::reserve_group_ui;

QString port(int n) {
    return "/dev/ttyS" + QString::number(n);
}

// Serial channel "S" on ttyS0 with the controller "O300_0" (tags made, none published), serial
// channel "T" on ttyS1 whose controller "Other" has its first reserve route on ttyS2, and an
// Ethernet channel "E". The ports free for a controller on "S" are therefore ttyS3 .. ttyS30.
struct Plant {
    Plant() {
        s = add_channel("S", Channel::Serial, port(0).toStdString());
        o300 = new Ostrel300();
        o300->set_name("O300_0");
        s->add_child(o300);
        o300->CreateTags();
        Channel* t = add_channel("T", Channel::Serial, port(1).toStdString());
        auto* other = new Ostrel300();
        other->set_name("Other");
        auto settings = other->route_settings();
        settings.is_reserve = true;
        settings.reserve_count = 1;
        settings.reserves[0] = {0, port(2).toStdString(), 1};
        other->set_route_settings(settings);
        t->add_child(other);
        e = add_channel("E", Channel::Ethernet, "");
    }
    Channel* add_channel(char const* name, Channel::Type type, std::string const& link) {
        auto* c = new Channel(type, link);
        c->set_name(name);
        root.add_child(c);
        return c;
    }
    // A new controller of the model, linked to `channel` but not yet its child.
    template <class Model = Ostrel300>
    std::unique_ptr<Model> fresh(Channel* channel) {
        auto d = std::make_unique<Model>();
        d->set_parent(channel);
        return d;
    }

    ostrel::OpcUAServer root;
    Channel* s;
    Channel* e;
    Ostrel300* o300;
};

int count(Device const& d, std::function<bool(Tag const&)> const& pick) {
    int n = 0;
    for (size_t i = 0; i < d.tags_count(); ++i)
        n += d.tag(i) && pick(*d.tag(i));
    return n;
}

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QStringList free_ports_from(int first) {
    QStringList out;
    for (int n = first; n <= 30; ++n)
        out << port(n);
    return out;
}

// Sets the rows of the tables dialog that `press` opens and confirms them.
void enter_tables(Ostrel300Dlg& dlg, Tables const& tables, bool accept = true) {
    ModalScript script;
    script.then<TablesDlg>([&](TablesDlg* t) {
        auto* grid = t->findChild<QTableWidget*>("table");
        grid->setRowCount(0);
        for (auto const& [number, size] : tables) {
            int const row = grid->rowCount();
            grid->insertRow(row);
            grid->setItem(row, 0, new QTableWidgetItem(QString::number(number)));
            grid->setItem(row, 1, new QTableWidgetItem(QString::number(size)));
        }
        t->findChild<QAbstractButton*>(accept ? "ok" : "cancel")->click();
    });
    dlg.ui_.tables->click();
    EXPECT_TRUE(script.done());
}

void set_route(Route const& r, QString const& serial_port, int address) {
    r.serial->setChecked(true);
    r.serial_name->setCurrentText(serial_port);
    r.address->setValue(address);
}
void set_route(Route const& r, QString const& ip) {
    r.ethernet->setChecked(true);
    r.ethernet_name->setText(ip);
}

std::vector<Route> routes(Ostrel300Dlg& dlg) {
    Ui_Ostrel300Dlg& ui = dlg.ui_;
    return {{ui.reserve_group_1, ui.reserve_serial_1, ui.reserve_serial_name_1,
             ui.reserve_address_1, ui.reserve_ethernet_1, ui.reserve_ethernet_name_1},
            {ui.reserve_group_2, ui.reserve_serial_2, ui.reserve_serial_name_2,
             ui.reserve_address_2, ui.reserve_ethernet_2, ui.reserve_ethernet_name_2},
            {ui.reserve_group_3, ui.reserve_serial_3, ui.reserve_serial_name_3,
             ui.reserve_address_3, ui.reserve_ethernet_3, ui.reserve_ethernet_name_3}};
}

TEST(Ostrel300DlgForm, WidgetsTextsRangesAndTabOrder) {
    Ostrel300Dlg dlg(nullptr, nullptr);
    Ui_Ostrel300Dlg& ui = dlg.ui_;
    EXPECT_EQ(dlg.objectName(), "Ostrel300Dlg");
    EXPECT_EQ(dlg.windowTitle(), "Device");
    EXPECT_EQ(dlg.size(), QSize(432, 594));
    EXPECT_EQ(dlg.windowFlags() & (Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                                   Qt::WindowContextHelpButtonHint),
              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    struct Text {
        QWidget* widget;
        char const* text;
    } const texts[] = {
        {ui.lbl_name, "Имя"},
        {ui.lbl_address, "Адрес устройства"},
        {ui.lbl_ethernet_name, "Ethernet"},
        {ui.label, "<html><head/><body><p>Количество попыток переподключения</p></body></html>"},
        {ui.reserve, "Резерв"},
        {ui.lb_reserve_count, "Количество резервных каналов"},
        {ui.use_reserve_ping_timeout, "Время ожидания ответа устройства, мс"},
        {ui.reserve_group_1, "Резерв 1"},
        {ui.reserve_group_2, "Резерв 2"},
        {ui.reserve_group_3, "Резерв 3"},
        {ui.reserve_serial_2, "RS-485"},
        {ui.lbl_reserve_address_3, "Адрес устройства"},
        {ui.reserve_ethernet_1, "Ethernet"},
        {ui.add_tags, "Добавить теги"},
        {ui.logging_enabled, "Включить отладочный журнал для устройства"},
        {ui.tables, "Таблицы"},
        {ui.ok, "ОК"},
        {ui.cancel, "Отмена"},
    };
    for (Text const& t : texts) {
        QVariant const shown =
            t.widget->property(qobject_cast<QGroupBox*>(t.widget) ? "title" : "text");
        EXPECT_EQ(shown.toString(), t.text) << t.widget->objectName();
    }
    EXPECT_EQ(ui.label->textFormat(), Qt::RichText);
    EXPECT_EQ(ui.label->lineWidth(), 0);
    EXPECT_EQ(ui.logging_enabled->toolTip(),
              "Исключает из списка устройств для которых ведутся отладочные журналы в случае "
              "запуска процесса логирования");

    struct Range {
        QSpinBox* box;
        int min, max, step, value;
    } const ranges[] = {
        {ui.address, 1, 31, 1, 1},           {ui.error_try_count, 3, 60, 1, 3},
        {ui.reserve_count, 1, 1, 1, 1},      {ui.reserve_ping_timeout, 300, 1500, 50, 500},
        {ui.reserve_address_1, 1, 31, 1, 1}, {ui.reserve_address_2, 1, 31, 1, 1},
        {ui.reserve_address_3, 1, 31, 1, 1},
    };
    for (Range const& r : ranges) {
        SCOPED_TRACE(r.box->objectName().toStdString());
        EXPECT_EQ(r.box->minimum(), r.min);
        EXPECT_EQ(r.box->maximum(), r.max);
        EXPECT_EQ(r.box->singleStep(), r.step);
        EXPECT_EQ(r.box->value(), r.value);
    }

    EXPECT_TRUE(ui.reserve->isCheckable());
    EXPECT_FALSE(ui.reserve->isChecked());
    EXPECT_FALSE(ui.add_tags->isChecked());
    EXPECT_FALSE(ui.use_reserve_ping_timeout->isChecked());
    for (QLineEdit* ip : {ui.ethernet_name, ui.reserve_ethernet_name_1, ui.reserve_ethernet_name_2,
                          ui.reserve_ethernet_name_3}) {
        EXPECT_EQ(ip->inputMask(), "000.000.000.000");
        EXPECT_EQ(ip->font().family(), "Courier New");
    }
    for (Route const& r : routes(dlg)) {
        EXPECT_TRUE(r.serial->isChecked());
        EXPECT_FALSE(r.serial_name->isEditable());
        EXPECT_EQ(r.serial_name->count(), 0);
        r.ethernet->setChecked(true);
        EXPECT_FALSE(r.serial->isChecked()) << "the two buttons of a route are exclusive";
    }

    // The main grid, by row, column and spans.
    struct Place {
        QWidget* widget;
        int row, column, rows, columns;
    } const places[] = {
        {ui.name, 0, 1, 1, 2},     {ui.address, 1, 1, 1, 2},         {ui.ethernet_name, 2, 1, 1, 2},
        {ui.label, 4, 0, 1, 1},    {ui.error_try_count, 4, 1, 1, 2}, {ui.reserve, 6, 0, 1, 3},
        {ui.add_tags, 7, 0, 1, 2}, {ui.logging_enabled, 8, 0, 1, 3},
    };
    for (Place const& p : places) {
        int const index = ui.gridLayout->indexOf(p.widget);
        ASSERT_GE(index, 0) << p.widget->objectName();
        int row, column, rows, columns;
        ui.gridLayout->getItemPosition(index, &row, &column, &rows, &columns);
        EXPECT_EQ((std::vector<int>{row, column, rows, columns}),
                  (std::vector<int>{p.row, p.column, p.rows, p.columns}))
            << p.widget->objectName();
    }

    // The focus chain meets the listed fields in this order.
    std::vector<QWidget*> const order = {ui.name,    ui.address,  ui.ethernet_name,
                                         ui.reserve, ui.add_tags, ui.tables,
                                         ui.ok,      ui.cancel};
    std::vector<QWidget*> met;
    QWidget* w = ui.name;
    for (int guard = 0; guard < 200 && met.size() < order.size();
         ++guard, w = w->nextInFocusChain())
        if (std::find(order.begin(), order.end(), w) != order.end() &&
            std::find(met.begin(), met.end(), w) == met.end())
            met.push_back(w);
    EXPECT_EQ(met, order);

    // Without a 300-family controller OK only closes.
    dlg.show();
    EXPECT_EQ(press(ui.ok, false), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(Ostrel300DlgForm, AnotherModelIsNotEdited) {
    Plant plant;
    ostrel::ZGK zgk;
    zgk.set_name("Z");
    zgk.set_parent(plant.s);
    Ostrel300Dlg dlg(nullptr, &zgk);
    EXPECT_EQ(dlg.windowTitle(), "Device");
    dlg.show();
    dlg.ui_.name->clear();
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(zgk.name(), "Z");
    EXPECT_EQ(zgk.tags_count(), 0u);
}

TEST(Ostrel300DlgShow, TheControllerAndItsReserveRoutes) {
    Plant plant;
    Ostrel300* d = plant.o300;
    d->set_address(7);
    d->set_ethernet_name("10.1.2.3");
    d->set_error_try_count(80);
    auto settings = d->route_settings();
    settings.reserve_count = 5;
    settings.use_reserve_ping_timeout = true;
    settings.reserve_ping_timeout = 2000;
    settings.reserves[0] = {0, port(5).toStdString(), 9};
    settings.reserves[1] = {1, "10.0.0.7", 12};
    settings.reserves[2] = {0, port(2).toStdString(), 40};  // taken by Other's route
    d->set_route_settings(settings);
    struct Case {
        char const* what;
        bool reserve;
        bool journals;
    } const cases[] = {{"reserve on", true, true}, {"reserve off", false, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        bool const journals_were = Log::enabled_;
        Log::enabled_ = c.journals;
        auto settings = d->route_settings();
        settings.is_reserve = c.reserve;
        d->set_route_settings(settings);
        Ostrel300Dlg dlg(nullptr, d);
        Log::enabled_ = journals_were;
        Ui_Ostrel300Dlg& ui = dlg.ui_;
        std::vector<Route> const r = routes(dlg);
        EXPECT_EQ(dlg.windowTitle(), "Контроллер - О300.547");
        EXPECT_EQ(ui.name->text(), "O300_0");
        EXPECT_EQ(ui.address->value(), 7);
        EXPECT_TRUE(ui.address->isEnabled());
        EXPECT_EQ(ui.ethernet_name->text(), "10.1.2.3");
        EXPECT_FALSE(ui.ethernet_name->isEnabled());
        EXPECT_EQ(ui.logging_enabled->isEnabled(), c.journals);
        EXPECT_EQ(ui.error_try_count->value(), 60);
        EXPECT_EQ(ui.error_try_count->isEnabled(), !c.reserve);
        EXPECT_EQ(ui.reserve->isChecked(), c.reserve);
        EXPECT_EQ(ui.reserve_count->maximum(), 3);
        // The channel's own port and other controllers' routes are not offered.
        for (Route const& route : r)
            EXPECT_EQ(items(route.serial_name), free_ports_from(3));
        EXPECT_FALSE(ui.reserve_ping_timeout->isEnabled() && !c.reserve);
        if (c.reserve) {
            EXPECT_EQ(ui.reserve_count->value(), 3);
            EXPECT_TRUE(ui.use_reserve_ping_timeout->isChecked());
            EXPECT_EQ(ui.reserve_ping_timeout->value(), 1500);
            EXPECT_TRUE(ui.reserve_ping_timeout->isEnabled());
            EXPECT_TRUE(r[0].serial->isChecked());
            EXPECT_EQ(r[0].serial_name->currentText(), port(5));
            EXPECT_EQ(r[0].address->value(), 9);
            EXPECT_TRUE(r[1].ethernet->isChecked());
            EXPECT_EQ(r[1].ethernet_name->text(), "10.0.0.7");
            EXPECT_EQ(r[1].address->value(), 12);
            EXPECT_FALSE(r[1].address->isEnabled());
            EXPECT_FALSE(r[1].serial_name->isEnabled());
            EXPECT_TRUE(r[1].ethernet_name->isEnabled());
            EXPECT_EQ(r[2].serial_name->currentText(), port(3)) << "a taken port gives way";
            EXPECT_EQ(r[2].address->value(), 31);
        } else {
            // The stored values are not shown: the form keeps its defaults.
            EXPECT_EQ(ui.reserve_count->value(), 1);
            EXPECT_FALSE(ui.use_reserve_ping_timeout->isChecked());
            EXPECT_EQ(ui.reserve_ping_timeout->value(), 500);
            for (Route const& route : r) {
                EXPECT_FALSE(route.group->isEnabled());
                EXPECT_TRUE(route.serial->isChecked());
                EXPECT_EQ(route.serial_name->currentText(), port(3));
                EXPECT_EQ(route.address->value(), 1);
                EXPECT_EQ(route.ethernet_name->text(), "...");
            }
        }
    }
}

TEST(Ostrel300DlgShow, A563OnEthernet) {
    Plant plant;
    auto d = plant.fresh<ostrel::Ostrel300_563>(plant.e);
    Ostrel300Dlg dlg(nullptr, d.get());
    EXPECT_EQ(dlg.windowTitle(), "Контроллер - О300.563");
    EXPECT_FALSE(dlg.ui_.address->isEnabled());
    EXPECT_TRUE(dlg.ui_.ethernet_name->isEnabled());
    // On Ethernet the controller's channel holds no port: every port but those taken is free.
    EXPECT_EQ(items(dlg.ui_.reserve_serial_name_1), free_ports_from(3));
}

TEST(Ostrel300DlgShow, WhichReserveFieldsCanBeEdited) {
    struct State {
        bool tries;  // error_try_count enabled
        int tries_value;
        bool ping;  // reserve_ping_timeout enabled
        std::vector<bool> groups;
    };
    struct Case {
        char const* what;
        std::function<void(Ui_Ostrel300Dlg&)> act;
        State expect;
    };
    std::vector<Case> const cases = {
        {"as opened", [](Ui_Ostrel300Dlg&) {}, {true, 10, false, {false, false, false}}},
        {"reserve on: three tries, fixed",
         [](Ui_Ostrel300Dlg& ui) { ui.reserve->setChecked(true); },
         {false, 3, false, {true, false, false}}},
        {"reserve on and off again: the tries stay three, editable",
         [](Ui_Ostrel300Dlg& ui) {
             ui.reserve->setChecked(true);
             ui.reserve->setChecked(false);
         },
         {true, 3, false, {false, false, false}}},
        {"two routes",
         [](Ui_Ostrel300Dlg& ui) {
             ui.reserve->setChecked(true);
             ui.reserve_count->setValue(2);
         },
         {false, 3, false, {true, true, false}}},
        {"ping timeout switched on",
         [](Ui_Ostrel300Dlg& ui) {
             ui.reserve->setChecked(true);
             ui.use_reserve_ping_timeout->setChecked(true);
             ui.reserve_count->setValue(3);
         },
         {false, 3, true, {true, true, true}}},
        {"reserve off after all that",
         [](Ui_Ostrel300Dlg& ui) {
             ui.reserve->setChecked(true);
             ui.use_reserve_ping_timeout->setChecked(true);
             ui.reserve_count->setValue(3);
             ui.reserve->setChecked(false);
         },
         {true, 3, false, {false, false, false}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Plant plant;
        plant.o300->set_error_try_count(10);
        Ostrel300Dlg dlg(nullptr, plant.o300);
        c.act(dlg.ui_);
        EXPECT_EQ(dlg.ui_.error_try_count->isEnabled(), c.expect.tries);
        EXPECT_EQ(dlg.ui_.error_try_count->value(), c.expect.tries_value);
        EXPECT_EQ(dlg.ui_.reserve_ping_timeout->isEnabled(), c.expect.ping);
        std::vector<bool> groups;
        for (Route const& r : routes(dlg))
            groups.push_back(r.group->isEnabled());
        EXPECT_EQ(groups, c.expect.groups);
    }

    // A route switched to Ethernet and back.
    Plant plant;
    Ostrel300Dlg dlg(nullptr, plant.o300);
    dlg.ui_.reserve->setChecked(true);
    Route const r = routes(dlg)[0];
    for (bool ethernet : {true, false}) {
        (ethernet ? r.ethernet : r.serial)->setChecked(true);
        EXPECT_EQ(r.serial_name->isEnabled(), !ethernet);
        EXPECT_EQ(r.address->isEnabled(), !ethernet);
        EXPECT_EQ(r.ethernet_name->isEnabled(), ethernet);
    }
    // The ping timeout moves in steps of 50 and stays within its range.
    QSpinBox* ping = dlg.ui_.reserve_ping_timeout;
    ping->stepBy(1);
    EXPECT_EQ(ping->value(), 550);
    ping->stepBy(100);
    EXPECT_EQ(ping->value(), 1500);
    ping->stepBy(-100);
    EXPECT_EQ(ping->value(), 300);
}

struct OkCase {
    char const* what;
    std::function<void(Ostrel300Dlg&)> edit;
    QString error;  // empty when accepted
    std::function<void(Ostrel300&)> check;
};

// The controller "O300_0" with reserve routes on, stored as below, edited in the dialog.
void run_ok_cases(std::vector<OkCase> const& cases, std::function<Channel*(Plant&)> channel_of) {
    for (OkCase const& c : cases) {
        SCOPED_TRACE(c.what);
        Plant plant;
        Ostrel300* d = plant.o300;
        if (Channel* other = channel_of(plant); other != plant.s) {
            d = new Ostrel300();
            d->set_name("O300_0");
            other->add_child(d);
            d->CreateTags();
        }
        auto settings = d->route_settings();
        settings.is_reserve = true;
        settings.reserve_count = 2;
        settings.address = 4;
        d->set_error_try_count(10);
        settings.reserve_ping_timeout = 200;
        settings.reserves[0] = {0, port(5).toStdString(), 9};
        settings.reserves[1] = {1, "10.0.0.7", 12};
        settings.reserves[2] = {0, "kept", 13};
        d->set_route_settings(settings);
        size_t const tags = d->tags_count();
        Ostrel300Dlg dlg(nullptr, d);
        dlg.show();
        c.edit(dlg);
        bool const refused = !c.error.isEmpty();
        EXPECT_EQ(press(dlg.ui_.ok, refused), c.error);
        if (refused) {
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(d->name(), "O300_0");
            EXPECT_EQ(d->ethernet_name(), "");
            EXPECT_EQ(d->route_settings().reserve_count, 2);
            EXPECT_EQ(d->route_settings().reserves[0].name, port(5).toStdString());
            EXPECT_EQ(d->route_settings().reserve_ping_timeout, 200);
            EXPECT_EQ(d->tags_count(), tags);
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            c.check(*d);
        }
    }
}

Channel* serial(Plant& p) {
    return p.s;
}

QString const kDuplicate = "Ошибка|Дублирование параметров связи для разных устройств.";
QString const kBadIp = "IP-адрес должен состоять из четырёх чисел от 0 до 255.";

TEST(Ostrel300DlgOk, ValidatesAndWrites) {
    std::vector<OkCase> const cases = {
        {"as opened: stored values written back, the clamped ones clamped", [](Ostrel300Dlg&) {},
         "",
         [](Ostrel300& d) {
             EXPECT_EQ(d.name(), "O300_0");
             EXPECT_EQ(d.address(), 4);
             // The IP field is not used on a serial channel: its empty text stays empty, never
             // the broadcast address.
             EXPECT_EQ(d.ethernet_name(), "");
             EXPECT_EQ(d.error_try_count(), 10);
             EXPECT_TRUE(d.route_settings().is_reserve);
             EXPECT_EQ(d.route_settings().reserve_ping_timeout, 300);
             EXPECT_EQ(d.route_settings().reserve_count, 2);
             EXPECT_EQ(d.route_settings().reserves[0].type, 0);
             EXPECT_EQ(d.route_settings().reserves[0].name, port(5).toStdString());
             EXPECT_EQ(d.route_settings().reserves[0].address, 9);
             EXPECT_EQ(d.route_settings().reserves[1].type, 1);
             EXPECT_EQ(d.route_settings().reserves[1].name, "10.0.0.7");
             EXPECT_EQ(d.route_settings().reserves[1].address, 12);
             EXPECT_EQ(d.route_settings().reserves[2].name, "kept");
         }},
        {"empty name", [](Ostrel300Dlg& dlg) { dlg.ui_.name->clear(); },
         "Ошибка|Имя контроллера должно быть задано.", nullptr},
        {"name of a controller on another channel",
         [](Ostrel300Dlg& dlg) { dlg.ui_.name->setText("Other"); }, "",
         [](Ostrel300& d) { EXPECT_EQ(d.name(), "Other"); }},
        {"two serial routes on one port with one address",
         [](Ostrel300Dlg& dlg) {
             std::vector<Route> const r = routes(dlg);
             set_route(r[0], port(7), 3);
             set_route(r[1], port(7), 3);
         },
         kDuplicate, nullptr},
        {"one port, two addresses",
         [](Ostrel300Dlg& dlg) {
             std::vector<Route> const r = routes(dlg);
             set_route(r[0], port(7), 3);
             set_route(r[1], port(7), 4);
         },
         "",
         [](Ostrel300& d) {
             EXPECT_EQ(d.route_settings().reserves[0].name, port(7).toStdString());
             EXPECT_EQ(d.route_settings().reserves[1].type, 0);
             EXPECT_EQ(d.route_settings().reserves[1].name, port(7).toStdString());
             EXPECT_EQ(d.route_settings().reserves[1].address, 4);
         }},
        {"one IP on two Ethernet routes, normalised, with the addresses shown",
         [](Ostrel300Dlg& dlg) {
             dlg.ui_.reserve_count->setValue(3);
             std::vector<Route> const r = routes(dlg);
             set_route(r[0], "192.168.001.010");
             set_route(r[2], "192.168.1.10");
             r[2].address->setValue(13);
         },
         "",
         [](Ostrel300& d) {
             EXPECT_EQ(d.route_settings().reserve_count, 3);
             for (int i : {0, 2}) {
                 EXPECT_EQ(d.route_settings().reserves[i].type, 1);
                 EXPECT_EQ(d.route_settings().reserves[i].name, "192.168.1.10");
             }
             EXPECT_EQ(d.route_settings().reserves[0].address, 9);
             EXPECT_EQ(d.route_settings().reserves[2].address, 13);
         }},
        {"a duplicate beyond the route count is not compared, nor written",
         [](Ostrel300Dlg& dlg) {
             dlg.ui_.reserve_count->setValue(3);
             std::vector<Route> const r = routes(dlg);
             set_route(r[1], port(7), 3);
             set_route(r[2], port(7), 3);
             dlg.ui_.reserve_count->setValue(2);
         },
         "",
         [](Ostrel300& d) {
             EXPECT_EQ(d.route_settings().reserves[1].name, port(7).toStdString());
             EXPECT_EQ(d.route_settings().reserves[2].name, "kept");
         }},
        {"reserve off: duplicates pass, the reserve settings keep their values",
         [](Ostrel300Dlg& dlg) {
             std::vector<Route> const r = routes(dlg);
             set_route(r[0], port(7), 3);
             set_route(r[1], port(7), 3);
             dlg.ui_.reserve->setChecked(false);
             dlg.ui_.error_try_count->setValue(20);
         },
         "",
         [](Ostrel300& d) {
             EXPECT_FALSE(d.route_settings().is_reserve);
             EXPECT_EQ(d.error_try_count(), 20);
             EXPECT_EQ(d.route_settings().reserve_ping_timeout, 200);
             EXPECT_EQ(d.route_settings().reserves[0].name, port(5).toStdString());
             EXPECT_EQ(d.route_settings().reserves[1].type, 1);
         }},
        {"a serial route that repeats the main route's port and address is refused",
         [](Ostrel300Dlg& dlg) {
             std::vector<Route> const r = routes(dlg);
             // The port list leaves the channel's own port out; a route still set to it (by hand
             // or from an older file) must not pass.
             r[0].serial_name->addItem(port(0));
             set_route(r[0], port(0), 4);
         },
         kDuplicate, nullptr},
        {"the main route's port with another address is a route of its own",
         [](Ostrel300Dlg& dlg) {
             std::vector<Route> const r = routes(dlg);
             r[0].serial_name->addItem(port(0));
             set_route(r[0], port(0), 5);
         },
         "",
         [](Ostrel300& d) {
             EXPECT_EQ(d.route_settings().reserves[0].name, port(0).toStdString());
         }},
        {"an Ethernet route without an IP address",
         [](Ostrel300Dlg& dlg) { set_route(routes(dlg)[1], ""); }, "Ошибка|Резерв 2: " + kBadIp,
         nullptr},
        {"an Ethernet route with an octet above 255",
         [](Ostrel300Dlg& dlg) { set_route(routes(dlg)[0], "300.1.1.1"); },
         "Ошибка|Резерв 1: " + kBadIp, nullptr},
        {"an Ethernet route beyond the route count is neither checked nor written",
         [](Ostrel300Dlg& dlg) {
             dlg.ui_.reserve_count->setValue(3);
             set_route(routes(dlg)[2], "");
             dlg.ui_.reserve_count->setValue(2);
         },
         "", [](Ostrel300& d) { EXPECT_EQ(d.route_settings().reserves[2].name, "kept"); }},
        {"reserve off: the routes' IP addresses are not checked",
         [](Ostrel300Dlg& dlg) {
             set_route(routes(dlg)[1], "1.2");
             dlg.ui_.reserve->setChecked(false);
         },
         "", [](Ostrel300& d) { EXPECT_EQ(d.route_settings().reserves[1].name, "10.0.0.7"); }},
        {"the main route is compared with the address being entered",
         [](Ostrel300Dlg& dlg) {
             std::vector<Route> const r = routes(dlg);
             r[0].serial_name->addItem(port(0));
             set_route(r[0], port(0), 5);
             dlg.ui_.address->setValue(5);
         },
         kDuplicate, nullptr},
    };
    run_ok_cases(cases, serial);
}

TEST(Ostrel300DlgOk, OnEthernetTheMainRouteIsNoSerialRoute) {
    std::vector<OkCase> const cases = {
        {"a serial route with the bus address of the controller",
         [](Ostrel300Dlg& dlg) {
             set_route(routes(dlg)[0], port(3), 4);
             dlg.ui_.ethernet_name->setText("010.000.000.001");
         },
         "",
         [](Ostrel300& d) {
             EXPECT_EQ(d.route_settings().reserves[0].name, port(3).toStdString());
             EXPECT_EQ(d.ethernet_name(), "10.0.0.1");
         }},
        {"the same IP as the main route",
         [](Ostrel300Dlg& dlg) { dlg.ui_.ethernet_name->setText("10.0.0.7"); }, "",
         [](Ostrel300& d) { EXPECT_EQ(d.route_settings().reserves[1].name, "10.0.0.7"); }},
    };
    run_ok_cases(cases, [](Plant& p) { return p.e; });
}

// On Ethernet the main route is the controller's IP address: checked as the controller dialog
// checks it.
TEST(Ostrel300DlgOk, OnEthernetTheIpAddressIsChecked) {
    std::vector<OkCase> const cases = {
        {"no IP address", [](Ostrel300Dlg&) {}, "Ошибка|" + kBadIp, nullptr},
        {"three numbers", [](Ostrel300Dlg& dlg) { dlg.ui_.ethernet_name->setText("10.0.0"); },
         "Ошибка|" + kBadIp, nullptr},
        {"an octet above 255",
         [](Ostrel300Dlg& dlg) { dlg.ui_.ethernet_name->setText("10.0.0.256"); },
         "Ошибка|" + kBadIp, nullptr},
        {"a good main address and a reserve route without one",
         [](Ostrel300Dlg& dlg) {
             dlg.ui_.ethernet_name->setText("10.0.0.1");
             set_route(routes(dlg)[1], "");
         },
         "Ошибка|Резерв 2: " + kBadIp, nullptr},
        {"a good address, normalised",
         [](Ostrel300Dlg& dlg) { dlg.ui_.ethernet_name->setText("192.168.001.020"); }, "",
         [](Ostrel300& d) { EXPECT_EQ(d.ethernet_name(), "192.168.1.20"); }},
    };
    run_ok_cases(cases, [](Plant& p) { return p.e; });
}

// A new controller as the add command makes it, confirmed as the dialog opens: on Ethernet it
// needs its address; on a serial line its file keeps an empty one.
TEST(Ostrel300DlgOk, ANewControllerIsSavedWithTheAddressItWasGiven) {
    struct Case {
        char const* name;
        bool ethernet;
        char const* typed;  // nullptr: the field as it opens
        bool refused;
        char const* saved;
    } const cases[] = {
        {"Ethernet, no address", true, nullptr, true, ""},
        {"Ethernet, an address", true, "10.0.0.9", false, "10.0.0.9"},
        {"serial line", false, nullptr, false, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant;
        auto d = plant.fresh(c.ethernet ? plant.e : plant.s);
        Ostrel300Dlg dlg(nullptr, d.get());
        dlg.show();
        if (c.typed)
            dlg.ui_.ethernet_name->setText(c.typed);
        EXPECT_EQ(press(dlg.ui_.ok, c.refused), c.refused ? "Ошибка|" + kBadIp : QString());
        EXPECT_EQ(dlg.isVisible(), c.refused);
        EXPECT_EQ(d->tags_count() == 0, c.refused) << "a refused controller is not made";
        pugi::xml_document doc;
        pugi::xml_node element = doc.append_child("Device");
        d->Save(element);
        EXPECT_STREQ(element.attribute("EthernetName").value(), c.saved);
    }
}

TEST(Ostrel300DlgOk, TheNameOfASiblingIsRefused) {
    Plant plant;
    auto d = plant.fresh(plant.s);
    Ostrel300Dlg dlg(nullptr, d.get());
    dlg.show();
    dlg.ui_.name->setText("O300_0");
    EXPECT_EQ(press(dlg.ui_.ok, true), "Ошибка|Контроллер с именем 'O300_0' уже существует.");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(d->tags_count(), 0u);
}

TEST(Ostrel300DlgOk, EveryPortTakenLeavesTheRouteWithoutAPort) {
    ostrel::OpcUAServer root;
    for (int n = 0; n <= 30; ++n) {
        auto* c = new Channel(Channel::Serial, port(n).toStdString());
        c->set_name("C" + std::to_string(n));
        root.add_child(c);
    }
    auto* d = new Ostrel300();
    static_cast<Channel*>(root.child(0))->add_child(d);
    auto settings = d->route_settings();
    settings.reserves[0] = {0, port(5).toStdString(), 2};
    d->set_route_settings(settings);
    Ostrel300Dlg dlg(nullptr, d);
    for (Route const& r : routes(dlg))
        EXPECT_EQ(r.serial_name->count(), 0);
    dlg.show();
    dlg.ui_.reserve->setChecked(true);
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(d->route_settings().reserves[0].type, 0);
    EXPECT_EQ(d->route_settings().reserves[0].name, "");
    EXPECT_EQ(d->route_settings().reserves[0].address, 1);
    EXPECT_EQ(d->error_try_count(), 3);
}

bool is_cell(Tag const& t) {
    return t.type_ == Tag::TableCell;
}
bool is_memory(Tag const& t) {
    return t.type_ == Tag::MemoryCell;
}

TEST(Ostrel300DlgTables, ANewControllerPublishesAllButTheMemoryCells) {
    Plant plant;
    auto d = plant.fresh(plant.s);
    Ostrel300Dlg dlg(nullptr, d.get());
    dlg.show();
    enter_tables(dlg, {{1, 3}, {4, 2}});
    dlg.ui_.add_tags->setChecked(true);
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(d->GetTables(), (Tables{{1, 3}, {4, 2}}));
    EXPECT_EQ(count(*d, is_cell), 5);
    int const memory = count(*d, is_memory);
    EXPECT_GT(memory, 0);
    EXPECT_EQ(count(*d, [](Tag const& t) { return t.status_ == Tag::Active; }),
              count(*d, [](Tag const&) { return true; }) - memory);
    EXPECT_EQ(count(*d, [](Tag const& t) { return is_memory(t) && t.status_ != Tag::Available; }),
              0);
}

TEST(Ostrel300DlgTables, EditingOnlyTheTablesKeepsWhatWasPublished) {
    Plant plant;
    Ostrel300* d = plant.o300;
    d->CreateTablesTags({{1, 4}});
    d->SetTagsStatus(Tag::Available, Tag::Active, is_cell);
    auto const not_cell = [](Tag const& t) { return !is_cell(t); };
    int const others = count(*d, not_cell);
    Ostrel300Dlg dlg(nullptr, d);
    dlg.show();
    enter_tables(dlg, {{1, 2}, {2, 2}});
    EXPECT_EQ(d->GetTables(), (Tables{{1, 4}})) << "the controller waits for OK";
    EXPECT_EQ(press(dlg.ui_.ok, false), "");
    EXPECT_EQ(d->GetTables(), (Tables{{1, 2}, {2, 2}}));
    EXPECT_EQ(count(*d, is_cell), 4);
    EXPECT_EQ(count(*d, not_cell), others);
    for (size_t i = 0; i < d->tags_count(); ++i) {
        Tag const* t = d->tag(i);
        if (t && is_cell(*t)) {
            EXPECT_EQ(t->status_, t->number_ <= 256 ? Tag::Active : Tag::Available) << t->number_;
        }
    }
}

TEST(Ostrel300DlgTables, CancelChangesNothingTablesIncluded) {
    Plant plant;
    Ostrel300* d = plant.o300;
    d->CreateTablesTags({{1, 4}});
    size_t const tags = d->tags_count();
    Ostrel300Dlg dlg(nullptr, d);
    dlg.show();
    // A cancelled tables dialog leaves the dialog's map: OK would keep table 1.
    enter_tables(dlg, {{9, 9}}, false);
    enter_tables(dlg, {{2, 8}});
    dlg.ui_.name->setText("Renamed");
    dlg.ui_.reserve->setChecked(true);
    dlg.ui_.add_tags->setChecked(true);
    press(dlg.ui_.cancel, false);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(d->name(), "O300_0");
    EXPECT_FALSE(d->route_settings().is_reserve);
    EXPECT_EQ(d->GetTables(), (Tables{{1, 4}}));
    EXPECT_EQ(d->tags_count(), tags);
    EXPECT_EQ(count(*d, [](Tag const& t) { return t.status_ == Tag::Active; }), 0);

    Ostrel300Dlg again(nullptr, d);
    again.show();
    enter_tables(again, {{9, 9}}, false);
    EXPECT_EQ(press(again.ui_.ok, false), "");
    EXPECT_EQ(d->GetTables(), (Tables{{1, 4}}));
}

}  // namespace

// A route the operator has not set yet offers the first port the machine has, so that ticking
// the reserve does not name a port that is not there; the first free port where none is.
TEST(Ostrel300DlgRoutes, NewRoutesOfferAPortThatExists) {
    struct Case {
        char const* name;
        QStringList present;
        int stored_routes;  // routes 1.. stored on ttyS4
        QStringList shown;  // the port shown by routes 1, 2 and 3
    } const cases[] = {
        {"no port there", {}, 0, {port(3), port(3), port(3)}},
        {"ttyS7 there", {port(7)}, 0, {port(7), port(7), port(7)}},
        {"a taken port there", {port(0), port(2), port(9)}, 0, {port(9), port(9), port(9)}},
        {"a stored route keeps its port", {port(7)}, 1, {port(4), port(7), port(7)}},
    };
    for (auto const& c : cases) {
        PresentPorts const present(c.present);
        Plant plant;
        if (c.stored_routes > 0) {
            auto settings = plant.o300->route_settings();
            settings.is_reserve = true;
            settings.reserve_count = c.stored_routes;
            for (int i = 0; i < c.stored_routes; ++i)
                settings.reserves[i] = {0, port(4).toStdString(), 1};
            plant.o300->set_route_settings(settings);
        }
        Ostrel300Dlg dlg(nullptr, plant.o300);
        QStringList shown;
        for (Route const& r : routes(dlg))
            shown << r.serial_name->currentText();
        EXPECT_EQ(shown, c.shown) << c.name;
        // Ticked and confirmed as it stands, the first route stores the port shown.
        dlg.ui_.reserve->setChecked(true);
        EXPECT_EQ(press(dlg.ui_.ok, false), "") << c.name;
        EXPECT_EQ(plant.o300->route_settings().reserves[0].name, c.shown[0].toStdString())
            << c.name;
    }
}
