/*
 * Lets a phone make any request but remote, judging commands by their operation.
 */
#include "WireRequests.hpp"

namespace fb {

bool Request::allowedFromPhone() const {
    if (const auto* c = std::get_if<command>(&value)) return c->_0.op.allowedFromPhone();
    return !std::holds_alternative<remote>(value);
}

} // namespace fb
