// A test server with a tree like the product's: the "Merovan" object, channel, controller and
// folder objects, variables of the tag types served by data sources, a folder with many
// children, and variables whose writes fail in each way a controller's can. The interop
// scripts start it, read "PORT <n>" from its first output line and stop it by closing stdin.
#include <cstdio>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "opcua/exception.h"
#include "opcua/server.h"

using namespace opcua;

namespace {

struct Store {
    std::map<NodeId, DataValue> values;
    StatusCode forcedStatus = status::Good;
};

constexpr uint8_t kReadWrite = 3;

VariableAttributes tagAttributes(const std::string& name, uint32_t dataType, uint8_t access) {
    return VariableAttributes()
        .setDisplayName({"ru-RU", name})
        .setDataType(NodeId(0, dataType))
        .setValueRank(-1)
        .setAccessLevel(static_cast<AccessLevel>(access));
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument sets how many variables go under Merovan.Big, 5000 by default; std::stoul
    // throws on text that is not a number.
    const std::size_t bigCount = argc > 1 ? std::stoul(argv[1]) : 5000;
    // The port given is 0; the port actually served is read back with getPort once the server
    // runs, and printed.
    ServerConfig config(0);
    config.setBindAddress("127.0.0.1");
    config.setApplicationName("Ostrel OPC UA Server");
    config.setApplicationUri("urn:merovan:OstrelOpcUAServer");
    config.setProductUri("urn:merovan:OstrelOpcUAServer");
    Server server(config);
    Store store;

    ValueBackendDataSource source;
    // Read callback: std::map::operator[] gives a default DataValue for an id never stored, and
    // inserts it.
    source.read = [&store](const NodeId& id, DataValue& out, const NumericRange*, bool includeSource) {
        out = store.values[id];
        // Only the CV tag takes the forced status; a write to Merovan.Control.Status sets it, and
        // a write of the Good code's value lifts it.
        if (id == NodeId(1, "Merovan.Line1.Boiler.IN-01.CV") && store.forcedStatus != status::Good)
            out.setStatus(store.forcedStatus);
        // A source timestamp of the read time is added only when asked for and the stored value
        // has none.
        if (includeSource && !out.hasSourceTimestamp()) out.setSourceTimestamp(DateTime::now());
        // Values stored without a status read as Good.
        return out.hasStatus() ? out.getStatus() : StatusCode(status::Good);
    };
    // Write callback: the failure is chosen by a substring of the node's string id, so each tag
    // named after a failure fails its writes in that one way and stores nothing.
    source.write = [&store](const NodeId& id, const DataValue& in, const NumericRange*) -> StatusCode {
        const auto& text = id.getIdentifierAs<std::string>();
        if (text.find("REFUSE") != std::string::npos) return status::Bad;
        if (text.find("THROW-STATUS") != std::string::npos) throw BadStatus(status::BadCommunicationError);
        if (text.find("THROW-OTHER") != std::string::npos) throw std::runtime_error("controller gone");
        // The written value must hold a uint32_t scalar; it becomes the status forced on CV's
        // reads.
        if (text == "Merovan.Control.Status") store.forcedStatus = in.getValue().getScalarCopy<uint32_t>();
        // The whole DataValue written is kept, status and timestamps included, and the next read
        // returns it.
        store.values[id] = in;
        return status::Good;
    };

    auto objects = server.getObjectsNode();
    auto root = objects.addObject(NodeId(1, "Merovan"), "Merovan");
    auto line = root.addObject(NodeId(1, "Merovan.Line1"), "Merovan.Line1",
                               ObjectAttributes().setDisplayName({"ru-RU", "Line1"}));
    auto boiler = line.addObject(NodeId(1, "Merovan.Line1.Boiler"), "Merovan.Line1.Boiler",
                                 ObjectAttributes().setDisplayName({"ru-RU", "Boiler"}));
    auto folder = boiler.addObject(NodeId(1, "Merovan.Line1.Boiler.IN-01"), "Merovan.Line1.Boiler.IN-01",
                                   ObjectAttributes().setDisplayName({"ru-RU", "IN-01"}));
    struct Tag {
        const char* name;
        uint32_t dataType;
        uint8_t access;
        Variant initial;
    };
    // Access 1 sets the read bit alone, so STATUS is read-only; kReadWrite sets both the read and
    // the write bits.
    const Tag tags[] = {
        {"STATUS", 3, 1, Variant::fromScalar(uint8_t{1})},
        {"CV", 10, kReadWrite, Variant::fromScalar(21.5F)},
        {"NUMBER", 5, kReadWrite, Variant::fromScalar(uint16_t{7})},
        {"DATETIME", 13, kReadWrite, Variant::fromScalar(DateTime::fromUnixTime(1'700'000'000))},
        {"FLAG", 1, kReadWrite, Variant::fromScalar(false)},
        {"REFUSE", 10, kReadWrite, Variant::fromScalar(0.0F)},
        {"THROW-STATUS", 10, kReadWrite, Variant::fromScalar(0.0F)},
        {"THROW-OTHER", 10, kReadWrite, Variant::fromScalar(0.0F)},
    };
    for (const auto& tag : tags) {
        // Ids are the folder's id plus the tag name, the same strings the read and write callbacks
        // test.
        const NodeId id(1, std::string("Merovan.Line1.Boiler.IN-01.") + tag.name);
        folder.addVariable(id, id.getIdentifierAs<std::string>(), tagAttributes(tag.name, tag.dataType, tag.access));
        DataValue dv(tag.initial);
        // An explicit Good status, so reads report Good through hasStatus.
        dv.setStatus(status::Good);
        store.values[id] = dv;
        // Every variable shares the one source and therefore the one store, which the callbacks
        // capture by reference.
        setVariableNodeValueBackend(server, id, source);
    }
    auto control = root.addObject(NodeId(1, "Merovan.Control"), "Merovan.Control");
    const NodeId statusId(1, "Merovan.Control.Status");
    control.addVariable(statusId, "Merovan.Control.Status", tagAttributes("Status", 7, kReadWrite));
    store.values[statusId] = DataValue::fromScalar(uint32_t{0});
    setVariableNodeValueBackend(server, statusId, source);

    auto big =
        root.addObject(NodeId(1, "Merovan.Big"), "Merovan.Big", ObjectAttributes().setDisplayName({"ru-RU", "Big"}));
    for (std::size_t i = 0; i < bigCount; ++i) {
        const std::string name = "Merovan.Big.V" + std::to_string(i);
        const NodeId id(1, name);
        big.addVariable(id, name, tagAttributes("V" + std::to_string(i), 6, kReadWrite));
        // Each Big variable starts with its own index as its Int32 value.
        store.values[id] = DataValue::fromScalar(static_cast<int32_t>(i));
        setVariableNodeValueBackend(server, id, source);
    }

    // run blocks, so it gets its own thread; a BadStatus from it ends the process with exit code
    // 2.
    std::thread serving([&server] {
        try {
            server.run();
        } catch (const BadStatus& e) {
            std::cerr << "server failed: " << e.what() << std::endl;
            std::exit(2);
        }
    });
    while (!server.isRunning()) std::this_thread::yield();
    // Printed only once the server is running; std::endl flushes, so the scripts can read the line
    // at once.
    std::cout << "PORT " << server.getPort() << std::endl;
    std::string line_;
    // Lines read are thrown away; the loop ends when stdin reaches end of file, that is, when the
    // scripts close it.
    while (std::getline(std::cin, line_)) {
    }
    // stop comes before join, since run returns only once the server is stopped.
    server.stop();
    serving.join();
    return 0;
}
