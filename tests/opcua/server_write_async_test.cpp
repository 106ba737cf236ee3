// Writes to data sources that answer later: the server's thread goes on serving other clients
// while a write is pending, several writes in one request answer in one response in request
// order, and a session, channel or server that goes away with writes in flight drops their
// answers cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/server.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;

// A back end whose writes wait until the test completes them, from the test's own thread.
class SlowSource {
public:
    ValueBackendDataSource backend() {
        ValueBackendDataSource b;
        // Reads answer at once with 1.5, so reading a slow node never waits behind a write that is
        // still pending.
        b.read = [](const NodeId&, DataValue& out, const NumericRange*, bool) {
            out = DataValue::fromScalar(1.5F);
            return StatusCode(status::Good);
        };
        // The server gets no answer here. The write's node and its completion are queued, and the
        // request stays open until complete() calls `done`.
        b.writeAsync = [this](const NodeId& id, const DataValue&, const NumericRange*,
                              std::function<void(StatusCode)> done) {
            std::lock_guard lock(mutex_);
            pending_.push_back({id, std::move(done)});
            changed_.notify_all();
        };
        return b;
    }
    /// Waits (bounded) until `count` writes are pending.
    bool waitPending(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns false after ten seconds instead of hanging, so callers can ASSERT on it. The
        // predicate uses `>=` because writes left over from an earlier step also count.
        return changed_.wait_for(lock, 10s, [&] { return pending_.size() >= count; });
    }
    /// Completes the pending write to `id`.
    void complete(const NodeId& id, StatusCode result) {
        // Only the first pending write to `id` is taken. Two queued writes to the same node would
        // be completed oldest first.
        std::function<void(StatusCode)> done;
        {
            std::lock_guard lock(mutex_);
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->id != id) continue;
                done = std::move(it->done);
                pending_.erase(it);
                break;
            }
        }
        // ASSERT_TRUE in a void function returns at once, so `done` is never called when nothing
        // matched.
        ASSERT_TRUE(done) << "no pending write to " << id.toString();
        // Called after the lock is released, so any server code the completion runs never holds
        // `mutex_` and cannot block waitPending or pending().
        done(result);
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

private:
    struct Pending {
        NodeId id;
        std::function<void(StatusCode)> done;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Pending> pending_;
};

const NodeId kSlowA(1, "slow.A");
const NodeId kSlowB(1, "slow.B");
// Has no back end attached, so its writes finish inside the request without a callback.
const NodeId kStored(1, "stored");
const NodeId kCurrentTime(0, 2258U);

class AsyncWriteTest : public ::testing::Test {
protected:
    // `source_` is declared before `server_`, so it is built first and destroyed last. The back
    // ends capture its `this`, and that pointer stays valid for as long as the server can call
    // them.
    AsyncWriteTest() : server_(config()) {
        auto objects = server_.getObjectsNode();
        const auto attributes = VariableAttributes()
                                    .setDataType(NodeId(0, 10U))
                                    .setValueRank(-1)
                                    .setAccessLevel(static_cast<AccessLevel>(3));
        for (const NodeId& id : {kSlowA, kSlowB, kStored}) {
            objects.addVariable(id, id.getIdentifierAs<std::string>(), attributes);
            if (id != kStored) setVariableNodeValueBackend(server_, id, source_.backend());
        }
        // The server runs on its own thread. The test thread then spins for up to ten seconds
        // until isRunning() reports true, so the first connect finds a listener.
        thread_ = std::thread([this] { server_.run(); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server_.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    ~AsyncWriteTest() override { stopServer(); }

    // Tests that stop the server early call this too. The joinable() check keeps the destructor's
    // second call from joining twice.
    void stopServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // The config asks for port 0, so the URL takes the real port from getPort() after start-up.
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(server_.getPort()); }

    static WriteRequest writeOf(std::initializer_list<NodeId> ids) {
        WriteRequest request;
        for (const NodeId& id : ids) {
            WriteValue v;
            v.nodeId = id;
            v.attributeId = 13;
            v.value = DataValue::fromScalar(2.5F);
            request.nodesToWrite.push_back(v);
        }
        return request;
    }
    /// A write on a client of its own, answered on another thread.
    std::future<WriteResponse> startWrite(Client& client, WriteRequest request) {
        client.connect(url());
        return std::async(std::launch::async, [&client, request] { return services::write(client, request); });
    }

    static ServerConfig config() {
        ServerConfig c(0);
        c.setBindAddress("127.0.0.1");
        return c;
    }

    SlowSource source_;
    Server server_;
    std::thread thread_;
};

// Checks that a pending write does not block the single server thread.
TEST_F(AsyncWriteTest, OtherClientsAreServedWhileAWriteIsPending) {
    Client writer;
    auto answer = startWrite(writer, writeOf({kSlowA}));
    // Waiting until the back end holds the write makes sure the reads below are sent while it is
    // in flight.
    ASSERT_TRUE(source_.waitPending(1));

    Client reader;
    reader.connect(url());
    for (int i = 0; i < 5; ++i) {
        const DataValue now = services::readAttribute(reader, kCurrentTime, AttributeId::Value);
        EXPECT_TRUE(now.getStatus().isGood());
    }
    EXPECT_TRUE(services::readAttribute(reader, kSlowA, AttributeId::Value).getStatus().isGood());
    // Every read above came back while the write was still pending.
    EXPECT_EQ(source_.pending(), 1U);
    // A zero wait proves the write is still unanswered, so every read above really overlapped it.
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);

    // A bad status from the back end must come back unchanged as the item's result.
    source_.complete(kSlowA, status::BadCommunicationError);
    const WriteResponse response = answer.get();
    ASSERT_EQ(response.results.size(), 1U);
    EXPECT_EQ(response.results[0], status::BadCommunicationError);
}

TEST_F(AsyncWriteTest, SeveralWritesAnswerInOneResponseInRequestOrder) {
    struct Case {
        const char* name;
        std::vector<NodeId> completionOrder;
    };
    const Case cases[] = {
        {"in order", {kSlowA, kSlowB}},
        {"reversed", {kSlowB, kSlowA}},
    };
    // Each round completes both of its pending writes, so the next round's waitPending(2) counts
    // only its own writes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client writer;
        // Four items: two slow ones, one stored in the node, and one unknown node. Only the two
        // slow ones reach the back end, hence the wait for 2.
        auto answer = startWrite(writer, writeOf({kSlowA, kStored, kSlowB, NodeId(1, "missing")}));
        ASSERT_TRUE(source_.waitPending(2));
        for (const NodeId& id : c.completionOrder) {
            // Checked before each completion, including the last slow one: the response waits
            // until all items are done.
            EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
            source_.complete(id, id == kSlowA ? StatusCode(status::BadTimeout) : StatusCode(status::Good));
        }
        const WriteResponse response = answer.get();
        ASSERT_EQ(response.results.size(), 4U);
        // kSlowA always gets BadTimeout and kSlowB gets Good. So whichever finishes first, the
        // results keep request order, and the synchronous items hold their places at 1 and 3.
        EXPECT_EQ(response.results[0], status::BadTimeout);
        EXPECT_EQ(response.results[1], status::Good);
        EXPECT_EQ(response.results[2], status::Good);
        EXPECT_EQ(response.results[3], status::BadNodeIdUnknown);
    }
}

TEST_F(AsyncWriteTest, AnswersOfAGoneSessionOrServerAreDropped) {
    // "Session closed" runs first because the "server stopped" round leaves the fixture's server
    // down for good.
    for (const bool serverGone : {false, true}) {
        SCOPED_TRACE(serverGone ? "server stopped" : "session closed");
        {
            Client writer;
            writer.connect(url());
            // The client's own loop runs on a second thread so that writeAsync can be answered. A
            // BadStatus thrown when the connection goes away ends that loop quietly.
            std::thread traffic([&writer] {
                try {
                    writer.run();
                } catch (const BadStatus&) {
                }
            });
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!writer.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_TRUE(writer.isRunning());
            // The future is never read. It is dropped with the client when the scope ends.
            auto answer = services::writeAsync(writer, writeOf({kSlowA}));
            ASSERT_TRUE(source_.waitPending(1));
            if (serverGone)
                stopServer();
            else
                writer.disconnect();
            // stop() ends the traffic thread's run(), so the join cannot hang.
            writer.stop();
            traffic.join();
        }
        // The completion finds no session (or no server) to answer to.
        source_.complete(kSlowA, status::Good);
        if (serverGone) break;
        Client reader;
        reader.connect(url());
        // A fresh read shows that the server stayed usable after the orphaned completion.
        EXPECT_TRUE(services::readAttribute(reader, kCurrentTime, AttributeId::Value).getStatus().isGood());
    }
}

// A write whose value carries a status other than Good is refused before any back end sees it:
// the status a source publishes is its controller's, and a value the client marks bad must not
// move an output as if it were good. A Good status and timestamps, as clients send them, pass.
TEST(SourcedWrite, AStatusOtherThanGoodIsRefusedBeforeTheSourceIsCalled) {
    const NodeId kSync(1, "sync");
    const NodeId kAsync(1, "async");
    // Atomic because the back ends count on the server thread while the test reads the count on
    // its own.
    std::atomic<int> calls{0};
    ServerConfig config(0);
    config.setBindAddress("127.0.0.1");
    Server server(config);
    const auto attributes =
        VariableAttributes().setDataType(NodeId(0, 10U)).setValueRank(-1).setAccessLevel(static_cast<AccessLevel>(3));
    ValueBackendDataSource sync;
    sync.read = [](const NodeId&, DataValue& out, const NumericRange*, bool) {
        out = DataValue::fromScalar(1.5F);
        return StatusCode(status::Good);
    };
    // The copy is taken after `read` is set but before `write`. So `async` carries read and
    // writeAsync, and `sync` carries read and write.
    ValueBackendDataSource async = sync;
    sync.write = [&calls](const NodeId&, const DataValue&, const NumericRange*) {
        ++calls;
        return StatusCode(status::Good);
    };
    // Completes inside the call, so the refusal check is the only thing that can make a write to
    // this node fail.
    async.writeAsync = [&calls](const NodeId&, const DataValue&, const NumericRange*,
                                std::function<void(StatusCode)> done) {
        ++calls;
        done(status::Good);
    };
    server.getObjectsNode().addVariable(kSync, "sync", attributes);
    server.getObjectsNode().addVariable(kAsync, "async", attributes);
    setVariableNodeValueBackend(server, kSync, sync);
    setVariableNodeValueBackend(server, kAsync, async);
    std::thread thread([&server] { server.run(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();

    DataValue good = DataValue::fromScalar(2.5F);
    good.setStatus(status::Good);
    good.setSourceTimestamp(DateTime::now());
    good.setServerTimestamp(DateTime::now());
    auto marked = [](StatusCode code, bool sourceTimestamp) {
        DataValue v = DataValue::fromScalar(2.5F);
        v.setStatus(code);
        if (sourceTimestamp) v.setSourceTimestamp(DateTime::now());
        return v;
    };
    struct Case {
        const char* name;
        DataValue value;
        StatusCode expected;
    } const cases[] = {
        {"the value alone", DataValue::fromScalar(2.5F), status::Good},
        {"a Good status and both timestamps", good, status::Good},
        {"a source timestamp", marked(status::Good, true), status::Good},
        {"BadOutOfService", marked(status::BadOutOfService, false), status::BadWriteNotSupported},
        {"BadOutOfService and a source timestamp", marked(status::BadOutOfService, true), status::BadWriteNotSupported},
        {"an Uncertain status", marked(status::UncertainLastUsableValue, false), status::BadWriteNotSupported},
        {"a Good status with a sub-code", marked(status::GoodLocalOverride, false), status::BadWriteNotSupported},
    };
    {
        // The client lives in its own scope so it disconnects before the server stops.
        Client client;
        client.connect("opc.tcp://127.0.0.1:" + std::to_string(server.getPort()));
        for (const auto& c : cases) {
            for (const NodeId& id : {kSync, kAsync}) {
                SCOPED_TRACE(std::string(c.name) + " to " + id.toString());
                WriteRequest request;
                request.nodesToWrite.push_back({id, 13, "", c.value});
                // The difference in the call count before and after each write shows whether the
                // back end was reached: once for a pass, never for a refusal.
                const int before = calls;
                const WriteResponse response = services::write(client, request);
                ASSERT_EQ(response.results.size(), 1U);
                EXPECT_EQ(response.results[0], c.expected) << response.results[0].name();
                EXPECT_EQ(calls - before, c.expected.isGood() ? 1 : 0);
            }
        }
    }
    server.stop();
    thread.join();
}

}  // namespace
}  // namespace opcua
