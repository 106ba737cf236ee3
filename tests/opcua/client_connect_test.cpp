// What our client does without a working server: every connection attempt ends within its
// bound, and nothing waits for a connection that is not there.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_peer.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/ua/nodeids.h"
#include "refusing_port.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;

ClientConfig quick() {
    ClientConfig config;
    config.timeout = 300ms;
    return config;
}

TEST(ClientConnect, FailsWithinItsBound) {
    boost::asio::io_context io;
    // Listens, so that TCP connects, but never answers the Hello.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string silentUrl = "opc.tcp://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    const RefusingPort refusing;
    const std::string refusedUrl = "opc.tcp://127.0.0.1:" + std::to_string(refusing.port());

    struct Case {
        const char* what;
        std::string url;
        StatusCode expected;
    };
    const Case cases[] = {
        {"nobody listens", refusedUrl, status::BadConnectionRejected},
        {"the peer never answers", silentUrl, status::BadTimeout},
        {"not an opc.tcp URL", "http://127.0.0.1:4840", status::BadTcpEndpointUrlInvalid},
        {"no port number", "opc.tcp://127.0.0.1:x", status::BadTcpEndpointUrlInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(quick());
        bool activated = false;
        client.onSessionActivated([&] { activated = true; });
        try {
            client.connect(c.url);
            ADD_FAILURE() << "connected";
        } catch (const BadStatus& e) {
            EXPECT_EQ(e.code(), c.expected) << e.what();
        }
        EXPECT_FALSE(activated);
        EXPECT_FALSE(client.isConnected());
        // The same client may try again, and fails the same way.
        EXPECT_THROW(client.connect(c.url), BadStatus);
    }
}

TEST(ClientConnect, WithoutAConnectionNothingWaits) {
    Client client(quick());
    EXPECT_THROW(services::readAttribute(client, NodeId(ua::ObjectId::ObjectsFolder), AttributeId::NodeClass),
                 BadDisconnect);
    auto pending =
        services::writeAttributeAsync(client, NodeId(1, "x"), AttributeId::Value, DataValue(Variant::fromScalar(1.0F)));
    client.runIterate(50ms);
    ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
    EXPECT_THROW(pending.get(), BadDisconnect);
    EXPECT_THROW(client.createSubscription(), BadDisconnect);
    EXPECT_THROW(client.run(), BadDisconnect);
    EXPECT_FALSE(client.isRunning());
}

TEST(ClientConnect, StopBeforeRunMakesRunReturn) {
    Client client(quick());
    client.stop();
    EXPECT_NO_THROW(client.run());
    EXPECT_THROW(client.run(), BadDisconnect);  // the stop was used up
}

}  // namespace
}  // namespace opcua
