// Discovery service set (IEC 62541-4 clause 5.4): the one endpoint, under the URL the client
// used, so that clients checking the endpoint URL connect by any host name.
#include <unistd.h>

#include "opcua/services/service_context.h"

namespace opcua::services {

namespace {

// The only security policy the endpoint offers.
constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
// The only transport profile offered; getEndpoints matches the requested profiles against it.
constexpr const char* kTransportBinary = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// Falls back to "localhost" when gethostname fails or gives an empty name; the buffer is zeroed
// and one byte short, so the name always ends in a zero.
std::string defaultUrl(const Server::Impl& server) {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof(host), "localhost");
    return "opc.tcp://" + std::string(host) + ":" + std::to_string(server.boundPort.load());
}

}  // namespace

// The given URL becomes the only discovery URL; an empty one falls back to the host name and bound
// port.
ApplicationDescription applicationDescription(const Server::Impl& server, const std::string& url) {
    ApplicationDescription d;
    d.applicationUri = server.config.getApplicationUri();
    d.productUri = server.config.getProductUri();
    d.applicationName = LocalizedText("en-US", server.config.getApplicationName());
    d.applicationType = ApplicationType::Server;
    d.discoveryUrls = {url.empty() ? defaultUrl(server) : url};
    return d;
}

// A single endpoint: no security, an anonymous user token only, and security level 0.
std::vector<EndpointDescription> endpointsFor(const Server::Impl& server, const std::string& url) {
    EndpointDescription e;
    e.endpointUrl = url.empty() ? defaultUrl(server) : url;
    e.server = applicationDescription(server, e.endpointUrl);
    e.securityMode = MessageSecurityMode::None;
    e.securityPolicyUri = kSecurityPolicyNone;
    UserTokenPolicy anonymous;
    anonymous.policyId = "anonymous";
    anonymous.tokenType = UserTokenType::Anonymous;
    e.userIdentityTokens = {anonymous};
    e.transportProfileUri = kTransportBinary;
    e.securityLevel = 0;
    return {e};
}

void getEndpoints(ServiceContext& context, const GetEndpointsRequest& request, GetEndpointsResponse& response) {
    // An empty endpointUrl falls back to the URL the client connected with.
    const std::string& url = request.endpointUrl.empty() ? context.endpointUrl : request.endpointUrl;
    // Endpoints are returned when no profile is asked for or one of them is the binary transport;
    // otherwise the list stays empty.
    bool wanted = request.profileUris.empty();
    for (const auto& profile : request.profileUris) wanted = wanted || profile == kTransportBinary;
    if (wanted) response.endpoints = endpointsFor(context.server, url);
}

void findServers(ServiceContext& context, const FindServersRequest& request, FindServersResponse& response) {
    const auto& uri = context.server.config.getApplicationUri();
    // An empty serverUris list, or one naming this application URI, returns this server alone.
    bool wanted = request.serverUris.empty();
    for (const auto& s : request.serverUris) wanted = wanted || s == uri;
    const std::string& url = request.endpointUrl.empty() ? context.endpointUrl : request.endpointUrl;
    if (wanted) response.servers = {applicationDescription(context.server, url)};
}

}  // namespace opcua::services
