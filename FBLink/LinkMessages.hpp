#pragma once
// The JSON documents of a session, each sealed into one frame, and the link's byte limits.

#include "HostPairing.hpp"
#include "LinkError.hpp"
#include "UnsignedCoding.hpp"

#include "FBCore/WireRequests.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace fb {

/// One host request from the phone, under an id the phone chose.
struct LinkCall {
    std::uint64_t id = 0;
    Request request;
    FB_FIELDS(LinkCall, id, request)
};

/// The Mac's reply to one call, under the call's id.
struct LinkAnswer {
    std::uint64_t id = 0;
    Response response;
    FB_FIELDS(LinkAnswer, id, response)
};

/// The phone's one message on a pairing session.
struct PairAsk {
    DeviceInfo device;
    FB_FIELDS(PairAsk, device)
};

/// The Mac's verdict on a pairing request. An empty message reads as "The Mac declined to pair."; an
/// empty host name keeps the name of the pairing link.
struct PairAnswer {
    bool ok = false;
    std::string message;
    std::string hostName;
    FB_FIELDS(PairAnswer, ok, message, hostName)
};

namespace LinkLimits {
/// The hello, and the welcome or refusal that answers it.
inline constexpr std::size_t hello = 1024;
/// The plaintext of a call.
inline constexpr std::size_t request = 524288;
/// The JSON of an answer.
inline constexpr std::size_t response = 33554432;
/// A sealed pairing request or verdict, read and opened with this limit.
inline constexpr std::size_t pairing = 4096;
/// The largest frame either side sends: an answer and the sealing around it.
inline constexpr std::size_t frame = response + 4096;
} // namespace LinkLimits

namespace LinkCoding {

/// The JSON bytes of a document, dates as seconds since 2001. Encoder failures pass unchanged.
template <class T> Bytes encode(const T& value) {
    std::string text = toJsonText(value, DateChannel::wire);
    return Bytes(text.begin(), text.end());
}

/// The document of JSON bytes; every failure is LinkError::malformed.
template <class T> T decode(const Bytes& bytes);

/// The id and request of an opened call; every failure is LinkError::malformed.
std::pair<std::uint64_t, Request> call(const Bytes& bytes);
/// The JSON bytes of the answer to a call. Encoder failures pass unchanged.
Bytes answer(std::uint64_t id, const Response& response);

/// Parses JSON bytes; every failure is LinkError::malformed.
Json parse(const Bytes& bytes);

template <class T> T decode(const Bytes& bytes) {
    Json json = parse(bytes);
    try {
        return fromJson<T>(json, DateChannel::wire);
    } catch (const std::exception&) {
        throw LinkError::malformed();
    }
}

} // namespace LinkCoding

} // namespace fb
