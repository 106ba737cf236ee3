// The automatic configuration: the search dialog driven as the operator would, the probes made
// against simulated controllers on a pseudo-terminal and on TCP (loopback addresses only).

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "autoconfigdlg.h"
#include "branchesproxymodel.h"
#include "config_fixture.h"
#include "edit_helpers.h"
#include "model/device.h"
#include "server_root.h"
#include "sim_peer.h"

namespace {

// What the operator does in the search dialog: tick these ports (added to the list when the
// machine has no such device), type these addresses, then OK or Cancel.
struct Search {
    QStringList ports;
    QStringList addresses;
    bool ok = true;
};

void fill(AutoConfigDlg* dlg, Search const& search) {
    for (QString const& port : search.ports) {
        auto found = dlg->ui_.serial_names->findItems(port, Qt::MatchExactly);
        QListWidgetItem* item =
            found.isEmpty() ? new QListWidgetItem(port, dlg->ui_.serial_names) : found.first();
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    for (QString const& address : search.addresses) {
        dlg->ui_.add->click();
        auto* list = dlg->ui_.ip_addresses;
        auto* editor = qobject_cast<QLineEdit*>(list->itemWidget(list->item(list->count() - 1)));
        ASSERT_NE(editor, nullptr);
        // The row's mask holds three digits an octet: "127.0.0.1" is typed 127000000001.
        QString digits;
        for (QString const& octet : address.split('.', Qt::SkipEmptyParts))
            digits += octet.rightJustified(3, '0');
        QTest::keyClicks(editor, digits);
    }
    // The search probes loopback addresses only: anything else typed wrongly is not searched.
    bool loopback = true;
    for (std::string const& address : dlg->get_ip_addresses())
        loopback = loopback && address.rfind("127.", 0) == 0;
    EXPECT_TRUE(loopback) << "the addresses were not typed as meant";
    (search.ok && loopback ? dlg->ui_.ok : dlg->ui_.cancel)->click();
}

// The channels of the tree, each as "name:type:link[controller@address ...]".
QStringList channels(ostrel::OpcUAServer& root) {
    QStringList out;
    for (size_t c = 0; c < root.children_count(); ++c) {
        auto* channel = dynamic_cast<ostrel::Channel*>(root.child(c));
        if (!channel)
            continue;
        QString line = QString::fromStdString(channel->name()) + ":" +
                       QString::number(channel->type()) + ":" +
                       QString::fromStdString(channel->link_name()) + "[";
        for (size_t d = 0; d < channel->children_count(); ++d) {
            auto* device = dynamic_cast<ostrel::Device*>(channel->child(d));
            line += QString::fromStdString(device->name()) + "@" +
                    QString::number(device->address()) +
                    QString::fromStdString(
                        device->ethernet_name().empty() ? "" : "/" + device->ethernet_name()) +
                    " ";
        }
        out << line.trimmed() + "]";
    }
    return out;
}

int published(ostrel::Device const& device) {
    int n = 0;
    for (size_t i = 0; i < device.tags_count(); ++i)
        n += device.tag(i)->status_ == ostrel::Tag::Active;
    return n;
}

class AutoConfigTest : public ConfigTest {
protected:
    // Runs the command with the save question answered `save_answer` (when asked), the search
    // dialog filled from `search`, and `during` run on every step of the search's progress.
    void run(Search const& search, QMessageBox::StandardButton save_answer = QMessageBox::No,
             std::function<void(QProgressDialog*)> during = {}) {
        ModalScript script;
        if (window_->isWindowModified())
            script.then<QMessageBox>([save_answer](QMessageBox* b) { press(b, save_answer); });
        script.then<AutoConfigDlg>([&search](AutoConfigDlg* dlg) { fill(dlg, search); });
        // The progress of a search stays up for as long as it takes, untouched.
        if (search.ok && !(search.ports.isEmpty() && search.addresses.isEmpty()))
            script.then<QProgressDialog>([](QProgressDialog*) {});
        QTimer watch;
        if (during) {
            QObject::connect(&watch, &QTimer::timeout, [&] {
                script.poll();  // the progress met before `during` may end the search
                if (auto* p = window_->findChild<QProgressDialog*>("ProgressDlg"))
                    during(p);
            });
            watch.start(0);
        }
        window_->auto_config();
        EXPECT_TRUE(script.done());
    }
};

}  // namespace

TEST_F(AutoConfigTest, FindsControllersOnAPseudoTerminalAndOverTcp) {
    Peer line(OSTREL_SIM_PATH, {"--pty", "--device", "3:ZGK"});
    QString const pty = line.line(QRegularExpression("^pty (.+)$"));
    ASSERT_FALSE(pty.isEmpty()) << "the simulator did not start";
    ASSERT_FALSE(line.line(QRegularExpression("^(ready)")).isEmpty());
    Peer tcp(OSTREL_SIM_PATH, {"--tcp", "127.0.0.1:0"});
    QString const tcp_port = tcp.line(QRegularExpression("^listening [\\d.]+:(\\d+)"));
    ASSERT_FALSE(tcp.line(QRegularExpression("^(ready)")).isEmpty());
    ControllerPort const controllers(static_cast<uint16_t>(tcp_port.toUInt()));

    int maximum = -1;
    QStringList labels;
    // 127.0.0.5 stands for an address where nothing answers.
    run({{pty}, {"127.0.0.1", "127.000.000.005"}}, QMessageBox::No, [&](QProgressDialog* p) {
        maximum = std::max(maximum, p->maximum());
        if (labels.isEmpty() || labels.last() != p->labelText())
            labels << p->labelText();
    });

    EXPECT_EQ(maximum, 31 + 2);
    EXPECT_TRUE(labels.contains(pty + " Адрес 1")) << labels.join(", ").toStdString();
    EXPECT_TRUE(labels.contains("IP-Адрес 127.0.0.5")) << labels.join(", ").toStdString();
    EXPECT_EQ(channels(*window_->server()),
              QStringList({"Channel_1:0:" + pty + "[ZGK_1@3]", "Channel_2:1:[ZGK_1@1/127.0.0.1]",
                           "Channel_3:1:[]"}));
    auto* zgk = first_device(*window_->server());
    ASSERT_NE(zgk, nullptr);
    EXPECT_GT(published(*zgk), 0) << "the probe publishes the whole tag set";
    EXPECT_TRUE(window_->isWindowModified());
    EXPECT_TRUE(window_->file_name().isEmpty());
    EXPECT_EQ(window_->windowTitle(), "Новый проект[*] - Конфигурация OPC-сервера");
    EXPECT_TRUE(window_->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(AutoConfigTest, NothingToSearchChangesNothing) {
    struct Case {
        char const* name;
        Search search;
    } const cases[] = {{"cancelled", {{"/nonexistent/ttyQ"}, {"127.0.0.1"}, false}},
                       {"OK with nothing ticked", {{}, {}, true}}};
    for (auto const& c : cases) {
        build_in_window();
        window_->setWindowModified(true);
        QStringList const before = channels(*window_->server());
        run(c.search);
        EXPECT_EQ(channels(*window_->server()), before) << c.name;
        EXPECT_TRUE(window_->isWindowModified()) << c.name;
        window_->clear();
    }
}

// A channel on a port where nothing answered would only make the next server start fail.
TEST_F(AutoConfigTest, PortsWhereNothingAnswersGiveNoChannel) {
    Peer line(OSTREL_SIM_PATH, {"--pty", "--device", "5:ZGK"});
    QString const pty = line.line(QRegularExpression("^pty (.+)$"));
    ASSERT_FALSE(pty.isEmpty()) << "the simulator did not start";
    ASSERT_FALSE(line.line(QRegularExpression("^(ready)")).isEmpty());
    int maximum = -1;
    run({{"/nonexistent/ttyA", pty, "/nonexistent/ttyB"}, {}}, QMessageBox::No,
        [&](QProgressDialog* p) { maximum = std::max(maximum, p->maximum()); });
    EXPECT_EQ(maximum, 93);
    EXPECT_EQ(channels(*window_->server()), QStringList({"Channel_1:0:" + pty + "[ZGK_1@5]"}));
    EXPECT_TRUE(window_->isWindowModified());
}

TEST_F(AutoConfigTest, CancelKeepsTheConfigurationAndProbesNothingMore) {
    Peer tcp(OSTREL_SIM_PATH, {"--tcp", "127.0.0.1:0"});
    QString const tcp_port = tcp.line(QRegularExpression("^listening [\\d.]+:(\\d+)"));
    ASSERT_FALSE(tcp.line(QRegularExpression("^(ready)")).isEmpty());
    ControllerPort const controllers(static_cast<uint16_t>(tcp_port.toUInt()));

    QString const file = write_sample("sample.xml");
    ModalScript open;
    open.then<QFileDialog>([&](QFileDialog* d) {
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
    window_->open_file();
    ASSERT_EQ(window_->file_name(), file);
    window_->setWindowModified(true);  // an edit not yet saved
    QStringList const before = channels(*window_->server());
    QString const title = window_->windowTitle();

    // Cancelled while the third address of the port is being probed.
    run({{"/nonexistent/ttyA"}, {"127.0.0.1"}}, QMessageBox::No, [](QProgressDialog* p) {
        if (p->labelText().endsWith(" Адрес 3"))
            p->cancel();
    });

    EXPECT_EQ(channels(*window_->server()), before);
    EXPECT_EQ(window_->file_name(), file);
    EXPECT_EQ(window_->windowTitle(), title);
    EXPECT_TRUE(window_->isWindowModified());
    tcp.line(QRegularExpression("^(request .*)$"), 1000);
    EXPECT_TRUE(tcp.lines.filter(QRegularExpression("^request")).isEmpty())
        << "no probe after the cancel";
}

// The status bar's tag count is the selected controller's: while the search runs the tree
// searched has none selected, and the count of the one put aside is not shown.
TEST_F(AutoConfigTest, TheTagCountFollowsTheTreeSearched) {
    build_in_window();
    QModelIndex const line = window_->branches_proxy()->index(0, 0);
    window_->ui().tree_branches->setCurrentIndex(window_->branches_proxy()->index(0, 0, line));
    ASSERT_TRUE(window_->tag_count()->text().startsWith("Количество Тегов: "))
        << window_->tag_count()->text();
    window_->setWindowModified(false);
    QStringList messages;
    run({{"/nonexistent/ttyA"}, {}}, QMessageBox::No, [&](QProgressDialog*) {
        QString const message = window_->tag_count()->text();
        if (messages.isEmpty() || messages.last() != message)
            messages << message;
    });
    EXPECT_EQ(messages, QStringList({""}));
    EXPECT_TRUE(channels(*window_->server()).isEmpty());
    EXPECT_EQ(window_->tag_count()->text(), "");
}
