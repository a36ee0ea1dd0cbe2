#pragma once
// What the sandbox of a confined agent hides whole: in place of each of these folders the agent finds an
// empty one of its own, below which the launcher shows again only what it grants. The launcher mounts
// from this list, and the adapter asks it what the agent finds at a path.

#include "FBCore/Spawn.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// The path with its symbolic links resolved; none when nothing is there.
std::optional<std::string> existingPath(const std::filesystem::path& path);

/// The folders hidden whole, each existing and with its symbolic links resolved, in the order they are
/// mounted: /tmp (the session's own), the user's runtime folders ($XDG_RUNTIME_DIR when absolute, and
/// /run/user/<uid>), the gates' folder (beside whose sockets lies the background service's own), then
/// the data directories: those given in `data`, any folder above one of the `grants` (the writable
/// folders and files) that holds a store ("fernbright.sqlite") or its lock ("host.lock"), and "Fern
/// Bright" in the user's data folder. Variables are read from `environment`, the launcher's (else this
/// process's own).
std::vector<std::string> hiddenFolders(const std::vector<std::string>& data,
                                       const std::vector<std::string>& grants, const std::string& gates,
                                       const std::optional<Environment>& environment);

} // namespace fb
