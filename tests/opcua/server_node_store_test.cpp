// The node store's table: every id kind, growth, many ids, clustering, and lookups with ids
// whose text lies in a decoded message.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "opcua/address_space_store.h"
#include "opcua/encoding.h"
#include "opcua/requests.h"

namespace opcua {
namespace {

std::unique_ptr<NodeBase> variable(const NodeId& id) {
    auto node = std::make_unique<VariableNode>();
    node->setNodeId(id);
    return node;
}

Guid guid(uint32_t n) {
    Guid g;
    g.data1 = n;
    g.data4 = {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(n)};
    return g;
}

TEST(NodeStore, FindsEveryIdKindAndTellsLookAlikesApart) {
    // Ids that differ only in namespace or kind are different nodes.
    const NodeId ids[] = {
        NodeId(0, 85U),
        NodeId(1, 85U),
        NodeId(0, 4294967295U),
        NodeId(1, "85"),
        NodeId(2, "85"),
        NodeId(1, ""),
        NodeId(1, "Merovan.K1.IN-07"),
        // Text as long as a slot keeps and one longer, alike but for the last byte.
        NodeId(1, std::string(27, 'y') + "a"),
        NodeId(1, std::string(27, 'y') + "b"),
        NodeId(1, std::string(28, 'y') + "a"),
        NodeId(1, std::string(28, 'y') + "b"),
        NodeId(1, std::string(300, 'x')),
        NodeId(1, guid(1)),
        NodeId(1, guid(2)),
        NodeId(1, ByteString(std::string_view("85"))),
        NodeId(1, ByteString(std::string_view(""))),
    };
    NodeStore store;
    for (const NodeId& id : ids) EXPECT_EQ(store.insert(variable(id)), nullptr) << id.toString();
    EXPECT_EQ(store.size(), std::size(ids));
    for (const NodeId& id : ids) {
        const NodeBase* node = store.find(id);
        ASSERT_NE(node, nullptr) << id.toString();
        EXPECT_EQ(node->nodeId, id);
        // A taken id is refused and the node handed back.
        EXPECT_NE(store.insert(variable(id)), nullptr) << id.toString();
    }
    EXPECT_EQ(store.size(), std::size(ids));
    for (const NodeId& absent : {NodeId(2, 85U), NodeId(1, "86"), NodeId(1, guid(3)), NodeId(1, std::string(301, 'x')),
                                 NodeId(1, std::string(27, 'y') + "c"), NodeId(1, std::string(28, 'y') + "c"),
                                 NodeId(1, ByteString(std::string_view("Merovan.K1.IN-07")))})
        EXPECT_EQ(store.find(absent), nullptr) << absent.toString();
    EXPECT_EQ(NodeStore().find(NodeId(0, 85U)), nullptr);  // an empty store has no buckets yet
}

TEST(NodeStore, GrowsWithManyIdsAndKeepsProbesShort) {
    // Dotted paths that differ only in their last characters, as the product's tags do, and
    // numeric ids in a row: neither may cluster.
    NodeStore store;
    constexpr std::size_t kCount = 100'000;
    std::size_t slots = 0, growths = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        store.insert(variable(NodeId(1, "Merovan.Channel1.Controller7.Tag" + std::to_string(i))));
        store.insert(variable(NodeId(2, static_cast<uint32_t>(i))));
        if (store.bucketCount() != slots) ++growths, slots = store.bucketCount();
    }
    EXPECT_EQ(store.size(), 2 * kCount);
    EXPECT_GE(growths, 8U);
    EXPECT_LE(store.size() * 2, store.bucketCount());  // at most half full
    std::size_t total = 0, longest = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        for (const NodeId& id :
             {NodeId(1, "Merovan.Channel1.Controller7.Tag" + std::to_string(i)), NodeId(2, static_cast<uint32_t>(i))}) {
            ASSERT_NE(store.find(id), nullptr) << id.toString();
            const std::size_t probes = store.probeLength(id);
            total += probes;
            longest = std::max(longest, probes);
        }
    }
    EXPECT_LT(static_cast<double>(total) / static_cast<double>(2 * kCount), 2.0);
    EXPECT_LT(longest, 64U);
    EXPECT_EQ(store.find(NodeId(1, "Merovan.Channel1.Controller7.Tag" + std::to_string(kCount))), nullptr);
}

TEST(NodeStore, IdsDecodedFromARequestFindTheirNodes) {
    NodeStore store;
    ReadRequest request;
    for (const char* text : {"s", "Merovan.Channel1.Controller7.IN-07", "Merovan.Channel1.Controller7.IN-08"}) {
        store.insert(variable(NodeId(1, text)));
        ReadValueId item;
        item.nodeId = NodeId(1, text);
        item.attributeId = 13;
        request.nodesToRead.push_back(item);
    }
    std::vector<uint8_t> bytes;
    encodeMessage(request, bytes);
    DecodedMessage decoded = decodeMessageBorrowing(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.status.isGood());
    for (const ReadValueId& item : decoded.get<ReadRequest>()->nodesToRead) {
        EXPECT_EQ(NodeStore::hashOf(item.nodeId), NodeStore::hashOf(NodeId(item.nodeId)));
        const NodeBase* node = store.find(item.nodeId);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nodeId, item.nodeId);
    }
}

std::vector<NodeStore::Found> findMany(const NodeStore& store, const std::vector<NodeId>& ids) {
    std::vector<NodeStore::Found> out(ids.size());
    store.findMany(
        ids.size(), [&](std::size_t i) -> const NodeId& { return ids[i]; }, out.data());
    return out;
}

std::unique_ptr<ValueBackendDataSource> source(bool withRead = true) {
    auto s = std::make_unique<ValueBackendDataSource>();
    if (withRead) s->read = [](const NodeId&, DataValue&, const NumericRange*, bool) { return StatusCode(); };
    return s;
}

TEST(NodeStore, BatchLookupsAgreeWithSingleOnesWhateverTheNodesHold) {
    // More ids than one block, every kind, short text (held in the id itself) and long, absent
    // ones among them; then again once value sources have come, gone and been replaced, which
    // changes what the slots keep of the nodes. A batch lookup names a node's source only
    // where a Read of the value is the source's read: a readable variable whose source reads.
    NodeStore store;
    std::vector<NodeId> ids;
    for (uint32_t i = 0; i < 3 * NodeStore::kFindBlock + 7; ++i) {
        switch (i % 5) {
            case 0:
                ids.emplace_back(1, "Merovan.Channel1.Controller7.Tag" + std::to_string(i));
                break;
            case 1:
                ids.emplace_back(1, "t" + std::to_string(i));
                break;
            case 2:
                ids.emplace_back(2, i);
                break;
            case 3:
                ids.emplace_back(1, guid(i));
                break;
            default:
                ids.emplace_back(1, "absent" + std::to_string(i));
                continue;
        }
        std::unique_ptr<NodeBase> node = i % 7 == 3 ? std::make_unique<ObjectNode>() : variable(ids.back());
        node->setNodeId(ids.back());
        if (i % 11 == 5) node->setAccessLevel(0);  // not readable
        if (i % 3 == 0) node->setDataSource(source(i % 9 != 6));
        store.insert(std::move(node));
    }
    // Asked in the order the nodes were added (each found in the slot after the one before),
    // backwards, and each id twice running.
    std::vector<NodeId> backwards(ids.rbegin(), ids.rend()), twice;
    for (const NodeId& id : ids) twice.insert(twice.end(), 2, id);
    const auto expectAgreement = [&](const char* stage) {
        for (const std::vector<NodeId>* order : {&ids, &backwards, &twice}) {
            const std::vector<NodeStore::Found> found = findMany(store, *order);
            for (std::size_t i = 0; i < order->size(); ++i) {
                const NodeBase* node = store.find((*order)[i]);
                EXPECT_EQ(found[i].node, node) << stage << " " << i;
                const bool fromSource = node && node->nodeClass == NodeClass::Variable && node->accessLevel != 0 &&
                                        node->dataSource() && node->dataSource()->read;
                EXPECT_EQ(found[i].valueSource, fromSource ? node->dataSource() : nullptr) << stage << " " << i;
            }
        }
    };
    expectAgreement("fresh");
    for (std::size_t i = 0; i < ids.size(); i += 2)
        if (NodeBase* node = store.find(ids[i])) store.setDataSource(*node, source(i % 8 != 2));
    expectAgreement("with sources");
    for (std::size_t i = 0; i < ids.size(); i += 4)
        if (NodeBase* node = store.find(ids[i])) store.setDataSource(*node, nullptr);
    for (std::size_t i = 0; i < ids.size(); i += 6)
        if (NodeBase* node = store.find(ids[i])) store.setDataSource(*node, source());
    expectAgreement("sources replaced");
    // Readable no more, and readable again: the slot follows the node's access level.
    for (std::size_t i = 0; i < ids.size(); i += 5)
        if (NodeBase* node = store.find(ids[i])) store.setAccessLevel(*node, 0);
    expectAgreement("not readable");
    for (std::size_t i = 0; i < ids.size(); i += 10)
        if (NodeBase* node = store.find(ids[i])) store.setAccessLevel(*node, 1);
    expectAgreement("readable again");
    EXPECT_EQ(findMany(NodeStore(), {NodeId(0, 85U)}).at(0).node, nullptr);
    // Past the table, what a stored node's slot keeps of it would go out of step with the node.
    NodeBase& stored = *store.find(ids[0]);
    EXPECT_THROW(stored.setDataSource(source()), std::logic_error);
    EXPECT_THROW(stored.setAccessLevel(0), std::logic_error);
    EXPECT_THROW(stored.setNodeId(NodeId(1, "elsewhere")), std::logic_error);
    EXPECT_EQ(store.find(ids[0]), &stored);
}

TEST(NodeStore, BatchLookupsGetPastABucketThatLooksLikeTheirIdsOwn) {
    // A bucket keeps the upper half of its id's hash. Two ids alike in that half, the first's
    // bucket on the second's way through the index: a batch lookup of the second meets a
    // bucket that looks like its own, reads the slot it names and must go on, to its own
    // bucket or, when the second is absent, to the empty one that ends the way. The pair is
    // found among numeric ids by their hashes; ids of other hashes fill the way between.
    const auto tagOf = [](uint32_t n) { return NodeStore::hashOf(NodeId(1, n)) >> 32; };
    std::vector<uint64_t> tagged;  // tag above number
    for (uint32_t n = 0; n < (1U << 20); ++n) tagged.push_back(tagOf(n) << 32 | n);
    std::sort(tagged.begin(), tagged.end());

    NodeStore store;
    store.insert(variable(NodeId(0, 85U)));  // the index's first size, kept: at most half full
    const std::size_t buckets = store.bucketCount(), mask = buckets - 1;
    const auto home = [mask](const NodeId& id) { return NodeStore::hashOf(id) & mask; };
    // Of the pairs alike, the one with the shortest way from the second's bucket to the first's.
    std::size_t way = buckets;
    NodeId first, second;
    for (std::size_t i = 1; i < tagged.size(); ++i) {
        if (tagged[i] >> 32 != tagged[i - 1] >> 32) continue;
        const NodeId a(1, static_cast<uint32_t>(tagged[i - 1])), b(1, static_cast<uint32_t>(tagged[i]));
        for (const auto& [x, y] : {std::pair(a, b), std::pair(b, a)})
            if (const std::size_t d = (home(x) - home(y)) & mask; d < way) way = d, first = x, second = y;
    }
    ASSERT_LT(way, buckets / 4) << "no pair of ids alike near enough";
    const NodeId fixed(0, 85U);
    ASSERT_NE(home(fixed), home(first));
    store.insert(variable(first));
    uint32_t n = 0;
    for (std::size_t at = 0; at < way; ++at) {
        const std::size_t bucket = (home(second) + at) & mask;
        if (bucket == home(fixed)) continue;
        while (home(NodeId(2, n)) != bucket) ++n;
        store.insert(variable(NodeId(2, n++)));
    }
    EXPECT_EQ(findMany(store, {second, first}).at(0).node, nullptr);
    store.insert(variable(second));
    ASSERT_EQ(store.bucketCount(), buckets);
    ASSERT_EQ(store.probeLength(second), way + 2);  // the fixture holds: past the way and the look-alike
    const std::vector<NodeStore::Found> found = findMany(store, {second, first, second});
    EXPECT_EQ(found.at(0).node, store.find(second));
    EXPECT_EQ(found.at(1).node, store.find(first));
    EXPECT_EQ(found.at(2).node, store.find(second));
    ASSERT_NE(found.at(0).node, nullptr);
    EXPECT_EQ(found.at(0).node->nodeId, second);
}

TEST(NodeStore, SourcesStayWhereTheyAreAsTheTableGrowsAndLetGoOfWhatTheyHold) {
    // The table keeps its nodes' sources side by side: one handed out early is still the same
    // and still works after thousands more have come (and the chunks they fill), a source
    // replaced or taken away lets go of its captures at once, and the table's end lets go of
    // the rest.
    const auto held = std::make_shared<int>(0);
    const auto counting = [&held] {
        auto s = std::make_unique<ValueBackendDataSource>();
        s->read = [held](const NodeId&, DataValue& out, const NumericRange*, bool) {
            out.setValue(Variant::fromScalar(++*held));
            return StatusCode();
        };
        return s;
    };
    constexpr uint32_t kNodes = 5000;
    {
        NodeStore store;
        auto first = variable(NodeId(1, 0U));
        first->setDataSource(counting());  // a source the node brings with it
        store.insert(std::move(first));
        NodeBase& node = *store.find(NodeId(1, 0U));
        const ValueBackendDataSource* early = node.dataSource();
        for (uint32_t i = 1; i < kNodes; ++i) {
            store.insert(variable(NodeId(1, i)));
            store.setDataSource(*store.find(NodeId(1, i)), counting());
        }
        EXPECT_EQ(held.use_count(), 1 + kNodes);
        ASSERT_EQ(node.dataSource(), early);
        DataValue value;
        EXPECT_TRUE(early->read(node.nodeId, value, nullptr, false).isGood());
        EXPECT_EQ(value.getValue().getScalarCopy<int32_t>(), 1);

        const auto other = std::make_shared<int>(0);
        auto replacement = std::make_unique<ValueBackendDataSource>();
        replacement->read = [other](const NodeId&, DataValue&, const NumericRange*, bool) { return StatusCode(); };
        store.setDataSource(node, std::move(replacement));
        EXPECT_EQ(node.dataSource(), early);  // a new source takes the old one's place
        EXPECT_EQ(held.use_count(), kNodes);
        EXPECT_EQ(other.use_count(), 2);
        for (uint32_t i = 1; i < kNodes; i += 2) store.setDataSource(*store.find(NodeId(1, i)), nullptr);
        EXPECT_EQ(held.use_count(), 1 + (kNodes / 2 - 1));  // the even nodes but the first
        EXPECT_EQ(store.find(NodeId(1, 1U))->dataSource(), nullptr);
        // Places let go of are taken again, and what the sources in them hold is theirs.
        for (uint32_t i = 1; i < kNodes; i += 2) store.setDataSource(*store.find(NodeId(1, i)), counting());
        EXPECT_EQ(held.use_count(), kNodes);
        const std::vector<NodeStore::Found> found =
            findMany(store, {NodeId(1, 0U), NodeId(1, 1U), NodeId(1, kNodes - 1)});
        for (const NodeStore::Found& f : found) ASSERT_NE(f.valueSource, nullptr);
        EXPECT_EQ(found[0].valueSource, early);
        found[1].valueSource->read(NodeId(1, 1U), value, nullptr, false);
        EXPECT_EQ(value.getValue().getScalarCopy<int32_t>(), 2);
        EXPECT_EQ(other.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace opcua
