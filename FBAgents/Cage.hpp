#pragma once
// The sandbox profile of a confined agent: the folders and files it may write and the loopback
// ports it may reach, rendered as a profile with named parameters for the `fernbright-cage` launcher.

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct Cage {
    std::vector<std::string> writable;
    std::vector<std::string> files;
    std::vector<int> ports;

    bool operator==(const Cage&) const = default;

    struct Parameter {
        std::string name;
        std::string value;
        bool operator==(const Parameter&) const = default;
    };
    struct Profile {
        std::string text;
        std::vector<Parameter> parameters;
    };
    struct Command {
        std::string executable;
        std::vector<std::string> arguments;
    };
    struct GitLocations {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::optional<std::string> common;
    };

    /// The profile text and its parameters, in the order they were made.
    Profile profile() const;
    /// The command that runs `program` with `arguments` under the profile.
    Command wrap(const std::string& program, const std::vector<std::string>& arguments) const;

    /// The tool the launcher makes its sandbox with.
    static constexpr const char* bubblewrap = "/usr/bin/bwrap";

    /// The launcher, `fernbright-cage` beside the running program.
    static std::string tool();
    /// Whether the launcher is there and bubblewrap can make a sandbox on this machine (probed each call).
    static bool isAvailable();
    /// The scratch folders every confined agent needs.
    static std::vector<std::string> scratch();
    /// The folders and files a commit on `branch` writes from the linked worktree at `worktree`.
    static GitLocations gitFolders(const std::string& worktree, const std::string& branch);
    /// A loopback TCP port that is free at this moment.
    static std::optional<int> freePort();
    /// The path as written (standardized), with its symbolic links resolved, and under /private.
    static std::vector<std::string> spellings(const std::string& path);
};

} // namespace fb
