// Writes the seed streams of fuzz_server_receive into a folder: a Hello alone, a secure channel,
// and a whole session (create, activate, read, browse, write, a write in several chunks, a
// subscription and its transfer, close). The target resets the server's channel numbers and
// random generator before each input, so the session token here is the one the server will hand
// out.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/server.h"
#include "opcua/server_impl.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"

using namespace opcua;

namespace {

class Stream {
public:
    void hello() { append(tcp::encodeHello({})); }
    template <typename T>
    void message(tcp::MessageType type, const T& request) {
        std::vector<uint8_t> body;
        encodeMessage(request, body);
        tcp::ChunkFields fields;
        fields.type = type;
        fields.secureChannelId = type == tcp::MessageType::OpenSecureChannel ? 0 : 1;
        fields.tokenId = type == tcp::MessageType::OpenSecureChannel ? 0 : 1;
        fields.requestId = ++requestId_;
        std::vector<std::vector<uint8_t>> chunks;
        tcp::chunkMessage(fields, body.data(), body.size(), tcp::ConnectionLimits{}, sequence_,
                          chunks);
        for (const auto& c : chunks)
            append(c);
    }
    void save(const std::string& path) const {
        std::ofstream(path, std::ios::binary).write(bytes_.data(), bytes_.size());
    }

private:
    void append(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    std::vector<char> bytes_;
    tcp::SequenceNumberCounter sequence_;
    uint32_t requestId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string dir = argv[1];
    Server server{ServerConfig(0)};
    server.impl().kernelRandom.makeReproducible(0);
    // The server's draws in the order the stream below makes it draw: the session's id, its
    // token, the nonces of CreateSession and ActivateSession, the Browse's continuation point,
    // then the subscription's id.
    server.impl().randomNodeId(1);
    const NodeId token = server.impl().randomNodeId(0);
    server.impl().randomBytes(32);
    server.impl().randomBytes(32);
    server.impl().randomBytes(16);
    const uint32_t subscriptionId = server.impl().newSubscriptionId();

    Stream s;
    s.hello();
    s.save(dir + "/hello");
    OpenSecureChannelRequest open;
    open.requestType = SecurityTokenRequestType::Issue;
    open.securityMode = MessageSecurityMode::None;
    open.requestedLifetime = 60000;
    s.message(tcp::MessageType::OpenSecureChannel, open);
    s.save(dir + "/channel");
    GetEndpointsRequest endpoints;
    s.message(tcp::MessageType::Message, endpoints);
    CreateSessionRequest create;
    create.requestedSessionTimeout = 60000;
    s.message(tcp::MessageType::Message, create);
    ActivateSessionRequest activate;
    activate.requestHeader.authenticationToken = token;
    s.message(tcp::MessageType::Message, activate);
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.nodesToRead.push_back({NodeId(0, 2258U), 13, "", {}});
    s.message(tcp::MessageType::Message, read);
    BrowseRequest browse;
    browse.requestHeader.authenticationToken = token;
    browse.requestedMaxReferencesPerNode = 2;
    BrowseDescription d;
    d.nodeId = NodeId(0, 85U);
    d.resultMask = 0x3F;
    browse.nodesToBrowse.push_back(d);
    s.message(tcp::MessageType::Message, browse);
    WriteRequest write;
    write.requestHeader.authenticationToken = token;
    write.nodesToWrite.resize(1);
    write.nodesToWrite[0].nodeId = NodeId(0, 2258U);
    write.nodesToWrite[0].attributeId = 13;
    write.nodesToWrite[0].value = DataValue::fromScalar(1.0);
    s.message(tcp::MessageType::Message, write);
    // A message in several chunks (the stream's chunks are 8192 bytes): its header is checked
    // on the first.
    write.nodesToWrite[0].value =
        DataValue(Variant::fromScalar(ByteString(std::vector<uint8_t>(20000, 1))));
    s.message(tcp::MessageType::Message, write);
    CreateSubscriptionRequest subscribe;
    subscribe.requestHeader.authenticationToken = token;
    subscribe.requestedPublishingInterval = 100;
    subscribe.publishingEnabled = true;
    s.message(tcp::MessageType::Message, subscribe);
    TransferSubscriptionsRequest transfer;
    transfer.requestHeader.authenticationToken = token;
    transfer.subscriptionIds = {subscriptionId, subscriptionId + 1};
    transfer.sendInitialValues = true;
    s.message(tcp::MessageType::Message, transfer);
    CloseSessionRequest close;
    close.requestHeader.authenticationToken = token;
    s.message(tcp::MessageType::Message, close);
    s.save(dir + "/session");

    // Index ranges on Read, Write and a monitored item, and an item with a deadband.
    Stream r;
    r.hello();
    r.message(tcp::MessageType::OpenSecureChannel, open);
    r.message(tcp::MessageType::Message, create);
    r.message(tcp::MessageType::Message, activate);
    ReadRequest ranged;
    ranged.requestHeader.authenticationToken = token;
    for (const char* range : {"0", "1:5", "0,0", "5000:5001", "1:1"})
        ranged.nodesToRead.push_back({NodeId(0, 2255U), 13, range, {}});
    ranged.nodesToRead.push_back({NodeId(0, 2261U), 13, "0:5", {}});
    r.message(tcp::MessageType::Message, ranged);
    write.nodesToWrite[0].indexRange = "0";
    r.message(tcp::MessageType::Message, write);
    CreateSubscriptionRequest subscription;
    subscription.requestHeader.authenticationToken = token;
    subscription.requestedPublishingInterval = 100;
    subscription.requestedLifetimeCount = 100;
    subscription.requestedMaxKeepAliveCount = 10;
    subscription.publishingEnabled = true;
    r.message(tcp::MessageType::Message, subscription);
    CreateMonitoredItemsRequest items;
    items.requestHeader.authenticationToken = token;
    items.subscriptionId = 1;
    items.timestampsToReturn = TimestampsToReturn::Both;
    MonitoredItemCreateRequest item;
    item.itemToMonitor = {NodeId(0, 2255U), 13, "1", {}};
    item.monitoringMode = MonitoringMode::Reporting;
    item.requestedParameters.samplingInterval = 100;
    item.requestedParameters.queueSize = 1;
    items.itemsToCreate.push_back(item);
    DataChangeFilter deadband;
    deadband.trigger = DataChangeTrigger::StatusValue;
    deadband.deadbandType = 1;
    deadband.deadbandValue = 0.5;
    item.itemToMonitor = {NodeId(0, 2258U), 13, "", {}};
    item.requestedParameters.filter = ExtensionObject::fromDecoded(deadband);
    items.itemsToCreate.push_back(item);
    r.message(tcp::MessageType::Message, items);
    r.message(tcp::MessageType::Message, close);
    r.save(dir + "/ranges");
    return 0;
}
