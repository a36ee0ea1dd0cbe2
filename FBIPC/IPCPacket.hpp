#pragma once
// The envelope of one request from the app to the background service: the format's version and the
// request. The service answers with the bytes of one Response. Both travel in the wire date form.

#include "FBCore/Coding.hpp"
#include "FBCore/WireRequests.hpp"

#include <cstdint>

namespace fb {

struct Packet {
    /// The version of the packets this build writes and reads.
    static constexpr std::int64_t current = 3;

    std::int64_t version = current;
    Request request;

    FB_FIELDS(Packet, version, request)
};

} // namespace fb
