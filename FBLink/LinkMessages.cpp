/*
 * Parses opened bytes into calls and encodes answers as JSON, turning the parser's exceptions into
 * LinkError::malformed so that callers meet one kind of failure.
 */
#include "LinkMessages.hpp"

namespace fb::LinkCoding {

Json parse(const Bytes& bytes) {
    try {
        return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        throw LinkError::malformed();
    }
}

std::pair<std::uint64_t, Request> call(const Bytes& bytes) {
    auto call = decode<LinkCall>(bytes);
    return {call.id, std::move(call.request)};
}

Bytes answer(std::uint64_t id, const Response& response) {
    return encode(LinkAnswer{id, response});
}

} // namespace fb::LinkCoding
