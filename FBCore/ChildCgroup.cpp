#include "ChildCgroup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace fb::ChildCgroup {

namespace {

namespace fs = std::filesystem;

/// Where the cgroup v2 hierarchy is mounted, from /proc/self/mountinfo ("… <mount point> … - cgroup2 …").
std::optional<fs::path> hierarchy() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        auto separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line.substr(0, separator));
        std::string field, point;
        for (int number = 0; number < 5 && fields >> field; ++number)
            point = field;
        // The kernel writes a space in a path as "\040": such a mount is not ours to guess at.
        if (!point.empty() && point.find('\\') == std::string::npos) return fs::path(point);
    }
    return std::nullopt;
}

/// This process's cgroup in the v2 hierarchy, from its "0::<path>" line in /proc/self/cgroup.
std::optional<fs::path> ownCgroup() {
    auto mount = hierarchy();
    if (!mount) return std::nullopt;
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);)
        if (line.starts_with("0::/")) return *mount / line.substr(4);
    return std::nullopt;
}

bool writeTo(const fs::path& file, std::string_view text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

} // namespace

const std::optional<fs::path>& home() {
    static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
        auto own = ownCgroup();
        // Killing a cgroup whole needs cgroup.kill (Linux 5.14).
        if (!own || ::access(own->c_str(), W_OK) != 0 ||
            ::access((*own / "cgroup.procs").c_str(), W_OK) != 0 ||
            ::access((*own / "cgroup.kill").c_str(), F_OK) != 0)
            return std::nullopt;
        return own;
    }();
    return found;
}

std::optional<fs::path> of(std::string_view entry) {
    auto value = entry.substr(entry.find('=') + 1);
    if (!home() || entry.find('=') == std::string_view::npos || value.empty() ||
        value.find_first_not_of("0123456789abcdefABCDEF-/") != std::string_view::npos)
        return std::nullopt;
    std::string name = "fernbright-" + std::string(value);
    std::replace(name.begin(), name.end(), '/', '-');
    return *home() / name;
}

int make(std::string_view entry) {
    auto folder = of(entry);
    if (!folder || ::mkdir(folder->c_str(), 0755) != 0) return -1;
    int procs = ::open((*folder / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (procs < 0) ::rmdir(folder->c_str());
    return procs;
}

namespace {

/// The cgroups made below `folder`, each before those below it; a cgroup that goes meanwhile is passed over.
std::vector<fs::path> below(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) found.push_back(it->path());
    return found;
}

void readMembers(const fs::path& folder, std::vector<pid_t>& into) {
    std::ifstream procs(folder / "cgroup.procs");
    for (pid_t pid = 0; procs >> pid;)
        into.push_back(pid);
}

} // namespace

bool exists(std::string_view entry) {
    auto folder = of(entry);
    std::error_code error;
    return folder && fs::is_directory(*folder, error);
}

std::vector<pid_t> members(std::string_view entry) {
    std::vector<pid_t> found;
    if (auto folder = of(entry)) {
        readMembers(*folder, found);
        for (const fs::path& inner : below(*folder))
            readMembers(inner, found);
    }
    return found;
}

std::vector<pid_t> everyChildsMembers() {
    std::vector<pid_t> found;
    if (home())
        for (const fs::path& folder : below(*home()))
            readMembers(folder, found);
    return found;
}

bool freeze(std::string_view entry, bool frozen) {
    auto folder = of(entry);
    return folder && writeTo(*folder / "cgroup.freeze", frozen ? "1" : "0");
}

bool kill(std::string_view entry) {
    auto folder = of(entry);
    return folder && writeTo(*folder / "cgroup.kill", "1");
}

void remove(std::string_view entry) {
    auto folder = of(entry);
    if (!folder) return;
    // Not the removal of what a child wrote (OpenedFolder::remove): a cgroup's files are the kernel's, go
    // with their folder and cannot be unlinked, and no link can be made there.
    auto inner = below(*folder);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it)
        ::rmdir(it->c_str());
    ::rmdir(folder->c_str());
}

} // namespace fb::ChildCgroup
