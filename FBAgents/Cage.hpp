#pragma once
// The sandbox profile of a confined agent: the folders and files it may write and the loopback
// ports it may reach, rendered as a profile with named parameters for the `fernbright-cage` launcher.

#include "FBAgents/AgentLaunch.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct Cage {
    /// The worktree's Git folder and the repository's objects as the session finds them: folders of its
    /// own, in memory, thrown away unread when it ends. The Git folder holds read-only copies of the
    /// worktree's pointers, HEAD and own settings and a copy of its index that the session may write; new
    /// objects land beside the repository's, which are read only, as an alternate.
    struct Git {
        std::string folder;  ///< the worktree's Git folder (its record in the repository)
        std::string objects; ///< the repository's object folder
        bool operator==(const Git&) const = default;
    };

    /// A folder of the user's that the agent finds replaced by its own: what it writes there lands in its
    /// own folder, never in the user's, which programs outside the cage read and run.
    struct Own {
        std::string user; ///< the user's folder, where the agent looks for it
        std::string own;  ///< below the agent's home in the data directory, kept across its sessions; when
                          ///< empty, an empty folder of the session's own, gone with it
        std::vector<std::string> shown = {}; ///< names of the user's entries seen in it, read-only
        bool operator==(const Own&) const = default;
    };

    std::vector<std::string> writable;
    std::vector<std::string> files;
    std::vector<int> ports;
    // What the launcher needs beyond the profile, given as options before it.
    std::vector<std::string> hidden = {};   ///< data directories the agent must not see (--data)
    std::vector<std::string> readable = {}; ///< what it must read, hidden or not (--read)
    std::optional<Git> git = {};            ///< (--git)
    std::vector<Own> own = {};              ///< (--own)
    std::string gates = {};                 ///< the folder of the gates' Unix sockets (--gates)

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
        std::optional<std::string> common;
    };

    /// The profile text and its parameters, in the order they were made.
    Profile profile() const;
    /// The command that runs `program` with `arguments` under the profile (and the launcher's options).
    Command wrap(const std::string& program, const std::vector<std::string>& arguments) const;
    /// Whether the agent finds something other than this machine's files at `path`: below a folder the
    /// sandbox hides whole (its private /tmp, the user's runtime folders, the gates' folder, a data
    /// directory) or a folder of the user's in place of which it has its own (its cache, its harness's
    /// folders), unless below a place it was given to write or read there. `environment` is the one the
    /// launcher runs with.
    bool hides(const std::string& path, const std::map<std::string, std::string>& environment) const;

    /// The tool the launcher makes its sandbox with.
    static constexpr const char* bubblewrap = "/usr/bin/bwrap";

    /// The launcher, `fernbright-cage` beside the running program.
    static std::string tool();
    /// Whether the launcher is there and bubblewrap can make a sandbox on this machine (probed each call).
    static bool isAvailable();
    /// The scratch folders every confined agent needs: /tmp, which inside is the session's own.
    static std::vector<std::string> scratch();
    /// The user's cache folder as a program run with the environment finds it: XDG_CACHE_HOME when it is
    /// absolute, else HOME and ".cache" (each the environment's, else the engine's); none without a home.
    static std::optional<std::string> userCache(const std::map<std::string, std::string>& environment);
    /// The Git folder of the linked worktree at `worktree`, and the repository's common Git folder; the Git
    /// folder is the one the repository lists for this worktree, whatever its ".git" file says, and nothing
    /// when it lists none.
    static GitLocations gitFolders(const std::string& worktree);
    /// The confinement of a task's session every confined agent gets: the scratch folders; its own cache
    /// folder (kept below its home, else the session's own); the worktree writable, with its Git folder and
    /// the repository's objects the session's own (`Git`), or, when the access is read-only, the worktree
    /// and the repository's Git folder to read only; the engine's data directory hidden; the loopback
    /// `ports`. Refs are never writable: the agent's own commits fail, and the engine's snapshot commit
    /// saves its work from the worktree's files.
    static Cage forTask(const AgentLaunch& launch, std::vector<int> ports);
    /// An agent kind's own cache folder below the agents' folder of the data directory.
    static std::string cacheFolder(const std::string& home, AgentKind kind);
    /// An agent kind's own folder `name` below the agents' folder of the data directory; empty without a
    /// home, for a folder of the session's own.
    static std::string ownFolder(const std::string& home, AgentKind kind, const std::string& name);
    /// A loopback TCP port that is free at this moment.
    static std::optional<int> freePort();
    /// The path as written (standardized), with its symbolic links resolved, and under /private.
    static std::vector<std::string> spellings(const std::string& path);
};

} // namespace fb
