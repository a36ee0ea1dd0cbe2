#pragma once
// The background service's command line: "--variant <name>", "--data <path>", and the developer options
// "--cloud-store <folder>", a local record store for the phone relay's mailbox, and "--phone-address
// <IPv4 address>", the only address phone access listens on and offers.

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
    /// None: phone access listens on every interface.
    std::optional<std::string> phoneAddress{};

    /// Reads the arguments after the program's path, two at a time; an option given last takes the empty
    /// text. Throws HostError "Unknown argument <argument>" for anything else in an option's place.
    static HostArguments read(const std::vector<std::string>& arguments);

    bool operator==(const HostArguments&) const = default;
};

} // namespace fb
