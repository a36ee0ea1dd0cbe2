#include "TmuxFolder.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fb {

std::shared_ptr<const TmuxFolder> TmuxFolder::make() {
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    // mkdtemp makes it 0700: only this user's processes reach the socket inside.
    std::string pattern = (temporary / "fernbright-tmux-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return nullptr;
    return std::shared_ptr<const TmuxFolder>(new TmuxFolder(std::move(pattern)));
}

TmuxFolder::~TmuxFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace fb
