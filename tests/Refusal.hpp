#pragma once
// The sentence a refused call throws.

#include "FBCore/HostError.hpp"

#include <functional>
#include <string>

namespace fb::support {

/// The sentence of the HostError `body` throws; empty when it throws none.
inline std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const HostError& error) {
        return error.description;
    }
    return "";
}

} // namespace fb::support
