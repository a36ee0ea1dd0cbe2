// One frame from an agent speaking JSON-RPC, as the peer reads it.

#include "FuzzSupport.hpp"

#include "FBAgents/JSONRPCPeer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = fb::JSONRPCPeer::read(fb::fuzz::text(data, size));
    if (auto* answered = std::get_if<fb::JSONRPCPeer::Answered>(&message))
        if (answered->error) (void)fb::JSONRPCPeer::failure(*answered->error);
    return 0;
}
