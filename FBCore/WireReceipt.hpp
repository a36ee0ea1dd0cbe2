#pragma once
// The outcome of one command, kept by the engine under the command's id.

#include "Coding.hpp"

#include <optional>
#include <string>

namespace fb {

struct Receipt {
    UUID id;                    ///< the command this receipt answers
    bool ok = false;            ///< whether the command was carried out
    std::string message;        ///< "" when ok; otherwise the sentence that stopped it
    std::optional<UUID> entity; ///< the record the command made or found, where it has one

    bool operator==(const Receipt&) const = default;
    FB_FIELDS(Receipt, id, ok, message, entity)
};

} // namespace fb
