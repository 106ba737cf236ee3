/*
 * Rebuilds messages from chunks. Each chunk's sequence number must follow the last one. Chunks are
 * grouped by request id into a map that holds at most kMaxOpenMessages open messages. Bodies are
 * appended within the chunk-count and size limits, and the message is handed out when its final
 * chunk arrives.
 */
#include "opcua/tcp/assembler.h"

#include "opcua/encoding.h"

namespace opcua::tcp {

StatusCode MessageAssembler::add(const Chunk& chunk, std::optional<AssembledMessage>& out) {
    out.reset();
    // The sequence check comes before any other, abort chunks included. The first chunk only sets
    // the baseline, because lastSequence_ starts empty.
    if (lastSequence_ && !isNextSequenceNumber(*lastSequence_, chunk.sequenceNumber))
        return status::BadSequenceNumberInvalid;
    lastSequence_ = chunk.sequenceNumber;

    auto it = partial_.find(chunk.requestId);
    if (chunk.header.chunkType == ChunkType::Abort) {
        if (it != partial_.end()) partial_.erase(it);
        // The body of an abort chunk is the error code and a reason.
        lastAbort_ = status::BadTcpInternalError;
        // A body shorter than four bytes leaves the code at BadTcpInternalError.
        if (chunk.bodySize >= 4) {
            Decoder d(chunk.body, chunk.bodySize);
            lastAbort_ = d.readUInt32();
        }
        return status::Good;
    }

    if (it == partial_.end()) {
        // The cap applies only to a new request id, so chunks of messages already open still go
        // through.
        if (partial_.size() >= kMaxOpenMessages) return status::BadTcpNotEnoughResources;
        Partial p;
        p.message.type = chunk.header.type;
        p.message.secureChannelId = chunk.secureChannelId;
        p.message.asymmetric = chunk.asymmetric;
        p.message.tokenId = chunk.tokenId;
        p.message.requestId = chunk.requestId;
        it = partial_.emplace(chunk.requestId, std::move(p)).first;
    } else if (it->second.message.type != chunk.header.type ||
               it->second.message.secureChannelId != chunk.secureChannelId) {
        partial_.erase(it);
        return status::BadTcpMessageTypeInvalid;
    }

    Partial& p = it->second;
    ++p.chunks;
    const std::size_t total = p.message.body.size() + chunk.bodySize;
    // A limit of zero means no limit. For example, with maxReceiveChunkCount 3, a fourth chunk
    // makes chunks 4 > 3 and the partial message is dropped.
    if ((limits_.maxReceiveChunkCount != 0 && p.chunks > limits_.maxReceiveChunkCount) ||
        (limits_.maxReceiveMessageSize != 0 && total > limits_.maxReceiveMessageSize)) {
        partial_.erase(it);
        return status::BadTcpMessageTooLarge;
    }
    p.message.body.insert(p.message.body.end(), chunk.body, chunk.body + chunk.bodySize);
    p.message.tokenId = chunk.tokenId;  // the latest token, should it change mid-message

    if (chunk.header.chunkType == ChunkType::Final) {
        out = std::move(p.message);
        partial_.erase(it);
    }
    return status::Good;
}

}  // namespace opcua::tcp
