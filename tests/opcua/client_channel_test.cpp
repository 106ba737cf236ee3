// The client's secure channel against a scripted server: the token is renewed before it runs
// out and the new one is used; an Error answer to the Hello ends the connection attempt with its
// code.
#include <gtest/gtest.h>

#include "client_peer.h"
#include "client_scripted_server.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;

TEST(ClientChannel, RenewsTheTokenBeforeItRunsOutAndUsesTheNewOne) {
    ScriptedServer::Options options;
    options.tokenLifetime = 400;  // renewed at three quarters of that
    ScriptedServer server(options);
    Client client;
    client.connect(server.url());
    ASSERT_TRUE(eventually(
        [&] {
            client.runIterate(std::chrono::milliseconds(20));
            return server.renewals() >= 2;
        },
        20s));
    // The server counts a renewal when it answers it, so a request sent before the client has
    // read that answer still goes, rightly, with the previous token; never with an older one.
    // Requests soon go with the newest. The script answers each with a fault.
    ReadRequest read;
    read.nodesToRead.push_back(ReadValueId{NodeId(ua::VariableId::Server_ServerStatus_State), 13, {}, {}});
    EXPECT_TRUE(eventually(
        [&] {
            const uint32_t newest = server.newestToken();
            EXPECT_EQ(services::read(client, read).responseHeader.serviceResult, status::BadServiceUnsupported);
            EXPECT_GE(server.lastTokenUsed() + 1, newest);
            return server.lastTokenUsed() == server.newestToken();
        },
        5s));
    EXPECT_TRUE(client.isConnected());
}

TEST(ClientChannel, AnErrorAnswerToTheHelloEndsTheAttemptWithItsCode) {
    ScriptedServer::Options options;
    options.refuseHello = status::BadTcpEndpointUrlInvalid;
    ScriptedServer server(options);
    Client client;
    try {
        client.connect(server.url());
        ADD_FAILURE() << "connected";
    } catch (const BadStatus& e) {
        EXPECT_EQ(e.code(), status::BadTcpEndpointUrlInvalid) << e.what();
    }
    EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace opcua
