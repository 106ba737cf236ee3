/*
 * Serves the Read and Write services against the address space, both on decoded requests and
 * straight from an encoded Read, and wraps them in per-attribute helpers for the local server.
 * Request-level checks (readRefusal, acceptWrite) come first. Reads then look their nodes up in
 * blocks through findMany and fill each result in place through readOne. The typed helpers reach
 * the address space through withAddressSpace and throw BadStatus on a bad result. The
 * ServiceContext Write hands values to asynchronous data sources and defers the response to a
 * shared PendingWrite, which replies once its last completion arrives.
 */
#include "opcua/services/attribute.h"

#include <algorithm>

#include "opcua/address_space_attributes.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/services/service_core.h"

namespace opcua::services {

namespace {

// Both sets each flag, Source and Server set one apiece, and Neither or any other value sets none.
ReadOptions optionsFor(TimestampsToReturn timestamps) {
    ReadOptions options;
    options.sourceTimestamp = timestamps == TimestampsToReturn::Source || timestamps == TimestampsToReturn::Both;
    options.serverTimestamp = timestamps == TimestampsToReturn::Server || timestamps == TimestampsToReturn::Both;
    return options;
}

// readAttribute is called with its default timestamps (Neither), and a bad status becomes an
// exception, so typed callers never get a DataValue that holds only a status.
DataValue readChecked(Server& server, const NodeId& id, AttributeId attribute) {
    DataValue dv = readAttribute(server, id, attribute);
    if (dv.getStatus().isBad()) throw BadStatus(dv.getStatus());
    return dv;
}

template <typename T>
T readScalar(Server& server, const NodeId& id, AttributeId attribute) {
    return readChecked(server, id, attribute).getValue().getScalarCopy<T>();
}

// The request-level checks of a Read, in the order the service makes them.
StatusCode readRefusal(std::size_t count, std::size_t maxNodes, double maxAge, TimestampsToReturn ttr) {
    // The first failing check wins: an empty request with a maxAge of -1 gets BadNothingToDo, not
    // BadMaxAgeInvalid.
    if (count == 0) return status::BadNothingToDo;
    if (count > maxNodes) return status::BadTooManyOperations;
    if (maxAge < 0) return status::BadMaxAgeInvalid;
    // Any value outside the four named ones, such as one decoded from an out-of-range integer,
    // refuses the whole request.
    if (ttr != TimestampsToReturn::Source && ttr != TimestampsToReturn::Server && ttr != TimestampsToReturn::Both &&
        ttr != TimestampsToReturn::Neither)
        return status::BadTimestampsToReturnInvalid;
    return status::Good;
}

// One operation of a Read into `result` (a default DataValue); `found` is what the lookup found.
void readOne(const AddressSpace& space, const NodeStore::Found& found, const ReadValueId& item, ReadOptions& options,
             DataValue& result) {
    // Only the Value attribute may come from a data source or carry a data encoding.
    const bool value = item.attributeId == static_cast<uint32_t>(AttributeId::Value);
    // The common case first: a whole value from a source, which the lookup found beside the node.
    if (found.valueSource && value && item.indexRange.empty() && item.dataEncoding.getName().empty())
        return readSourceValue(item.nodeId, *found.valueSource, options, result);
    // range stays empty when no index range was given, and an empty range later means the whole
    // value.
    NumericRange range;
    // A range that does not parse fails only this operation; the others of the request are still
    // served.
    if (!item.indexRange.empty() && !NumericRange::tryParse(item.indexRange, range)) {
        result.setStatus(status::BadIndexRangeInvalid);
        return;
    }
    // Only "Default Binary" is accepted, and only on Value: any other name on Value gives
    // BadDataEncodingUnsupported, and any name on another attribute gives BadDataEncodingInvalid.
    if (!item.dataEncoding.getName().empty() && (!value || item.dataEncoding.getName() != "Default Binary")) {
        result.setStatus(value ? status::BadDataEncodingUnsupported : status::BadDataEncodingInvalid);
        return;
    }
    // options is shared by every operation of the request, so this pointer to the local range is
    // set only for this call.
    options.range = range.empty() ? nullptr : &range;
    // A source read reaches here only with a range or "Default Binary"; without a node, the read
    // by id answers the missing node.
    if (found.valueSource && value)
        readSourceValue(item.nodeId, *found.valueSource, options, result);
    else if (found.node)
        readNodeAttribute(space, *found.node, item.attributeId, options, result);
    else
        readNodeAttribute(space, item.nodeId, item.attributeId, options, result);  // BadNodeIdUnknown
    // Cleared before range goes out of scope, so the next operation never sees this item's range.
    options.range = nullptr;
}

// A ReadValueId decoded field by field in its encoding's order, as the generic decoder would,
// without walking its description.
void decodeOperation(Decoder& in, ReadValueId& item) {
    // The fields are read in ReadValueId's wire order; any other order would misread every
    // operation that follows.
    in.decode(item.nodeId);
    item.attributeId = in.readUInt32();
    in.decode(item.indexRange);
    in.decode(item.dataEncoding);
}

}  // namespace

// Each block reuses slots 0 to n-1 of the scratch ids, so ids[k] is always the k-th operation of
// the current block; used_ keeps the highest count ever decoded for the destructor.
void BorrowedReadIds::decodeNext(std::size_t n) {
    used_ = std::max(used_, n);  // first: a decode that throws half way leaves borrowed text too
    for (std::size_t k = 0; k < n; ++k) decodeOperation(message_, scratch_.ids_[k]);
}

// Every slot used is cleared, including one whose decode threw half way, because used_ was raised
// before decoding.
BorrowedReadIds::~BorrowedReadIds() {
    // Nothing points into the message once it has gone.
    for (std::size_t k = 0; k < used_; ++k) scratch_.ids_[k].nodeId.forgetBorrowed();
}

// A refused request returns only the echoed handle and the service result, with no results.
ReadResponse serveRead(AddressSpace& space, const ReadRequest& request, std::size_t maxNodes) {
    ReadResponse response;
    response.responseHeader.requestHandle = request.requestHeader.requestHandle;
    response.responseHeader.serviceResult =
        readRefusal(request.nodesToRead.size(), maxNodes, request.maxAge, request.timestampsToReturn);
    if (response.responseHeader.serviceResult.isBad()) return response;
    ReadOptions options = optionsFor(request.timestampsToReturn);
    // One instant is taken for the whole request and shared by every operation.
    options.now = DateTime::now();
    // Every result is filled in place: a batch of a thousand values moves none of them.
    response.results.resize(request.nodesToRead.size());
    // A block of nodes looked up in a pipeline (a large address space is bound by memory), then
    // served while what the lookup fetched is still in cache.
    NodeStore::Found block[NodeStore::kFindBlock];
    // The last block takes only the remainder, size - first, so a count that is not a multiple of
    // the block size is still covered exactly.
    for (std::size_t first = 0; first < request.nodesToRead.size(); first += NodeStore::kFindBlock) {
        const std::size_t n = std::min(NodeStore::kFindBlock, request.nodesToRead.size() - first);
        // findMany fills block[0..n) for operations first to first+n-1, and readOne pairs each
        // with its item by the same k.
        space.findMany(
            n, [&](std::size_t k) -> const NodeId& { return request.nodesToRead[first + k].nodeId; }, block);
        for (std::size_t k = 0; k < n; ++k)
            readOne(space, block[k], request.nodesToRead[first + k], options, response.results[first + k]);
    }
    return response;
}

// Reads the Read body straight from the decoder and writes results straight into the encoder,
// reusing scratch storage instead of building a ReadRequest and ReadResponse. A Good return means
// the response holds the results; a bad one is the request-level refusal, with nothing written.
StatusCode serveReadEncoded(AddressSpace& space, std::size_t maxNodes, Decoder& request, Encoder& response,
                            ReadScratch& scratch) {
    // The fields come in the request body's order: maxAge, timestampsToReturn, then the length of
    // nodesToRead.
    const auto maxAge = request.decode<double>();
    const auto ttr = request.decode<TimestampsToReturn>();
    const std::size_t count = request.readArrayLength(typeOf<ReadValueId>());
    const StatusCode refusal = readRefusal(count, maxNodes, maxAge, ttr);
    ReadOptions options = optionsFor(ttr);
    options.now = DateTime::now();
    // The results array length is written only for an accepted request.
    if (refusal.isGood()) response.encode(static_cast<int32_t>(count));
    NodeStore::Found nodes[ReadScratch::kBlock];
    // ids borrows text from request, and its destructor unhooks that text before the message goes.
    BorrowedReadIds ids(scratch, request);
    for (std::size_t first = 0; first < count; first += ReadScratch::kBlock) {
        const std::size_t n = std::min(ReadScratch::kBlock, count - first);
        ids.decodeNext(n);
        if (refusal.isBad()) continue;  // decoded all the same: a malformed request is told so first
        space.findMany(
            n, [&](std::size_t k) -> const NodeId& { return ids[k].nodeId; }, nodes);
        for (std::size_t k = 0; k < n; ++k) {
            // A single scratch DataValue is cleared, filled and encoded for each operation, so
            // memory stays the same whatever the count.
            DataValue& value = ids.value();
            value.clear();
            readOne(space, nodes[k], ids[k], options, value);
            response.encode(value);
        }
    }
    // Bytes left after the last operation make the whole request a decoding error, even after
    // results have been encoded.
    if (!request.atEnd()) throw BadStatus(status::BadDecodingError);
    // An empty diagnostics array closes the body of an accepted response.
    if (refusal.isGood()) response.encode(std::vector<DiagnosticInfo>{});
    return refusal;
}

// Fills the handle and, on refusal, the service result; true means the operations should be
// served.
bool acceptWrite(const WriteRequest& request, std::size_t maxNodes, WriteResponse& response) {
    response.responseHeader.requestHandle = request.requestHeader.requestHandle;
    if (request.nodesToWrite.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return false;
    }
    if (request.nodesToWrite.size() > maxNodes) {
        response.responseHeader.serviceResult = status::BadTooManyOperations;
        return false;
    }
    return true;
}

// One result per operation in request order: a bad index range gives BadIndexRangeInvalid without
// touching the node.
WriteResponse serveWrite(AddressSpace& space, const WriteRequest& request, std::size_t maxNodes) {
    WriteResponse response;
    if (!acceptWrite(request, maxNodes, response)) return response;
    response.results.reserve(request.nodesToWrite.size());
    for (const auto& item : request.nodesToWrite) {
        NumericRange range;
        if (!item.indexRange.empty() && !NumericRange::tryParse(item.indexRange, range)) {
            response.results.emplace_back(status::BadIndexRangeInvalid);
            continue;
        }
        response.results.push_back(
            writeNodeAttribute(space, item.nodeId, item.attributeId, range.empty() ? nullptr : &range, item.value));
    }
    return response;
}

// The lambda runs with the address space, and result is captured by reference to carry the outcome
// out.
DataValue readAttribute(Server& server, const NodeId& id, AttributeId attribute, TimestampsToReturn timestamps) {
    DataValue result;
    server.withAddressSpace([&](AddressSpace& space) {
        result = readNodeAttribute(space, id, static_cast<uint32_t>(attribute), optionsFor(timestamps));
    });
    return result;
}

// A bad write status is thrown once withAddressSpace has returned.
void writeAttribute(Server& server, const NodeId& id, AttributeId attribute, const DataValue& value) {
    StatusCode result;
    server.withAddressSpace([&](AddressSpace& space) {
        result = writeNodeAttribute(space, id, static_cast<uint32_t>(attribute), nullptr, value);
    });
    result.throwIfBad();
}

ReadResponse read(Server& server, const ReadRequest& request) {
    ReadResponse response;
    server.withAddressSpace([&](AddressSpace& space) {
        // The per-request limit comes from the server's configured limits.
        response = serveRead(space, request, server.getConfig().limits().maxNodesPerRequest);
    });
    return response;
}

WriteResponse write(Server& server, const WriteRequest& request) {
    WriteResponse response;
    server.withAddressSpace([&](AddressSpace& space) {
        response = serveWrite(space, request, server.getConfig().limits().maxNodesPerRequest);
    });
    return response;
}

NodeClass readNodeClass(Server& server, const NodeId& id) {
    // NodeClass is read as an Int32 and cast to the enum.
    return static_cast<NodeClass>(readScalar<int32_t>(server, id, AttributeId::NodeClass));
}
QualifiedName readBrowseName(Server& server, const NodeId& id) {
    return readScalar<QualifiedName>(server, id, AttributeId::BrowseName);
}
LocalizedText readDisplayName(Server& server, const NodeId& id) {
    return readScalar<LocalizedText>(server, id, AttributeId::DisplayName);
}
LocalizedText readDescription(Server& server, const NodeId& id) {
    return readScalar<LocalizedText>(server, id, AttributeId::Description);
}
uint32_t readWriteMask(Server& server, const NodeId& id) {
    return readScalar<uint32_t>(server, id, AttributeId::WriteMask);
}
bool readIsAbstract(Server& server, const NodeId& id) {
    return readScalar<bool>(server, id, AttributeId::IsAbstract);
}
uint8_t readEventNotifier(Server& server, const NodeId& id) {
    return readScalar<uint8_t>(server, id, AttributeId::EventNotifier);
}
// Asks for both timestamps and, unlike the typed reads, returns a bad status inside the value
// instead of throwing.
DataValue readDataValue(Server& server, const NodeId& id) {
    return readAttribute(server, id, AttributeId::Value, TimestampsToReturn::Both);
}
// Throws on a bad status, unlike readDataValue.
Variant readValue(Server& server, const NodeId& id) {
    return readChecked(server, id, AttributeId::Value).getValue();
}
NodeId readDataType(Server& server, const NodeId& id) {
    return readScalar<NodeId>(server, id, AttributeId::DataType);
}
int32_t readValueRank(Server& server, const NodeId& id) {
    return readScalar<int32_t>(server, id, AttributeId::ValueRank);
}
std::vector<uint32_t> readArrayDimensions(Server& server, const NodeId& id) {
    return readChecked(server, id, AttributeId::ArrayDimensions).getValue().getArrayCopy<uint32_t>();
}
AccessLevel readAccessLevel(Server& server, const NodeId& id) {
    // The access level is read as a byte and cast to AccessLevel.
    return static_cast<AccessLevel>(readScalar<uint8_t>(server, id, AttributeId::AccessLevel));
}
AccessLevel readUserAccessLevel(Server& server, const NodeId& id) {
    return static_cast<AccessLevel>(readScalar<uint8_t>(server, id, AttributeId::UserAccessLevel));
}
double readMinimumSamplingInterval(Server& server, const NodeId& id) {
    return readScalar<double>(server, id, AttributeId::MinimumSamplingInterval);
}

void writeValue(Server& server, const NodeId& id, const Variant& value) {
    writeAttribute(server, id, AttributeId::Value, DataValue(value));
}
void writeDataValue(Server& server, const NodeId& id, const DataValue& value) {
    writeAttribute(server, id, AttributeId::Value, value);
}

}  // namespace opcua::services

#include "opcua/services/service_context.h"

namespace opcua::services {

void read(ServiceContext& context, const ReadRequest& request, ReadResponse& response) {
    // Reads the server's space directly, without withAddressSpace.
    response = serveRead(context.server.space, request, context.server.config.limits().maxNodesPerRequest);
}

namespace {

// A Write some of whose values go to back ends that answer later. The results fill in on the
// server's thread as the writes complete; the response leaves, results in request order, when
// the last one has.
struct PendingWrite {
    Server::Impl* server = nullptr;
    // The token and the pointer together identify the session: the reply goes only if the token
    // still maps to this same session object.
    NodeId sessionToken;
    const Session* session = nullptr;
    // Sends the response together with its type's descriptor.
    std::function<void(const void*, const TypeDescriptor&)> reply;
    WriteResponse response;
    // The number of asynchronous writes not yet completed.
    std::size_t outstanding = 0;

    void completed(std::size_t index, StatusCode result) {
        response.results[index] = result;
        // Only the completion that brings the count to zero sends the response.
        if (--outstanding != 0) return;
        // A session closed meanwhile has no one to answer; a closed channel drops the reply itself.
        auto it = server->sessions.find(sessionToken);
        if (it == server->sessions.end() || it->second.get() != session) return;
        reply(&response, typeOf<WriteResponse>());
    }
};

}  // namespace

void write(ServiceContext& context, const WriteRequest& request, WriteResponse& response) {
    Server::Impl& server = context.server;
    if (!acceptWrite(request, server.config.limits().maxNodesPerRequest, response)) return;
    std::shared_ptr<PendingWrite> pending;
    // Sized up front so that each slot i can be filled out of order, by a synchronous result or
    // later by its completion.
    response.results.resize(request.nodesToWrite.size());
    for (std::size_t i = 0; i < request.nodesToWrite.size(); ++i) {
        const WriteValue& item = request.nodesToWrite[i];
        NumericRange range;
        if (!item.indexRange.empty() && !NumericRange::tryParse(item.indexRange, range)) {
            response.results[i] = status::BadIndexRangeInvalid;
            continue;
        }
        const NumericRange* rangeArg = range.empty() ? nullptr : &range;
        VariableNode* variable = nullptr;
        // A failed check is itself the result; a variable without a source or without writeAsync
        // is written at once, and only the rest go to writeAsync.
        const StatusCode checked =
            checkValueWrite(server.space, item.nodeId, item.attributeId, rangeArg, item.value, variable);
        if (checked.isBad() || !variable->dataSource() || !variable->dataSource()->writeAsync) {
            response.results[i] =
                checked.isBad() ? checked
                                : writeNodeAttribute(server.space, item.nodeId, item.attributeId, rangeArg, item.value);
            continue;
        }
        // Created on the first asynchronous write, so a request with none allocates nothing and is
        // answered as usual.
        if (!pending) {
            pending = std::make_shared<PendingWrite>();
            pending->server = &server;
            pending->sessionToken = context.session->authenticationToken();
            pending->session = context.session;
            pending->reply = context.reply;
        }
        // Completions come back through the loop, so that they run after this handler has
        // counted every write of the request.
        ++pending->outstanding;
        // Each completion holds pending, which keeps it alive until the last one has run.
        auto done = [gate = server.gate, pending, i](StatusCode result) {
            gate->post([pending, i, result] { pending->completed(i, result); });
        };
        // A writeAsync that throws counts as a synchronous failure: the count is taken back, and
        // the slot gets the BadStatus code or BadInternalError.
        try {
            variable->dataSource()->writeAsync(variable->nodeId, item.value, nullptr, std::move(done));
        } catch (const BadStatus& e) {
            --pending->outstanding;
            response.results[i] = e.code();
        } catch (...) {
            --pending->outstanding;
            response.results[i] = status::BadInternalError;
        }
    }
    // When no write is outstanding, the caller answers with the results as they are.
    if (!pending || pending->outstanding == 0) return;
    // The filled results move into pending; the caller's response is emptied, and deferred marks
    // that the reply comes later through pending.
    pending->response = std::move(response);
    response = WriteResponse();
    context.deferred = true;
}

}  // namespace opcua::services
