#include "TmuxFolder.hpp"

#include "ChildKeeper.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fb {

std::shared_ptr<const TmuxFolder> TmuxFolder::make() {
    // Where tmux keeps its own, whatever TMPDIR says: a socket's path has a short limit. mkdtemp makes it
    // 0700, so only this user's processes reach the socket inside. Named for the keeper, which removes it
    // when this process ends without doing so.
    std::string pattern = ChildKeeper::folderPrefix() + "tmux-XXXXXX";
    if (!::mkdtemp(pattern.data())) return nullptr;
    return std::shared_ptr<const TmuxFolder>(new TmuxFolder(std::move(pattern)));
}

TmuxFolder::~TmuxFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace fb
