#pragma once
// A minimal blocking OPC UA client for the benchmark: one channel, one anonymous session,
// requests sent and answers read in order. It speaks to any server, ours or another stack's.

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua_bench_raw_peer.h"

namespace bench {

class Client {
public:
    Client(const std::string& host, uint16_t port);

    /// Sends a request; its header gets the session token and a handle in place, so a batch
    /// sent again is not copied. Returns the request id.
    template <typename Req>
    uint32_t send(Req& request) {
        request.requestHeader.authenticationToken = token_;
        request.requestHeader.requestHandle = ++handle_;
        request.requestHeader.timeoutHint = 60000;
        request_.clear();
        opcua::encodeMessage(request, request_);
        return sendBody(request_);
    }
    template <typename Req>
    uint32_t send(Req&& request) {
        return send(request);
    }
    /// The next whole response message, decoded.
    opcua::DecodedMessage receive();

    template <typename Resp, typename Req>
    Resp call(Req& request) {
        send(request);
        opcua::DecodedMessage m = receive();
        Resp* r = m.get<Resp>();
        if (const auto* fault = m.get<opcua::ServiceFault>())
            fault->responseHeader.serviceResult.throwIfBad();
        if (!r)
            throw std::runtime_error(std::string("unexpected answer to ") +
                                     opcua::typeOf<Req>().name);
        r->responseHeader.serviceResult.throwIfBad();
        return std::move(*r);
    }

    /// Closes the session with its subscriptions, reading past the answers still pending.
    void closeSession();

private:
    uint32_t sendBody(const std::vector<uint8_t>& body);

    RawPeer peer_;
    uint32_t requestId_ = 1;  // 1: the OpenSecureChannel
    uint32_t handle_ = 0;
    opcua::NodeId token_;
    std::vector<uint8_t> body_;     // the response being read
    std::vector<uint8_t> request_;  // the request being sent
};

}  // namespace bench
