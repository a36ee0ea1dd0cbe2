// The network gate's readers of outside bytes: a request head with the bytes after it and the
// authorization it needs, a CONNECT target, a URL. The parts are cut at NUL bytes.

#include "FuzzSupport.hpp"

#include "FBAgents/GateRoute.hpp"
#include "FBAgents/GateURL.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    auto part = fuzz::parts(fuzz::text(data, size), 3);
    auto routed = routeRequest(part[0], part[1], part[2]);
    if (auto* refusal = std::get_if<GateRefusal>(&routed)) (void)refusal->bytes();
    (void)connectTarget(part[0]);
    if (auto url = GateURL::parse(part[0])) fuzz::require(!url->scheme.empty(), "a URL has a scheme");
    return 0;
}
