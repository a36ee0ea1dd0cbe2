#pragma once
// The background service's command line: "--variant <name>" and "--data <path>".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct HostArguments {
    std::string variant;
    /// None: the engine's standard data directory.
    std::optional<std::filesystem::path> data;

    /// Reads the arguments after the program's path, two at a time; an option given last takes the empty
    /// text. Throws HostError "Unknown argument <argument>" for anything else in an option's place.
    static HostArguments read(const std::vector<std::string>& arguments);

    bool operator==(const HostArguments&) const = default;
};

} // namespace fb
