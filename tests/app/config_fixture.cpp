#include "config_fixture.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <random>

#include "app_test_env.h"
#include "branchesproxymodel.h"
#include "model/paths.h"
#include "model/zgk.h"
#include "runtime/log.h"

void build_sample(ostrel::OpcUAServer& root) {
    // Ethernet channels to the loopback address: a test that starts the server must not reach for
    // a real serial port of the machine.
    auto* line = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    line->set_name("Line");
    root.add_child(line);
    auto* zgk = new ostrel::ZGK();
    zgk->set_ethernet_name("127.0.0.1");
    line->add_child(zgk);
    zgk->CreateTags();
    zgk->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active, [](ostrel::Tag const& t) {
        return (t.type_ == ostrel::Tag::Input && t.number_ <= 2) || t.type_ == ostrel::Tag::General;
    });

    auto* second = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    second->set_name("Line-2");
    root.add_child(second);
    auto* quiet = new ostrel::ZGK();
    quiet->set_name("Quiet");
    quiet->set_ethernet_name("127.0.0.1");
    second->add_child(quiet);
    quiet->CreateTags();
}

ostrel::Device* first_device(ostrel::OpcUAServer& root) {
    return dynamic_cast<ostrel::Device*>(root.child(0)->child(0));
}

BlockedJournalFolder::BlockedJournalFolder(QString const& blocker)
    : folder_(blocker + "/journals"),
      enabled_before_(Log::enabled_),
      folder_before_(Log::default_save_path_.string()) {
    QFile file(blocker);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << blocker.toStdString();
    Log::enabled_ = true;
    Log::default_save_path_ = folder_.toStdString();
}

BlockedJournalFolder::~BlockedJournalFolder() {
    Log::enabled_ = enabled_before_;
    Log::default_save_path_ = folder_before_;
}

uint16_t free_port() {
    // Below the range the system hands out to sockets bound to port 0 (32768 on, on Linux),
    // which the other tests' many clients run through: a port free now stays free until the
    // server binds it, but for another test picking the same one by chance.
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> port(20000, 32000);
    for (int i = 0; i < 100; ++i) {
        QTcpServer probe;
        auto const candidate = static_cast<uint16_t>(port(pick));
        if (probe.listen(QHostAddress::Any, candidate))
            return candidate;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

int run_loop(std::function<void()> const& act) {
    QTimer::singleShot(0, act);
    // Its own timer, gone with the loop: a bound left pending would end a later test's loop.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(42); });
    bound.start(3000);
    return QCoreApplication::exec();
}

namespace {

void walk(QAbstractItemModel const& model, QModelIndex const& parent, QString const& prefix,
          QStringList& out) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
        QModelIndex const i = model.index(r, 0, parent);
        QString const name = prefix + i.data().toString();
        out << name;
        walk(model, i, name + "/", out);
    }
}

}  // namespace

QStringList shown_tree(QAbstractItemModel const& model) {
    QStringList out;
    walk(model, QModelIndex(), QString(), out);
    return out;
}

void ConfigTest::SetUp() {
    QSettings().clear();
    QSettings().sync();
    QFile::remove(Config::installed_config_path());
    QDir(QString::fromStdString(test_root()) + "/files").removeRecursively();
    QDir().mkpath(QString::fromStdString(test_root()) + "/files");
    make_window();
}

void ConfigTest::make_window() {
    window_.reset();
    window_ = std::make_unique<Config>();
}

void ConfigTest::build_in_window() {
    build_sample(*window_->server());
    window_->branches_proxy()->invalidate();
}

void ConfigTest::TearDown() {
    window_.reset();
}

QString ConfigTest::path(QString const& name) const {
    return QString::fromStdString(test_root()) + "/files/" + name;
}

QString ConfigTest::write_sample(QString const& name, uint16_t port) {
    ostrel::OpcUAServer root;
    root.port_ = port;
    build_sample(root);
    QString const file = path(name);
    EXPECT_TRUE(create_file_path(file.toStdString()));
    EXPECT_TRUE(root.save_config_file(file.toStdString()));
    return file;
}
