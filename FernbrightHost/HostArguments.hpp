#pragma once
// The background service's command line: "--variant <name>", "--data <path>", and the developer option
// "--cloud-store <folder>", a local record store for the phone relay's mailbox.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct HostArguments {
    std::string variant;
    /// None: the engine's standard data directory.
    std::optional<std::filesystem::path> data;
    /// None: this copy has no cloud mailbox.
    std::optional<std::filesystem::path> cloudStore;

    /// Reads the arguments after the program's path, two at a time; an option given last takes the empty
    /// text. Throws HostError "Unknown argument <argument>" for anything else in an option's place.
    static HostArguments read(const std::vector<std::string>& arguments);

    bool operator==(const HostArguments&) const = default;
};

} // namespace fb
