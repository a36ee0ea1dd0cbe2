#include "FernbrightCage/Sandbox.hpp"

#include "FBAgents/Cage.hpp"
#include "FBAgents/CageHidden.hpp"
#include "FBAgents/Gate.hpp"
#include "FBCore/SafeFile.hpp"
#include "FernbrightCage/MemoryBounds.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

enum class MountKind { hide, writable, readOnly, link, copy, writableCopy };

struct Mount {
    std::string source; ///< for a link, what it says; for a copy, the descriptor it is read from
    std::string destination;
    MountKind kind;
    std::uint64_t size = 0; ///< for a folder in memory (hidden), the most it holds
};

/// Where the repository's objects are seen inside the session's object folder.
constexpr const char* baseObjects = ".base";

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

bool isWithin(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

std::size_t depth(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

/// The program as the inner stage will find it: a path, or the first match on PATH.
std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return fs::absolute(program).lexically_normal().string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        auto end = std::min(folders.find(':', start), folders.size());
        fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

/// The symbolic links met on the way to `path`, in order, each where it lies (the folders above it
/// resolved) with what it says; none when the way cannot be followed (a loop, a link that cannot be read).
std::vector<Mount> linksOnTheWay(const std::string& path) {
    std::vector<Mount> links;
    std::deque<fs::path> left;
    for (const auto& name : fs::path(path).relative_path())
        left.push_back(name);
    fs::path at = "/";
    while (!left.empty()) {
        fs::path name = std::move(left.front());
        left.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        fs::path next = at / name;
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            at = std::move(next);
            continue;
        }
        auto target = fs::read_symlink(next, error);
        if (error || links.size() == 40) return {};
        links.push_back({target.string(), next.string(), MountKind::link});
        auto names = target.relative_path();
        left.insert(left.begin(), names.begin(), names.end());
        if (target.is_absolute()) at = "/";
    }
    return links;
}

/// What a pinned file of a worktree's Git folder may hold: a pointer, a HEAD or a few settings.
constexpr std::uint64_t pinnedLimit = 65536;
/// The largest index the session gets a copy of; without one, its git builds its own.
constexpr std::uint64_t indexLimit = std::uint64_t(256) << 20;

bool isThere(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

/// A file the sandbox pins must be a plain file with one name: a mount over a link holds the link's target
/// while the name itself can be replaced, and a second name is written through past the mount. A second
/// name is cut off by putting a copy in the file's place; a link or a special file refuses the start.
void keepWhole(const std::string& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) throw std::system_error(errno, std::system_category(), file);
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error(file + " is a link or a special file, so the sandbox cannot hold it.");
    if (info.st_nlink > 1) SafeFile::replace(file, SafeFile::read(file, pinnedLimit), info.st_mode & 07777);
}

/// The text of a file of the worktree's Git folder for the session's copy; none for a link, a special file or
/// one larger than `limit`. A second name of the file (as an earlier session may have left in the worktree,
/// which the session writes) is cut off first by putting a copy in the file's place.
std::optional<std::string> copied(const std::string& file, std::uint64_t limit) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto text = SafeFile::tryRead(file, limit);
    if (text && info.st_nlink > 1) SafeFile::replace(file, *text, info.st_mode & 07777);
    return text;
}

/// The files in the writable `folder` bound read-only over themselves: the worktree's pointer to its Git
/// folder, and that folder's pointers back, its HEAD and its own settings.
std::vector<std::string> pinnedFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (isThere(folder + "/.git")) {
        // A linked worktree's pointer; the main worktree's Git folder is held read-only as it is.
        if (isFile(folder + "/.git")) keepWhole(folder + "/.git");
        files.push_back(folder + "/.git");
    }
    // A linked worktree's Git folder: its own settings are read by every git of the repository that is
    // told to (extensions.worktreeConfig), so there is always a file there for the mount to hold.
    bool gitFolder = isFile(folder + "/commondir");
    std::vector<std::string> names = {"commondir", "gitdir", "HEAD"};
    if (gitFolder) {
        names.push_back("config.worktree");
        if (!isThere(folder + "/config.worktree")) SafeFile::create(folder + "/config.worktree", "", 0644);
    }
    for (const auto& name : names) {
        std::string file = folder + "/" + name;
        if (!isThere(file)) continue;
        if (gitFolder) keepWhole(file);
        files.push_back(file);
    }
    return files;
}

} // namespace

std::vector<std::string> writableFolders(const LaunchArguments& arguments) {
    std::vector<std::string> folders;
    for (const auto& path : arguments.writable)
        if (auto folder = existingPath(path);
            folder && isFolder(*folder) && *folder != "/" && *folder != "/tmp")
            addOnce(folders, *folder);
    return folders;
}

std::vector<std::string> writableFiles(const LaunchArguments& arguments) {
    std::vector<std::string> files;
    for (const auto& path : arguments.files)
        if (auto file = existingPath(path); file && isFile(*file)) addOnce(files, *file);
    return files;
}

int contentDescriptor(const std::string& text) {
    int fd = ::memfd_create("fernbright-cage", 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "memfd_create");
    for (std::size_t written = 0; written < text.size();) {
        ssize_t done = ::write(fd, text.data() + written, text.size() - written);
        if (done < 0) throw std::system_error(errno, std::system_category(), "write");
        written += static_cast<std::size_t>(done);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) throw std::system_error(errno, std::system_category(), "lseek");
    return fd;
}

std::vector<std::pair<int, std::string>> gateSockets(const LaunchArguments& arguments) {
    std::vector<std::pair<int, std::string>> sockets;
    auto folder = existingPath(arguments.gates);
    if (!folder) return sockets;
    for (int port : arguments.ports) {
        auto path = Gate::socketPath(*folder, port);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
            sockets.emplace_back(port, path);
    }
    return sockets;
}

std::vector<std::string> bubblewrapCommand(const LaunchArguments& arguments, const std::string& self) {
    auto bounds = MemoryBounds::forMemory(MemoryBounds::machineMemory());
    std::vector<Mount> mounts;
    auto hide = [&](const std::string& folder) {
        mounts.push_back({folder, folder, MountKind::hide, bounds.hidden});
    };
    auto bind = [&](const std::string& path, MountKind kind) { mounts.push_back({path, path, kind}); };

    std::vector<std::string> grants = arguments.writable;
    grants.insert(grants.end(), arguments.files.begin(), arguments.files.end());
    for (const auto& place : arguments.own)
        grants.push_back(place.user);
    if (arguments.git) grants.insert(grants.end(), {arguments.git->folder, arguments.git->objects});
    auto hidden = hiddenFolders(arguments.hidden, grants, arguments.gates, std::nullopt);
    for (const auto& folder : hidden)
        if (folder != "/tmp") hide(folder);
    // What the agent must read but may lie in a hidden place: its program and what it was given to read
    // (never the root or /tmp whole, which would undo the hiding).
    auto isHidden = [&](const std::string& path) {
        return std::any_of(hidden.begin(), hidden.end(),
                           [&](const std::string& folder) { return isWithin(path, folder); });
    };
    auto showReadOnly = [&](const std::string& path) {
        if (isHidden(path)) bind(path, MountKind::readOnly);
    };
    // The program's own folder, and each link on the way to it where it lies, so that the links resolve
    // inside as they do outside (a relative one from the folder it lies in, not from where it was named).
    std::vector<Mount> links;
    if (auto program = programPath(arguments.command[0]); !program.empty()) {
        if (auto resolved = existingPath(program)) showReadOnly(fs::path(*resolved).parent_path().string());
        for (auto& link : linksOnTheWay(program))
            if (isHidden(link.destination)) links.push_back(std::move(link));
    }
    for (const auto& path : arguments.readable)
        if (auto shown = existingPath(path); shown && *shown != "/" && *shown != "/tmp")
            bind(*shown, MountKind::readOnly);

    auto sockets = gateSockets(arguments);
    for (auto& [port, path] : sockets)
        bind(path, MountKind::writable);
    for (auto& folder : writableFolders(arguments)) {
        bind(folder, MountKind::writable);
        for (const auto& file : pinnedFiles(folder))
            bind(file, MountKind::readOnly);
    }
    for (auto& file : writableFiles(arguments))
        bind(file, MountKind::writable);
    if (arguments.git) {
        // The worktree's Git folder and the repository's objects are the session's own, in memory: what
        // its git writes there (an index, reflogs, merge states, objects) is gone with it, unread.
        auto folder = existingPath(arguments.git->folder);
        auto repository = existingPath(arguments.git->objects);
        if (!folder || !isFolder(*folder) || !repository || !isFolder(*repository))
            throw std::invalid_argument("The Git folders " + arguments.git->folder + " and " +
                                        arguments.git->objects + " do not both exist.");
        showReadOnly(fs::path(*repository).parent_path().string());
        // Its pointers, HEAD and own settings are copies it cannot change (an empty one where the worktree
        // has no settings of its own, which git then reads as none); its index a copy it may write, which
        // git rewrites beside itself: the folder holds twice the copies beyond its own share.
        std::uint64_t copies = 0;
        for (const char* name : {"gitdir", "commondir", "HEAD", "config.worktree"}) {
            auto text = copied(*folder + "/" + name, pinnedLimit);
            if (!text && std::string(name) != "config.worktree") continue;
            copies += text ? text->size() : 0;
            mounts.push_back({std::to_string(contentDescriptor(text.value_or(""))), *folder + "/" + name,
                              MountKind::copy});
        }
        if (auto index = copied(*folder + "/index", indexLimit)) {
            copies += index->size();
            mounts.push_back(
                {std::to_string(contentDescriptor(*index)), *folder + "/index", MountKind::writableCopy});
        }
        mounts.push_back({*folder, *folder, MountKind::hide, bounds.gitFolder + 2 * copies});
        // New objects land beside the repository's, which are only read, as its alternate.
        mounts.push_back({*repository, *repository, MountKind::hide, bounds.objects});
        mounts.push_back({*repository, *repository + "/" + baseObjects, MountKind::readOnly});
        mounts.push_back({std::to_string(contentDescriptor(std::string(baseObjects) + "\n")),
                          *repository + "/info/alternates", MountKind::copy});
    }
    for (const auto& [user, own, shown] : arguments.own) {
        // The agent's own folder in place of the user's, which it must not leave things in; an empty one for
        // this session when its own is not kept or cannot be made. Of the user's, only what it was shown.
        std::error_code error;
        fs::create_directories(user, error);
        auto place = existingPath(user);
        if (!place) continue;
        std::optional<std::string> kept;
        if (!own.empty()) {
            fs::create_directories(own, error);
            if (!error) fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace, error);
            if (!error) kept = existingPath(own);
        }
        mounts.push_back(kept ? Mount{*kept, *place, MountKind::writable}
                              : Mount{*place, *place, MountKind::hide, bounds.own});
        for (const auto& name : shown)
            if (auto entry = existingPath(*place + "/" + name))
                mounts.push_back({*entry, *place + "/" + name, MountKind::readOnly});
    }
    // A link is made only in an empty folder of the sandbox's own: where a deeper mount shows the machine's
    // folder, the link is there already.
    for (auto& link : links) {
        const Mount* deepest = nullptr;
        for (const auto& mount : mounts)
            if (isWithin(link.destination, mount.destination) &&
                (!deepest || depth(mount.destination) >= depth(deepest->destination)))
                deepest = &mount;
        if (!deepest || deepest->kind == MountKind::hide) mounts.push_back(std::move(link));
    }
    // Parents before what lies inside them, so a hidden folder can still show the agent's own part.
    std::stable_sort(mounts.begin(), mounts.end(), [](const Mount& a, const Mount& b) {
        return depth(a.destination) < depth(b.destination);
    });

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
                                        "--size",
                                        std::to_string(bounds.shm),
                                        "--tmpfs",
                                        "/dev/shm",
                                        "--proc",
                                        "/proc",
                                        "--size",
                                        std::to_string(bounds.tmp),
                                        "--tmpfs",
                                        "/tmp",
                                        "--setenv",
                                        "TMPDIR",
                                        "/tmp"};
    // The agent's tmux lives in its own /tmp too: the folder the service made for it outside is hidden.
    command.insert(command.end(), {"--setenv", "TMUX_TMPDIR", "/tmp"});
    for (const auto& mount : mounts) {
        switch (mount.kind) {
        case MountKind::hide:
            command.insert(command.end(),
                           {"--size", std::to_string(mount.size), "--tmpfs", mount.destination});
            break;
        case MountKind::writable:
            command.insert(command.end(), {"--bind", mount.source, mount.destination});
            break;
        case MountKind::readOnly:
            command.insert(command.end(), {"--ro-bind", mount.source, mount.destination});
            break;
        case MountKind::link:
            command.insert(command.end(), {"--symlink", mount.source, mount.destination});
            break;
        case MountKind::copy:
            command.insert(command.end(),
                           {"--perms", "0444", "--ro-bind-data", mount.source, mount.destination});
            break;
        case MountKind::writableCopy:
            command.insert(command.end(), {"--perms", "0644", "--file", mount.source, mount.destination});
            break;
        }
    }
    // bubblewrap's /dev takes no size: nothing grows there but its sized /dev/shm.
    command.insert(command.end(), {"--remount-ro", "/dev"});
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
