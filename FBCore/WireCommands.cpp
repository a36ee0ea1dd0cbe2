/*
 * Reads the held case's compile-time phone flag, and writes the operation as JSON for its digest.
 */
#include "WireCommands.hpp"

namespace fb {

bool CommandOp::allowedFromPhone() const {
    return std::visit([](const auto& op) { return std::decay_t<decltype(op)>::fromPhone; }, value);
}

std::string CommandOp::digestText() const {
    return toJsonText(*this, DateChannel::store);
}

} // namespace fb
