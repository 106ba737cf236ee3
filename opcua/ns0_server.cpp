// Values of the Server object's variables (IEC 62541-5 clause 6.3.1): static ones stored,
// live ones (time, namespaces) served by callbacks.
#include "opcua/accesslevel.h"
#include "opcua/server_impl.h"
#include "opcua/structures.h"
#include "opcua_build_date.h"

namespace opcua {

namespace {

// The date the program was built, as the build wrote it: clients show BuildDate as such, so it
// is never the start of the process (that is StartTime).
DateTime buildDate() noexcept {
    // The seconds come from the generated build-date header, so this value is the same for every
    // run of one binary.
    return DateTime::fromUnixTime(OSTREL_BUILD_DATE_UNIX_SECONDS);
}

// The value is set once and stamped with the time of this call. An id that is absent or not a
// Variable is skipped silently, so a node left out of the tables does not fail startup.
void setStatic(AddressSpace& space, uint32_t id, Variant value) {
    auto* node = space.find(NodeId(0, id));
    if (!node || node->nodeClass != NodeClass::Variable) return;
    auto& var = static_cast<VariableNode&>(*node);
    var.value = DataValue(std::move(value));
    var.value.setSourceTimestamp(DateTime::now());
}

// The variable gets a data source that calls `value` on each read, so the answer is worked out at
// read time rather than stored. Absent or non-Variable ids are skipped, as in setStatic.
void setLive(AddressSpace& space, uint32_t id, std::function<Variant()> value) {
    auto* node = space.find(NodeId(0, id));
    if (!node || node->nodeClass != NodeClass::Variable) return;
    auto backend = std::make_unique<ValueBackendDataSource>();
    backend->read = [value = std::move(value)](const NodeId&, DataValue& out, const NumericRange*,
                                               bool includeSourceTimestamp) {
        out.setValue(value());
        // A source timestamp is set only when the read asks for one, and the status returned is
        // Good on every call.
        if (includeSourceTimestamp) out.setSourceTimestamp(DateTime::now());
        return StatusCode(status::Good);
    };
    space.setDataSource(*node, std::move(backend));
}

}  // namespace

// Fills the Server object's variables. Values that change (the namespaces, the start and current
// times, and the build and status structures) are served by data sources. The rest are stored once
// from the configuration and limits. startTime is set before any data source is installed. The
// callbacks capture this, so they read the Impl's fields as they are at each read.
void Server::Impl::initServerObject() {
    const auto& limits = config.limits();
    startTime = DateTime::now();
    // The namespaces are read on each call, so namespaces added later are shown without storing
    // the value again.
    setLive(space, 2255, [this] { return Variant::fromArray(namespaces); });
    setLive(space, 2254, [this] { return Variant::fromArray(std::vector<std::string>{config.getApplicationUri()}); });
    setLive(space, 2257, [this] { return Variant::fromScalar(startTime); });
    setLive(space, 2258, [] { return Variant::fromScalar(DateTime::now()); });
    setStatic(space, 2259, Variant::fromScalar(int32_t{0}));  // ServerState Running
    // Copied into two data sources; it reads the configuration again on every call.
    auto buildInfo = [this] {
        BuildInfo info;
        info.productUri = config.getProductUri();
        info.manufacturerName = config.getManufacturerName();
        info.productName = config.getApplicationName();
        info.softwareVersion = config.getSoftwareVersion();
        // There is no separate build number, so the software version fills both fields.
        info.buildNumber = config.getSoftwareVersion();
        info.buildDate = buildDate();
        return info;
    };
    setLive(space, 2260, [buildInfo] { return Variant::fromScalar(buildInfo()); });
    // Each read builds a fresh status structure from the same startTime and its own BuildInfo. Its
    // state is fixed at Running, the same as the static state value stored above.
    setLive(space, 2256, [this, buildInfo] {
        ServerStatusDataType st;
        st.startTime = startTime;
        st.currentTime = DateTime::now();
        st.state = ServerState::Running;
        st.buildInfo = buildInfo();
        return Variant::fromScalar(std::move(st));
    });
    // Unlike the live BuildInfo, these strings are read from the configuration only here.
    setStatic(space, 2261, Variant::fromScalar(config.getApplicationName()));
    setStatic(space, 2262, Variant::fromScalar(config.getProductUri()));
    setStatic(space, 2263, Variant::fromScalar(config.getManufacturerName()));
    setStatic(space, 2264, Variant::fromScalar(config.getSoftwareVersion()));
    setStatic(space, 2265, Variant::fromScalar(config.getSoftwareVersion()));
    setStatic(space, 2266, Variant::fromScalar(buildDate()));
    setStatic(space, 2992, Variant::fromScalar(uint32_t{0}));
    setStatic(space, 2993, Variant::fromScalar(LocalizedText()));
    setStatic(space, 2267, Variant::fromScalar(uint8_t{255}));
    setStatic(space, 2994, Variant::fromScalar(false));
    setStatic(space, 2269,
              Variant::fromArray(
                  std::vector<std::string>{"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice2017"}));
    setStatic(space, 2271, Variant::fromArray(std::vector<std::string>{"en-US", "ru-RU"}));
    setStatic(space, 2272, Variant::fromScalar(limits.minSamplingIntervalMs));
    setStatic(space, 2735, Variant::fromScalar(static_cast<uint16_t>(limits.maxBrowseContinuationPoints)));
    setStatic(space, 2736, Variant::fromScalar(uint16_t{0}));
    setStatic(space, 2737, Variant::fromScalar(uint16_t{0}));
    const auto maxNodes = static_cast<uint32_t>(limits.maxNodesPerRequest);
    // Five variables share the limit on nodes per request.
    for (uint32_t id : {11705U, 11707U, 11710U, 11711U, 11712U}) setStatic(space, id, Variant::fromScalar(maxNodes));
    setStatic(space, 11714, Variant::fromScalar(static_cast<uint32_t>(limits.maxMonitoredItemsPerCall)));
    for (uint32_t id : {11709U, 11713U, 12165U, 12166U, 12167U, 12168U})
        setStatic(space, id, Variant::fromScalar(uint32_t{0}));
    setStatic(space, 11702, Variant::fromScalar(limits.maxMessageSize));
    setStatic(space, 11703, Variant::fromScalar(limits.maxMessageSize));
    setStatic(space, 12911, Variant::fromScalar(limits.maxMessageSize));
    setStatic(space, 12885, Variant::fromScalar(DateTime()));
    setStatic(space, 24095, Variant::fromScalar(static_cast<uint32_t>(limits.maxSessions)));
    // The product of two limits. For example, 10 sessions with 5 subscriptions each gives 50. The
    // multiplication is done in the limits' own type, before the cast.
    setStatic(space, 24096,
              Variant::fromScalar(static_cast<uint32_t>(limits.maxSessions * limits.maxSubscriptionsPerSession)));
    setStatic(space, 24097, Variant::fromScalar(static_cast<uint32_t>(limits.maxMonitoredItems)));
    setStatic(space, 24098, Variant::fromScalar(static_cast<uint32_t>(limits.maxSubscriptionsPerSession)));
    setStatic(space, 24099, Variant::fromScalar(uint32_t{0}));
    setStatic(space, 24100, Variant::fromScalar(uint32_t{0}));
    setStatic(space, 24101, Variant::fromArray(std::vector<QualifiedName>{}));
    setStatic(space, 24104, Variant::fromScalar(static_cast<uint32_t>(limits.maxMonitoredItemsPerSubscription)));
    setStatic(space, 31916, Variant::fromScalar(limits.maxQueueSize));
}

}  // namespace opcua
