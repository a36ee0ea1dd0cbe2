#pragma once
// Runs the git command-line tool: the program, fixed leading options and environment, the time-out, and
// how a failed command becomes one sentence.

#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb {

/// Where a git command runs: a folder of the user's, or a task's worktree that `Git::enter` has checked
/// (`guarded`), where git runs with hooks, the file-system monitor, transports and git-lfs's downloads
/// switched off, and with a fixed environment: no Git variables but the caller's and where the configuration
/// files are. Git work in a task's worktree always goes through `Git::enter`.
struct GitPlace {
    GitPlace(std::string folder, bool guarded = false) : folder(std::move(folder)), guarded(guarded) {}

    std::string folder;
    bool guarded = false;
};

namespace Git {

inline constexpr double defaultTimeout = 120;
inline constexpr std::size_t messageLimit = 600;

/// The memory one git may hold (its own resident memory, not the files it maps, nor what it starts: a hook
/// or a filter takes what it needs): room for its delta cache, the index of a large repository and blobs
/// up to the big-file size held whole, but not for a file without end read into memory. A git past it is
/// ended and says "ran out of its memory bound".
inline constexpr std::uint64_t memoryBound = std::uint64_t(1) << 30;
/// Blobs larger than this git streams and never holds whole; diff counts them as binary.
inline constexpr std::uint64_t bigFileSize = std::uint64_t(32) << 20;

/// /usr/bin/git when it is there, else the git on the base PATH.
const std::string& binary();

/// Runs git whatever its exit status, with `input` on its standard input, keeping as much of its output as
/// `bound` says; throws only when git cannot start or outlives `timeout`.
ProcessOutput run(const std::vector<std::string>& arguments, const GitPlace& place,
                  const Environment& extra = {}, double timeout = defaultTimeout,
                  const std::optional<Bytes>& input = std::nullopt, Subprocess::OutputBound bound = {});

/// Runs git and gives its standard output, trimmed; a non-zero exit throws "git <sub-command>: <message>".
std::string must(const std::vector<std::string>& arguments, const GitPlace& place,
                 const Environment& extra = {});
/// The same, with the output's bytes as printed, not decoded (for -z output, where a path may begin with a
/// blank, and file names are bytes that need not be UTF-8).
std::string mustExact(const std::vector<std::string>& arguments, const GitPlace& place,
                      const Environment& extra = {});

/// "git " + the sub-command + ": " + the message cut to 600 bytes.
HostError failure(std::string_view subCommand, std::string_view message);
/// The failure of a finished run: its standard error, else its standard output, both trimmed.
HostError failure(std::string_view subCommand, const ProcessOutput& output);

/// The fallback committer options for the part of the identity the user's settings leave unset (all of it
/// when git cannot run); nothing when they set it. A refusal to run git there (GitFolderRefused) and a git
/// that cannot read its settings are thrown.
std::vector<std::string> identity(const GitPlace& place);

/// Refuses a revision or branch that git could read as an option: "Invalid ref".
void checkRef(std::string_view ref);

} // namespace Git
} // namespace fb
