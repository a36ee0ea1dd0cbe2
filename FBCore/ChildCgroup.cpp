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

std::vector<pid_t> members(std::string_view entry) {
    std::vector<pid_t> found;
    if (auto folder = of(entry)) {
        std::ifstream procs(*folder / "cgroup.procs");
        for (pid_t pid = 0; procs >> pid;)
            found.push_back(pid);
    }
    return found;
}

bool kill(std::string_view entry) {
    auto folder = of(entry);
    return folder && writeTo(*folder / "cgroup.kill", "1");
}

void remove(std::string_view entry) {
    if (auto folder = of(entry)) ::rmdir(folder->c_str());
}

} // namespace fb::ChildCgroup
