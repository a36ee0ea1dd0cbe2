#pragma once
// The launcher's command line: -p profile, -D name=value for every folder (W), file (F) and loopback
// port (P) of the profile, then the program and its arguments. Before them: --data for each data
// directory to hide, --read for each file or folder the program must read where it may be hidden (in a
// data directory, below the private /tmp), --git with the worktree's Git folder and the
// repository's object folder, which inside are the session's own, in memory, --own with a folder of the
// user's, the agent's own folder that takes its place inside (empty: one of the session's own) and the names
// of the user's entries seen in it, read-only, joined by "/", and --gates with the folder of the gates'
// sockets, where the socket of each loopback port is looked for. The inner stage, run inside the sandbox,
// also gets --inside and a --relay port=socket for each gate it must reach.

#include "FBAgents/Cage.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fb {

struct LaunchArguments {
    bool inside = false;
    std::vector<std::string> hidden;
    std::vector<std::string> readable;
    std::optional<Cage::Git> git;
    std::vector<Cage::Own> own;
    std::string gates;
    std::vector<std::pair<int, std::string>> relays;
    std::string profile;
    std::vector<std::string> writable;
    std::vector<std::string> files;
    std::vector<int> ports;
    /// The options as given, for the inner stage.
    std::vector<std::string> options;
    /// The program and its arguments.
    std::vector<std::string> command;
};

/// Throws std::invalid_argument with a sentence when the command line is not understood.
LaunchArguments parseLaunchArguments(const std::vector<std::string>& arguments);

} // namespace fb
