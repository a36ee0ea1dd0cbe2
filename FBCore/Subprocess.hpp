#pragma once
// Short blocking runs of a child process, the login shell's PATH and the environment every child gets.

#include "HostError.hpp"
#include "Spawn.hpp"
#include "Values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The exit status and both outputs of one short run.
struct ProcessOutput {
    std::int32_t status = 0; ///< exit code, or the number of the signal that ended the child
    Bytes stdout;
    Bytes stderr;

    bool ok() const { return status == 0; }
    /// Standard output as UTF-8, invalid sequences replaced by U+FFFD, not trimmed.
    std::string text() const;
    /// Standard error decoded the same way, trimmed of white space at both ends.
    std::string errorText() const;

    bool operator==(const ProcessOutput&) const = default;
};

/// The failure of a run that outlived its time-out: "<name> timed out".
class TimedOut : public HostError {
public:
    using HostError::HostError;
};

/// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string decodeUTF8(std::string_view bytes);

namespace Subprocess {

/// The tool folders every PATH ends with.
inline constexpr std::string_view toolFolders =
    "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

/// How much of each output stream a run keeps while it reads it: all, the first `bytes` (then standard
/// output is closed, which ends a child that goes on writing), or the last `bytes`.
struct OutputBound {
    enum class Keep : std::uint8_t { all, head, tail };
    Keep keep = Keep::all;
    std::size_t bytes = 0;
    /// When set, standard error keeps only its first `errorHead` bytes, whatever `keep` says; it is read
    /// on to its end all the same, so a child that goes on writing messages is not stopped.
    std::optional<std::size_t> errorHead = std::nullopt;
};

/// Runs `executable` (a path) to its end and returns its outputs. Throws HostError on a failed launch,
/// and TimedOut when it outlives `timeout` seconds (its process tree is then ended, grace 1 s).
/// Output still held open by a descendant is read for at most 2 seconds after the child exits.
ProcessOutput run(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::optional<std::string>& directory, const std::optional<Environment>& environment,
                  const std::optional<Bytes>& input, double timeout, OutputBound bound = {});
/// The same for a prepared request (its launch and exit hooks, a new session); its input setting is
/// taken from `input`.
ProcessOutput run(SpawnRequest request, const std::optional<Bytes>& input, double timeout,
                  OutputBound bound = {});

/// The user's login shell: `shellVariable` when it is an absolute path, else the passwd entry's shell,
/// else /bin/sh.
std::string loginShell(const std::optional<std::string>& shellVariable);

/// Asks `shell -lc` for its PATH: the last non-empty output line followed by ":" and the tool folders
/// when it holds a "/", else the tool folders alone (also on any failure).
std::string probeLoginPath(const std::string& shell, double timeout);

/// The login shell's PATH, probed once per process (time-out 8 seconds).
const std::string& loginPath();

/// The environment of a child: PATH, LANG, the passed-through variables, HOME, TERM=dumb, then `extra`.
Environment baseEnvironment(const Environment& extra = {});

/// The first executable file of that name in the login PATH's folders.
std::optional<std::string> which(const std::string& name);

} // namespace Subprocess
} // namespace fb
