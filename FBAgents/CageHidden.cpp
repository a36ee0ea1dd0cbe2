/*
 * Builds the ordered list of folders that are replaced whole, starting with /tmp and adding
 * runtime folders, the gates' folder and data directories. Apart from /tmp, a candidate enters
 * only if it exists, with its links resolved, so two spellings of one folder become a single
 * entry. Callers that compare paths with the list must resolve theirs too.
 */
#include "FBAgents/CageHidden.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

/// The variable as the launcher finds it: in the environment it is given, else in this process's own.
std::optional<std::string> variable(const std::optional<Environment>& environment, const char* name) {
    // A given environment stands alone: a variable missing from it is unset, even if this process
    // has one.
    if (!environment) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    auto found = environment->find(name);
    return found == environment->end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<std::string> existingFolder(const std::string& path) {
    std::error_code error;
    auto folder = existingPath(path);
    return folder && fs::is_directory(*folder, error) ? folder : std::nullopt;
}

void addOnce(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Both lookups often lead to the same folder, which addOnce then lists once.
void addRuntimeFolders(std::vector<std::string>& found, const std::optional<Environment>& environment) {
    if (auto runtime = variable(environment, "XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/'))
        if (auto folder = existingFolder(*runtime)) addOnce(found, *folder);
    if (auto folder = existingFolder("/run/user/" + std::to_string(::getuid()))) addOnce(found, *folder);
}

/// A data directory holds the store and its lock; the agent sees only its own folder inside it.
void addDataDirectories(std::vector<std::string>& found, const std::vector<std::string>& data,
                        const std::vector<std::string>& grants,
                        const std::optional<Environment>& environment) {
    for (const auto& path : data)
        if (auto folder = existingFolder(path); folder && *folder != "/") addOnce(found, *folder);
    // The walk starts at the parent, so the grant itself is not tested: for /d/agents/x/work it
    // looks in /d/agents/x, /d/agents and /d. It goes on after a match, so nested data directories
    // are all added. A grant whose parent does not exist is skipped.
    for (const auto& path : grants) {
        auto resolved = existingPath(fs::path(path).parent_path());
        for (fs::path folder = resolved ? *resolved : ""; !folder.empty() && folder != folder.root_path();
             folder = folder.parent_path()) {
            std::error_code error;
            if (fs::exists(folder / "fernbright.sqlite", error) || fs::exists(folder / "host.lock", error))
                addOnce(found, folder.string());
        }
    }
    auto dataHome = variable(environment, "XDG_DATA_HOME");
    auto home = variable(environment, "HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME; with neither, nothing is added here.
    fs::path share = dataHome && dataHome->starts_with('/') ? fs::path(*dataHome)
                     : home                                 ? fs::path(*home) / ".local/share"
                                                            : fs::path();
    if (!share.empty())
        if (auto product = existingPath(share / "Fern Bright")) addOnce(found, *product);
}

} // namespace

std::optional<std::string> existingPath(const std::filesystem::path& path) {
    std::error_code error;
    // Unlike weakly_canonical, canonical fails when any part of the path is missing, which makes
    // this a test of existence as well.
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved.string();
}

std::vector<std::string> hiddenFolders(const std::vector<std::string>& data,
                                       const std::vector<std::string>& grants, const std::string& gates,
                                       const std::optional<Environment>& environment) {
    // Added without a check, so the list is never empty. Later entries keep the order in which
    // they are found, and that order must hold for mounting.
    std::vector<std::string> found = {"/tmp"};
    addRuntimeFolders(found, environment);
    if (auto folder = existingFolder(gates)) addOnce(found, *folder);
    addDataDirectories(found, data, grants, environment);
    return found;
}

} // namespace fb
