/*
 * Finds the home folder and shortens paths under it to "~"; a folder given to showAsHome is kept
 * in one shared static that homeFolder reads before anything else.
 */
#include "Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace fb {

namespace {

std::string& shownInstead() {
    static std::string folder;
    return folder;
}

} // namespace

void showAsHome(std::string folder) {
    shownInstead() = std::move(folder);
}

std::string homeFolder() {
    if (!shownInstead().empty()) return shownInstead();
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string homeForm(std::string_view path, std::string_view home) {
    // "/home/ann/" is cut to "/home/ann", so that the rest of "/home/ann/x" begins with the "/"
    // checked for below.
    while (home.size() > 1 && home.ends_with('/'))
        home.remove_suffix(1);
    if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
    const auto rest = path.substr(home.size());
    if (!rest.empty() && !rest.starts_with('/')) return std::string(path);
    return "~" + std::string(rest);
}

bool localFolder(const std::filesystem::path& path) {
    // With the error code, a path that cannot be examined gives false instead of an exception.
    std::error_code error;
    return path.is_absolute() && std::filesystem::is_directory(path, error);
}

} // namespace fb
