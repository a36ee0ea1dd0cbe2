#include "FernbrightCage/Sandbox.hpp"

#include "FBAgents/Cage.hpp"
#include "FBAgents/Gate.hpp"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

enum class MountKind { hide, writable, readOnly };

struct Mount {
    std::string path;
    MountKind kind;
};

std::optional<std::string> existing(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved.string();
}

bool isFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

void addOnce(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

/// A data directory holds the store and its lock; the agent sees only its own folder inside it.
std::vector<std::string> dataDirectories(const LaunchArguments& arguments) {
    std::vector<std::string> found;
    std::vector<std::string> paths = arguments.writable;
    paths.insert(paths.end(), arguments.files.begin(), arguments.files.end());
    for (const auto& path : paths) {
        auto resolved = existing(fs::path(path).parent_path());
        for (fs::path folder = resolved ? *resolved : ""; !folder.empty() && folder != folder.root_path();
             folder = folder.parent_path()) {
            std::error_code error;
            if (fs::exists(folder / "fernbright.sqlite", error) || fs::exists(folder / "host.lock", error))
                addOnce(found, folder.string());
        }
    }
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path share = data && *data == '/' ? fs::path(data)
                     : home               ? fs::path(home) / ".local/share"
                                          : fs::path();
    if (!share.empty())
        if (auto product = existing(share / "Fern Bright")) addOnce(found, *product);
    return found;
}

std::vector<std::string> runtimeFolders() {
    std::vector<std::string> found;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        if (auto folder = existing(runtime); folder && isFolder(*folder)) addOnce(found, *folder);
    if (auto folder = existing("/run/user/" + std::to_string(::getuid())); folder && isFolder(*folder))
        addOnce(found, *folder);
    return found;
}

std::size_t depth(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

} // namespace

std::vector<std::string> writableFolders(const LaunchArguments& arguments) {
    std::vector<std::string> folders;
    for (const auto& path : arguments.writable)
        if (auto folder = existing(path); folder && isFolder(*folder) && *folder != "/")
            addOnce(folders, *folder);
    for (const auto& file : arguments.files)
        if (auto folder = existing(fs::path(file).parent_path()); folder && *folder != "/")
            addOnce(folders, *folder);
    return folders;
}

std::vector<std::pair<int, std::string>> gateSockets(const LaunchArguments& arguments) {
    std::vector<std::pair<int, std::string>> sockets;
    auto folder = Gate::runtimeFolder();
    for (int port : arguments.ports) {
        auto path = Gate::socketPath(folder, port);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
            sockets.emplace_back(port, path);
    }
    return sockets;
}

std::vector<std::string> bubblewrapCommand(const LaunchArguments& arguments, const std::string& self) {
    std::vector<Mount> mounts;
    for (auto& folder : runtimeFolders())
        mounts.push_back({folder, MountKind::hide});
    for (auto& folder : dataDirectories(arguments))
        mounts.push_back({folder, MountKind::hide});
    auto sockets = gateSockets(arguments);
    for (auto& [port, path] : sockets)
        mounts.push_back({path, MountKind::writable});
    for (auto& folder : writableFolders(arguments)) {
        mounts.push_back({folder, MountKind::writable});
        // The worktree's pointer to its Git folder, and that folder's pointers back, stay as they are.
        for (const char* pointer : {"/.git", "/commondir", "/gitdir", "/HEAD"})
            if (isFile(folder + pointer)) mounts.push_back({folder + pointer, MountKind::readOnly});
    }
    // Parents before what lies inside them, so a hidden folder can still show the agent's own part.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const Mount& a, const Mount& b) { return depth(a.path) < depth(b.path); });

    std::vector<std::string> command = {Cage::bubblewrap,
                                        "--unshare-user",
                                        "--unshare-pid",
                                        "--unshare-net",
                                        "--unshare-ipc",
                                        "--die-with-parent",
                                        "--new-session",
                                        "--cap-drop",
                                        "ALL",
                                        "--ro-bind",
                                        "/",
                                        "/",
                                        "--dev",
                                        "/dev",
                                        "--proc",
                                        "/proc",
                                        "--tmpfs",
                                        "/tmp"};
    for (const auto& mount : mounts) {
        switch (mount.kind) {
        case MountKind::hide:
            command.insert(command.end(), {"--tmpfs", mount.path});
            break;
        case MountKind::writable:
            command.insert(command.end(), {"--bind", mount.path, mount.path});
            break;
        case MountKind::readOnly:
            command.insert(command.end(), {"--ro-bind", mount.path, mount.path});
            break;
        }
    }
    // The launcher itself may live below a folder hidden above (a build under /tmp, say).
    command.insert(command.end(), {"--ro-bind", self, self});
    command.insert(command.end(), {"--", self, "--inside"});
    for (const auto& [port, path] : sockets)
        command.insert(command.end(), {"--relay", std::to_string(port) + "=" + path});
    command.insert(command.end(), arguments.options.begin(), arguments.options.end());
    command.push_back("--");
    command.insert(command.end(), arguments.command.begin(), arguments.command.end());
    return command;
}

} // namespace fb
