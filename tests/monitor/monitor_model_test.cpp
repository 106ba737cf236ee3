// The monitor's adapter, table model and filter without a server: changes queued from other
// threads reach the model in order, every kind of value shows as the table has it, and the
// filter passes a row by any of its columns.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegExp>
#include <QSignalSpy>
#include <QTimeZone>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "event_loop_wait.h"
#include "monitor/nodemonitoradapter.h"
#include "monitor/nodemonitormodel.h"
#include "monitor/nodemonitormodelproxy.h"
#include "monitor/recursivenodemonitor.h"
#include "opcua/client.h"
#include "opcua/statuscodes.h"

namespace {

opcua::NodeId tag(std::string const& name) {
    return opcua::NodeId(1, "Merovan.Line.ZGK." + name);
}

opcua::DataValue change(opcua::Variant value, opcua::StatusCode status = opcua::status::Good,
                        opcua::DateTime server_time = opcua::DateTime()) {
    opcua::DataValue dv(std::move(value));
    dv.setStatus(status);
    if (server_time.get() != 0)
        dv.setServerTimestamp(server_time);
    return dv;
}

// An unconnected client: the monitor chain over it, as the dialog builds it.
struct Chain {
    opcua::Client client;
    ostrel::RecursiveNodeMonitor monitor{client};
    NodeMonitorAdapter adapter{monitor};
    NodeMonitorModel model{adapter};
    // Hands a change in as the client thread would.
    void deliver(opcua::NodeId const& id, opcua::DataValue const& dv) {
        monitor.onDataChange_(id, dv);
    }
    // Waits for the adapter's ticks to bring the table to `rows` rows.
    bool drained(int rows) {
        return wait_until([&] { return model.rowCount() == rows; }, 5000);
    }
};

}  // namespace

TEST(MonitorAdapter, HandsOnEveryChangeInOrderAcrossThreads) {
    Chain chain;
    std::vector<std::pair<QString, int>> seen;
    QObject::connect(&chain.adapter, &NodeMonitorAdapter::nodeValueChanged,
                     [&](opcua::NodeId const& id, opcua::DataValue const& dv) {
                         seen.emplace_back(QString::fromStdString(id.toString()),
                                           dv.getValue().getScalar<int32_t>());
                     });
    // Three producers, each with its own variable and rising values, race the GUI's drain.
    constexpr int kPerThread = 300;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([&chain, t] {
            for (int i = 0; i < kPerThread; ++i)
                chain.deliver(tag("V" + std::to_string(t)),
                              change(opcua::Variant::fromScalar<int32_t>(i)));
        });
    // The GUI's timer drains while the producers still run.
    bool const all = wait_until([&] { return seen.size() == 3 * kPerThread; }, 5000);
    for (auto& p : producers)
        p.join();
    ASSERT_TRUE(all) << seen.size();
    for (int t = 0; t < 3; ++t) {
        QString const key = QString::fromStdString(tag("V" + std::to_string(t)).toString());
        int next = 0;
        for (auto const& [id, value] : seen) {
            if (id == key) {
                EXPECT_EQ(value, next++) << "out of order for " << key.toStdString();
            }
        }
        EXPECT_EQ(next, kPerThread);
    }
}

// A large controller's first values come by the thousand: a turn of the GUI's loop hands on one
// slice of them, the next turns the rest, in order, and the loss of the connection after the last.
TEST(MonitorAdapter, HandsOnAFloodInSlicesAndTheLossAfterIt) {
    Chain chain;
    std::vector<int> seen;
    int lost_after = -1;
    QObject::connect(&chain.adapter, &NodeMonitorAdapter::nodeValueChanged,
                     [&](opcua::NodeId const&, opcua::DataValue const& dv) {
                         seen.push_back(dv.getValue().getScalar<int32_t>());
                     });
    QObject::connect(&chain.adapter, &NodeMonitorAdapter::monitorDisconnected,
                     [&] { lost_after = static_cast<int>(seen.size()); });
    int const flood = 2 * static_cast<int>(NodeMonitorAdapter::kSlice) + 7;
    for (int i = 0; i < flood; ++i)
        chain.deliver(tag("V" + std::to_string(i)), change(opcua::Variant::fromScalar<int32_t>(i)));
    chain.monitor.onDisconnected_();
    chain.adapter.processPendingUpdates();
    EXPECT_EQ(seen.size(), NodeMonitorAdapter::kSlice) << "one slice in one turn";
    EXPECT_EQ(lost_after, -1);
    ASSERT_TRUE(wait_until([&] { return lost_after >= 0; }, 5000));
    EXPECT_EQ(lost_after, flood);
    std::vector<int> in_order(static_cast<size_t>(flood));
    for (int i = 0; i < flood; ++i)
        in_order[static_cast<size_t>(i)] = i;
    EXPECT_EQ(seen, in_order);
}

TEST(MonitorAdapter, AFailingReceiverDropsNothingElseAndQueuedChangesDieWithTheAdapter) {
    auto chain = std::make_unique<Chain>();
    int delivered = 0;
    bool threw = false;
    QObject::connect(&chain->adapter, &NodeMonitorAdapter::nodeValueChanged,
                     [&](opcua::NodeId const& id, opcua::DataValue const&) {
                         if (id == tag("bad"))
                             throw std::runtime_error("receiver failed");
                         ++delivered;
                     });
    chain->deliver(tag("a"), change(opcua::Variant::fromScalar<int32_t>(1)));
    chain->deliver(tag("bad"), change(opcua::Variant::fromScalar<int32_t>(2)));
    chain->deliver(tag("b"), change(opcua::Variant::fromScalar<int32_t>(3)));
    try {
        chain->adapter.processPendingUpdates();
    } catch (std::runtime_error const&) {
        threw = true;
    }
    EXPECT_TRUE(threw) << "the failure still reaches the caller";
    EXPECT_EQ(delivered, 2) << "the changes after the failing one were dropped";

    // Changes still queued when the adapter goes are never emitted.
    chain->deliver(tag("late"), change(opcua::Variant::fromScalar<int32_t>(4)));
    chain.reset();
    EXPECT_EQ(delivered, 2);
}

TEST(MonitorModel, ShowsEachKindOfValueAsTheTableHasIt) {
    opcua::DateTime const y2024 = opcua::DateTime::fromUnixTime(1709208000);  // 2024-02-29 12:00:00
    struct Case {
        char const* name;
        opcua::Variant value;
        QVariant shown;
    } const cases[] = {
        {"float", opcua::Variant::fromScalar(21.5f), QVariant(21.5f)},
        {"byte", opcua::Variant::fromScalar<uint8_t>(7), QVariant(7)},
        {"uint16", opcua::Variant::fromScalar<uint16_t>(65535), QVariant(65535)},
        {"int32", opcua::Variant::fromScalar<int32_t>(-2147483647), QVariant(-2147483647)},
        {"date before the epoch", opcua::Variant::fromScalar(opcua::DateTime(0)),
         QVariant(QString("1970-01-01 00:00:00.000"))},
        {"date", opcua::Variant::fromScalar(y2024), QVariant(QString("2024-02-29 12:00:00.000"))},
        {"boolean", opcua::Variant::fromScalar(true), QVariant()},
        {"double", opcua::Variant::fromScalar(1.5), QVariant()},
        {"string", opcua::Variant::fromScalar("text"), QVariant()},
        {"empty", opcua::Variant(), QVariant()},
    };
    Chain chain;
    int rows = 0;
    for (auto const& c : cases) {
        chain.deliver(tag(c.name), change(c.value));
        ASSERT_TRUE(chain.drained(++rows)) << c.name;
        QModelIndex const value = chain.model.index(rows - 1, 1);
        EXPECT_EQ(value.data(), c.shown) << c.name;
        EXPECT_EQ(value.data().userType(), c.shown.userType()) << c.name;
        EXPECT_EQ(chain.model.index(rows - 1, 0).data().toString().toStdString(),
                  tag(c.name).toString());
    }
}

TEST(MonitorModel, AddsARowOnceAndUpdatesItInPlace) {
    Chain chain;
    QSignalSpy changed(&chain.model, &QAbstractItemModel::dataChanged);
    chain.deliver(tag("IN-01.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(3)));
    chain.deliver(tag("IN-02.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(4)));
    ASSERT_TRUE(chain.drained(2));
    QString const added_time = chain.model.index(0, 3).data().toString();
    EXPECT_TRUE(QRegExp("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d").exactMatch(added_time))
        << added_time.toStdString();

    // Three changes within one tick: the last one stays, in the row the node got first.
    opcua::DateTime const when = opcua::DateTime::fromUnixTime(1709208000);
    chain.deliver(tag("IN-01.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(5)));
    chain.deliver(tag("IN-01.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(6)));
    chain.deliver(tag("IN-01.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(7),
                                              opcua::status::BadCommunicationError, when));
    ASSERT_TRUE(wait_until([&] { return changed.count() == 3; }, 5000));
    EXPECT_EQ(chain.model.rowCount(), 2);
    EXPECT_EQ(changed.last().at(0).toModelIndex(), chain.model.index(0, 1));
    EXPECT_EQ(changed.last().at(1).toModelIndex(), chain.model.index(0, 3));
    EXPECT_EQ(chain.model.index(0, 1).data(), QVariant(7));
    EXPECT_EQ(chain.model.index(0, 2).data().toString(), QString("BadCommunicationError"));
    EXPECT_EQ(chain.model.index(0, 3).data().toString(),
              QDateTime::fromSecsSinceEpoch(1709208000).toString("HH:mm:ss.zzz"));
    // Without a server timestamp the time is the epoch's.
    chain.deliver(tag("IN-02.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(8)));
    ASSERT_TRUE(wait_until([&] { return changed.count() == 4; }, 5000));
    EXPECT_EQ(chain.model.index(1, 3).data().toString(),
              QDateTime::fromMSecsSinceEpoch(0).toString("HH:mm:ss.zzz"));

    NodeMonitorModel::TableRow const row =
        chain.model.get_row(QString::fromStdString(tag("IN-01.STATUS").toString()));
    EXPECT_EQ(row.row, 0);
    EXPECT_EQ(row.accessLevel, 0) << "the unconnected client answers no access level";
    EXPECT_EQ(row.value.getScalar<uint8_t>(), 7);
    EXPECT_TRUE(chain.model.get_row("ns=1;s=nothing").nodeId.isEmpty());

    // An array of a shown type is refused, and the row keeps what it had.
    chain.deliver(tag("IN-01.STATUS"),
                  change(opcua::Variant::fromArray(std::vector<uint8_t>{1, 2})));
    EXPECT_THROW(chain.adapter.processPendingUpdates(), std::runtime_error);
    EXPECT_EQ(chain.model.index(0, 1).data(), QVariant(7));

    EXPECT_FALSE(chain.model.index(2, 0).isValid());
    EXPECT_FALSE(chain.model.index(0, 4).isValid());
    EXPECT_FALSE(chain.model.index(0, 0, chain.model.index(0, 0)).isValid());
    EXPECT_EQ(chain.model.rowCount(chain.model.index(0, 0)), 0);
    EXPECT_EQ(chain.model.columnCount(chain.model.index(0, 0)), 0);
    EXPECT_EQ(NodeMonitorModel::row_of(chain.model.index(1, 2))->nodeId.toStdString(),
              tag("IN-02.STATUS").toString());
}

TEST(MonitorModel, TheFilterPassesARowByAnyColumn) {
    Chain chain;
    chain.deliver(tag("IN-01.STATUS"), change(opcua::Variant::fromScalar<uint8_t>(3)));
    chain.deliver(tag("OUT-L1.1.CV"), change(opcua::Variant::fromScalar<uint8_t>(42)));
    chain.deliver(tag("COMMON.ACK"), change(opcua::Variant::fromScalar<uint8_t>(0),
                                            opcua::status::BadCommunicationError));
    ASSERT_TRUE(chain.drained(3));
    NodeMonitorModelProxy proxy;
    proxy.setSourceModel(&chain.model);
    struct Case {
        char const* pattern;
        int rows;
    } const cases[] = {
        {"", 3},        {"in-01", 1},     {"L1\\.1", 1},  {"^42$", 1}, {"communication", 1},
        {"Merovan", 3}, {"^ns=1;s=M", 3}, {"nowhere", 0},
    };
    for (auto const& c : cases) {
        proxy.setFilterRegExp(QRegExp(c.pattern, Qt::CaseInsensitive, QRegExp::RegExp));
        EXPECT_EQ(proxy.rowCount(), c.rows) << c.pattern;
    }
}
