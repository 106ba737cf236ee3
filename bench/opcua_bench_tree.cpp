#include "opcua_bench_tree.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "opcua/clock.h"
#include "opcua/server.h"
#include "opcua/ua/nodeids.h"
#include "opcua_bench_load.h"

namespace bench {

using namespace opcua;

void buildTree(Server& server, std::size_t count, bool changing) {
    // What the data sources share. Each variable's source keeps its own index and counter in
    // its capture, small enough to stay inside the std::function: a read then touches no memory
    // beyond its source, as a source that holds its tag's value would.
    struct Tree {
        std::size_t count;
        bool changing;
        RealTime::time_point start;
    };
    static std::vector<std::unique_ptr<Tree>> kept;  // as long as the process serves
    kept.push_back(std::make_unique<Tree>(Tree{count, changing, RealTime::now()}));
    const Tree* tree = kept.back().get();
    auto root = server.getObjectsNode().addObject(NodeId(1, "Merovan"), "Merovan");
    auto big = root.addObject(NodeId(1, "Merovan.Big"), "Merovan.Big");
    for (std::size_t i = 0; i < count; ++i) {
        const NodeId id = variable(i);
        big.addVariable(id, id.getIdentifierAs<std::string>(),
                        VariableAttributes()
                            .setDataType(NodeId(ua::DataTypeId::Int32))
                            .setValueRank(-1)
                            .setDisplayName({"", "V" + std::to_string(i)}));
        ValueBackendDataSource source;
        source.read = [tree, index = static_cast<uint32_t>(i), counter = int32_t{0}](
                          const NodeId&, DataValue& out, const NumericRange*, bool) mutable {
            if (tree->changing) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    RealTime::now() - tree->start);
                out.setValue(Variant::fromScalar(static_cast<int32_t>(
                    (static_cast<std::size_t>(ms.count()) + index * 3000 / tree->count) / 3000)));
            } else {
                out.setValue(Variant::fromScalar(++counter));
            }
            return StatusCode(status::Good);
        };
        setVariableNodeValueBackend(server, id, std::move(source));
    }
}

std::vector<ReadRequest> spreadBatches(std::size_t count, std::size_t perBatch) {
    perBatch = std::min(perBatch, count);
    const std::size_t batches = std::max<std::size_t>(1, count / perBatch);
    std::vector<ReadRequest> out(batches);
    for (std::size_t b = 0; b < batches; ++b) {
        out[b].timestampsToReturn = TimestampsToReturn::Both;
        for (std::size_t j = 0; j < perBatch; ++j)
            out[b].nodesToRead.push_back({variable((b + j * batches) % count), 13, "", {}});
    }
    return out;
}

}  // namespace bench
