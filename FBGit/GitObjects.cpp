#include "FBGit/GitObjects.hpp"

#include "FBGit/GitOutput.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr double intakeTimeout = 600;

bool isHex(std::string_view name, std::size_t size) {
    return name.size() == size && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

class Folder {
public:
    /// Opens `name` below `parent` (or the path itself with AT_FDCWD) as a folder, never through a link.
    Folder(int parent, const std::string& name)
        : fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    /// The names in the folder, without "." and "..".
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        int copy = ::dup(fd);
        if (copy < 0) return found;
        auto close = [](DIR* listing) { ::closedir(listing); };
        std::unique_ptr<DIR, decltype(close)> listing(::fdopendir(copy), close);
        if (!listing) {
            ::close(copy);
            return found;
        }
        while (dirent* entry = ::readdir(listing.get())) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") found.push_back(std::move(name));
        }
        return found;
    }

    int fd;
};

/// Moves each entry of `from` that `wanted` picks into `into` (made when needed); of what arrives, only
/// regular files stay. Gives how many stayed.
template <class Wanted>
std::size_t moveEntries(const Folder& from, int staging, const std::string& into, Wanted wanted) {
    std::size_t moved = 0;
    std::unique_ptr<Folder> target;
    for (const auto& name : from.names()) {
        if (!wanted(name)) continue;
        if (!target) {
            ::mkdirat(staging, into.c_str(), 0700);
            target = std::make_unique<Folder>(staging, into);
            if (target->fd < 0) return moved;
        }
        if (::renameat(from.fd, name.c_str(), target->fd, name.c_str()) != 0) continue;
        struct stat info {};
        if (::fstatat(target->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ++moved;
        else
            ::unlinkat(target->fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
    }
    return moved;
}

/// Moves the session's loose objects and packs into the staging folder; whatever the agent does to its
/// folder meanwhile, the staging folder then holds only regular files it cannot reach.
std::size_t stage(const Folder& session, const std::string& staging) {
    Folder target(AT_FDCWD, staging);
    std::size_t moved = 0;
    for (const auto& name : session.names()) {
        if (isHex(name, 2)) {
            Folder fanout(session.fd, name);
            if (fanout.fd >= 0)
                moved += moveEntries(fanout, target.fd, name, [](const std::string& file) {
                    return isHex(file, 38) || isHex(file, 62);
                });
        } else if (name == "pack") {
            Folder packs(session.fd, name);
            if (packs.fd >= 0)
                moved += moveEntries(packs, target.fd, name, [](const std::string& file) {
                    return file.starts_with("pack-") && (file.ends_with(".pack") || file.ends_with(".idx"));
                });
        }
    }
    return moved;
}

/// A folder of ours, removed with what it holds when the intake ends.
struct Staging {
    std::string path;
    ~Staging() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct Listed {
    std::string all;
    std::string blobs;
    std::size_t count = 0;
    std::size_t blobCount = 0;
};

/// Packs the objects named in `ids` from the staging folder and lets the repository take the pack.
ProcessOutput intake(const GitPlace& place, const Environment& staged, const std::string& ids, bool strict) {
    ProcessOutput pack =
        run({"pack-objects", "--stdout", "-q"}, place, staged, intakeTimeout, Bytes(ids.begin(), ids.end()));
    if (!pack.ok()) return pack;
    std::vector<std::string> arguments = {"index-pack", "--stdin"};
    if (strict) arguments.push_back("--strict");
    return run(arguments, place, {}, intakeTimeout, pack.stdout);
}

} // namespace

ObjectIntake takeObjects(const Worktree& worktree, const std::string& folder) {
    GitPlace place = enter(worktree);
    Folder session(AT_FDCWD, folder);
    if (session.fd < 0) return {};

    std::string pattern = (fs::path(folder).parent_path() / ".intake-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw HostError("The new objects of " + worktree.path + " could not be taken in: " +
                        std::error_code(errno, std::system_category()).message());
    Staging staging{pattern};
    if (stage(session, staging.path) == 0) return {};

    Environment staged = {{"GIT_OBJECT_DIRECTORY", staging.path}};
    ProcessOutput listing =
        run({"cat-file", "--batch-all-objects", "--batch-check=%(objectname) %(objecttype)"}, place, staged,
            intakeTimeout);
    if (!listing.ok()) throw failure("cat-file", listing);
    Listed listed;
    for (const auto& line : pieces(listing.text(), '\n')) {
        auto fieldsOfLine = fields(line, ' ');
        if (fieldsOfLine.size() != 2) continue;
        std::string id(fieldsOfLine[0]);
        listed.all += id + "\n";
        ++listed.count;
        if (fieldsOfLine[1] == "blob") {
            listed.blobs += id + "\n";
            ++listed.blobCount;
        }
    }
    if (listed.count == 0) return {};

    if (intake(place, staged, listed.all, true).ok()) return {listed.count, 0};
    if (listed.blobCount == 0) return {0, listed.count};
    ProcessOutput blobs = intake(place, staged, listed.blobs, false);
    if (!blobs.ok()) throw failure("index-pack", blobs);
    return {listed.blobCount, listed.count - listed.blobCount};
}

} // namespace fb::Git
