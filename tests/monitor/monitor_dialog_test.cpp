// The monitor dialog against the program's own server and a simulated ZGK: the table shows every
// published variable with its live value, the filter waits for the last keystroke, a write goes
// to the controller and comes back, and the monitor copes with a server that is not there or
// goes away.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>
#include <functional>

#include "app_test_env.h"
#include "edit_helpers.h"
#include "event_loop_wait.h"
#include "modal_script.h"
#include "model/zgk.h"
#include "monitor/devicemonitordlg.h"
#include "monitor/nodemonitormodel.h"
#include "monitor/nodemonitormodelproxy.h"
#include "monitor/opcuaclient.h"
#include "monitor_fixture.h"
#include "opcua/server.h"
#include "opcua/statuscodes.h"
#include "refusing_port.h"
#include "runtime/opcua_server.h"
#include "server_object_fixture.h"

namespace {

QStringList shown_ids(DeviceMonitorDlg& dlg) {
    QStringList ids;
    QAbstractItemModel* view = dlg.tree_view()->model();
    for (int r = 0; r < view->rowCount(); ++r)
        ids << view->index(r, 0).data().toString();
    return ids;
}

void make_current(DeviceMonitorDlg& dlg, int view_row) {
    QTreeView* tree = dlg.tree_view();
    tree->setCurrentIndex(tree->model()->index(view_row, 0));
}

// Every row's time cell is wide enough for its text and lies inside the view.
bool times_show_whole(DeviceMonitorDlg& dlg) {
    QCoreApplication::processEvents();
    QTreeView* tree = dlg.tree_view();
    QAbstractItemModel* view = tree->model();
    QStyleOptionViewItem option;
    option.initFrom(tree);
    for (int r = 0; r < view->rowCount(); ++r) {
        QModelIndex const time = view->index(r, 3);
        QRect const cell = tree->visualRect(time);
        if (time.data().toString().isEmpty() ||
            cell.width() < tree->itemDelegate()->sizeHint(option, time).width() ||
            cell.left() < 0 || cell.right() >= tree->viewport()->width())
            return false;
    }
    return view->rowCount() > 0;
}

bool every_status_is(DeviceMonitorDlg& dlg, QString const& status) {
    NodeMonitorModel* model = dlg.model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 2).data().toString() != status)
            return false;
    return model->rowCount() > 0;
}

}  // namespace

TEST_F(MonitorTest, ShowsEveryPublishedVariableWithItsLiveValue) {
    auto dlg = open_monitor();
    EXPECT_EQ(shown_ids(*dlg), published()) << "one row per variable, sorted by node id";
    QAbstractItemModel* view = dlg->tree_view()->model();
    EXPECT_EQ(view->headerData(0, Qt::Horizontal).toString(), "Идентификатор узла");
    EXPECT_EQ(view->headerData(1, Qt::Horizontal).toString(), "Значение");
    EXPECT_EQ(view->headerData(2, Qt::Horizontal).toString(), "Статус");
    EXPECT_EQ(view->headerData(3, Qt::Horizontal).toString(), "Время");
    EXPECT_EQ(
        dlg->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->text(),
        "Отключение от сервера");
    EXPECT_TRUE(wait_until([&] {
        return cell(*dlg, "IN-01.STATUS", 1) == "3" && cell(*dlg, "IN-02.STATUS", 1) == "5";
    })) << cell(*dlg, "IN-01.STATUS", 1)
        << " " << cell(*dlg, "IN-02.STATUS", 1);
    EXPECT_EQ(cell(*dlg, "IN-01.STATUS", 2), "Good");

    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QString const out = QString(OSTREL_TEST_OUTPUT_DIR) + "/monitor_dialog.png";
    EXPECT_TRUE(dlg->grab().save(out, "PNG")) << out;

    // The controller goes silent: its tags turn bad on the server, and so in the table.
    sim_.reset();
    EXPECT_TRUE(wait_until([&] { return every_status_is(*dlg, "BadCommunicationError"); }, 20000))
        << cell(*dlg, "IN-01.STATUS", 2);
    // A node id as long as a large plant's (a long channel's and controller's name) takes no
    // room from the time: every time shows whole, inside the dialog at its first size.
    opcua::DataValue bad;
    bad.setStatus(opcua::status::BadCommunicationError);
    dlg->model()->updateNodeValue(
        opcua::NodeId(1,
                      "Merovan.Котельная на Заречной улице.Ostrel300_563 насосной станции "
                      "номер два.AI-01-01.STATUS"),
        bad);
    EXPECT_TRUE(wait_until([&] { return view->rowCount() == published().size() + 1; }));
    EXPECT_TRUE(wait_until([&] { return times_show_whole(*dlg); }, 3000));
    QString const silent = QString(OSTREL_TEST_OUTPUT_DIR) + "/monitor_dialog_silent.png";
    EXPECT_TRUE(dlg->grab().save(silent, "PNG")) << silent;
    dlg->reject();
    EXPECT_FALSE(dlg->client()->thread_.joinable());
}

TEST_F(MonitorTest, TheFilterAppliesOneSecondAfterTheLastKeystroke) {
    auto dlg = open_monitor();
    dlg->show();
    int const all = published().size();
    QAbstractItemModel* view = dlg->tree_view()->model();
    EXPECT_EQ(dlg->filter_timer()->interval(), 1000);
    EXPECT_TRUE(dlg->filter_timer()->isSingleShot());

    QTest::keyClicks(dlg->filter_edit(), "in");
    QTest::keyClicks(dlg->filter_edit(), "-01");
    EXPECT_TRUE(dlg->filter_timer()->isActive());
    EXPECT_EQ(view->rowCount(), all) << "nothing is filtered while typing";
    EXPECT_TRUE(dlg->proxy()->filterRegExp().isEmpty());
    ASSERT_TRUE(wait_until([&] { return !dlg->filter_timer()->isActive(); }, 3000));
    EXPECT_EQ(dlg->proxy()->filterRegExp().pattern(), "in-01") << "one filter, with the whole text";
    EXPECT_EQ(dlg->proxy()->filterRegExp().caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(shown_ids(*dlg),
              QStringList({QString::fromStdString("ns=1;s=Merovan.Line.ZGK.IN-01.CV"),
                           QString::fromStdString("ns=1;s=Merovan.Line.ZGK.IN-01.STATUS")}));

    // Any column counts: the status column of every row reads "Good" once polled.
    ASSERT_TRUE(wait_until([&] { return every_status_is(*dlg, "Good"); }));
    dlg->filter_edit()->setText("gOOd");
    ASSERT_TRUE(wait_until([&] { return !dlg->filter_timer()->isActive(); }, 3000));
    EXPECT_EQ(view->rowCount(), all);
    dlg->filter_edit()->setText("nowhere");
    ASSERT_TRUE(wait_until([&] { return !dlg->filter_timer()->isActive(); }, 3000));
    EXPECT_EQ(view->rowCount(), 0);
    dlg->filter_edit()->clear();
    EXPECT_EQ(view->rowCount(), 0);
    ASSERT_TRUE(wait_until([&] { return !dlg->filter_timer()->isActive(); }, 3000));
    EXPECT_EQ(view->rowCount(), all);
}

TEST_F(MonitorTest, AWriteToAnOutputReachesTheControllerAndComesBack) {
    auto dlg = open_monitor();
    QAction* write = dlg->write_action();
    EXPECT_TRUE(write->isEnabled()) << "enabled while no row is current";
    EXPECT_TRUE(dlg->context_menu()->actions().contains(write));

    // A read-only input disables the command; the writable output enables it.
    make_current(*dlg, view_row(*dlg, "IN-01.STATUS"));
    EXPECT_FALSE(write->isEnabled());
    make_current(*dlg, view_row(*dlg, "OUT-L1.1.CV"));
    EXPECT_TRUE(wait_until([&] { return write->isEnabled(); }, 5000));

    ModalScript script;
    script.then<QInputDialog>([](QInputDialog* input) {
        EXPECT_EQ(input->windowTitle(), "Асинхронная запись");
        EXPECT_EQ(input->labelText(), "ns=1;s=Merovan.Line.ZGK.OUT-L1.1.CV");
        EXPECT_EQ(input->inputMode(), QInputDialog::IntInput);
        EXPECT_EQ(input->intMinimum(), 0);
        EXPECT_EQ(input->intMaximum(), 255);
        EXPECT_EQ(input->intValue(), 0);
        input->setIntValue(1);
        input->accept();
    });
    write->trigger();
    EXPECT_TRUE(script.done());
    // SET_OUT (18) goes to the controller, which then reports the output on.
    EXPECT_TRUE(wait_until(
        [&] {
            for (std::string const& line : sim_->wait_lines("request ", 0))
                if (line.find(" 18 ") != std::string::npos)
                    return true;
            return false;
        },
        10000));
    EXPECT_TRUE(wait_until([&] { return cell(*dlg, "OUT-L1.1.CV", 1) == "1"; }, 10000))
        << cell(*dlg, "OUT-L1.1.CV", 1);
}

TEST_F(MonitorTest, AWriteTheServerRefusesShowsItsStatusAndNothingSelectedWritesNothing) {
    auto dlg = open_monitor();
    ModalScript script;
    // Nothing selected: no input, no write, no message (an unexpected dialog fails the script).
    dlg->tree_view()->selectionModel()->clearSelection();
    dlg->write_asynch(false);

    // The input is read-only on the server: the write comes back refused.
    make_current(*dlg, view_row(*dlg, "IN-02.STATUS"));
    QString refusal;
    script.then<QInputDialog>([](QInputDialog* input) {
        input->setIntValue(9);
        input->accept();
    });
    script.then<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Merovan.OstrelOpcServer");
        EXPECT_EQ(box->text(), "Ошибка записи");
        refusal = box->informativeText();
        press(box, QMessageBox::Ok);
    });
    dlg->write_asynch(false);
    EXPECT_TRUE(
        wait_until([&] { return script.done() && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_TRUE(refusal.startsWith("Bad")) << refusal;

    // A Float asks for a decimal with five places; cancelling it writes nothing and says nothing.
    make_current(*dlg, view_row(*dlg, "IN-01.CV"));
    script.then<QInputDialog>([](QInputDialog* input) {
        EXPECT_EQ(input->inputMode(), QInputDialog::DoubleInput);
        EXPECT_EQ(input->doubleDecimals(), 5);
        EXPECT_EQ(input->doubleMinimum(), -2147483647.0);
        EXPECT_EQ(input->doubleMaximum(), 2147483647.0);
        input->reject();
    });
    dlg->write_asynch(false);
    EXPECT_TRUE(script.done());
    make_current(*dlg, view_row(*dlg, "IN-02.STATUS"));

    // A refusal still on its way when the dialog goes is shown nowhere.
    script.then<QInputDialog>([](QInputDialog* input) {
        input->setIntValue(9);
        input->accept();
    });
    dlg->write_asynch(false);
    EXPECT_TRUE(script.done());
    dlg.reset();
    auto next = open_monitor();  // the answer has come meanwhile
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MonitorTest, AStartWithoutServerGivesUpAndClosesCleanly) {
    size_t const threads = ostrel::testing::thread_count();
    RefusingPort const nobody;
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(nobody.port());
    ModalScript script;
    bool told = false;
    script.then<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "OstrelOpcUAServer");
        EXPECT_EQ(box->text(), "Не удалось начать наблюдение");
        told = true;
        press(box, QMessageBox::Ok);
    });
    auto dlg = open_monitor(false);
    EXPECT_FALSE(told) << "the dialog is up while the client tries";
    EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(wait_until([&] { return told; },
                           static_cast<int>(3 * ostrel::OpcUAClient::kConnectBudget.count())));
    EXPECT_EQ(dlg->cursor().shape(), Qt::ArrowCursor) << "the busy cursor is gone";
    EXPECT_EQ(dlg->model()->rowCount(), 0);
    dlg->reject();  // no box: the script has no step for one
    EXPECT_FALSE(dlg->client()->thread_.joinable());
    dlg.reset();
    EXPECT_EQ(ostrel::testing::thread_count(), threads);
}

TEST_F(MonitorTest, TheServerGoingAwayLeavesTheLastValuesMarkedDisconnected) {
    struct Case {
        char const* name;
        std::function<void(ostrel::OpcUAServer&)> end;
    } const cases[] = {
        {"stopped from the window", [](ostrel::OpcUAServer& root) { root.stop(); }},
        {"the endpoint ends", [](ostrel::OpcUAServer& root) { root.server_->stop(); }},
    };
    for (auto const& c : cases) {
        if (!root_->is_running()) {
            root_->stop();
            ASSERT_TRUE(root_->start(nullptr)) << c.name;
            url_ = "opc.tcp://127.0.0.1:" + std::to_string(root_->server_->getPort());
        }
        auto dlg = open_monitor();
        ASSERT_TRUE(wait_until([&] { return cell(*dlg, "IN-01.STATUS", 1) == "3"; })) << c.name;
        c.end(*root_);
        EXPECT_TRUE(wait_until([&] { return every_status_is(*dlg, "BadDisconnect"); })) << c.name;
        EXPECT_EQ(cell(*dlg, "IN-01.STATUS", 1), "3") << c.name << ": the last value stays";
        EXPECT_FALSE(dlg->client()->is_monitoring()) << c.name;
        dlg->reject();
        EXPECT_FALSE(dlg->client()->thread_.joinable()) << c.name;
    }
}

TEST_F(MonitorTest, OpeningAndClosingFiftyTimesLeavesNothingBehind) {
    open_monitor()->reject();  // the toolkit's and the client's lazy set-up happen once
    ASSERT_TRUE(wait_until([] { return true; }, 0));
    size_t const threads = ostrel::testing::thread_count();
    size_t const descriptors = ostrel::testing::open_descriptors();
    for (int i = 0; i < 50; ++i) {
        auto dlg = open_monitor();
        ASSERT_EQ(dlg->model()->rowCount(), published().size()) << "opening " << i;
        dlg->reject();
    }
    EXPECT_EQ(ostrel::testing::thread_count(), threads);
    // The server closes its side of each connection as it notices the client's close.
    EXPECT_TRUE(
        wait_until([&] { return ostrel::testing::open_descriptors() <= descriptors; }, 5000))
        << ostrel::testing::open_descriptors() << " descriptors, " << descriptors << " before";
}
