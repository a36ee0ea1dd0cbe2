#include "AgentLaunch.hpp"

#include "FBCore/Unicode.hpp"

namespace fb {

std::optional<std::string> AgentLaunch::freeCheck() const {
    auto command = unicode::trimmed(check, unicode::isBlankOrNewline);
    if (command.empty() || access != AccessMode::supervised || cagedWork) return std::nullopt;
    for (unsigned char c : command) // any byte of a scalar above U+007F is above 0x7F too
        if (c < 0x20 || c > 0x7F) return std::nullopt;
    if (command.find_first_of("()&|;<>`$\\\"'*?[]{}!#~") != std::string_view::npos) return std::nullopt;
    return std::string(command);
}

} // namespace fb
