#include "TmuxFolder.hpp"

#include "ChildKeeper.hpp"
#include "HostLog.hpp"
#include "OpenedFolder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fb {

std::shared_ptr<const TmuxFolder> TmuxFolder::make() {
    // Where tmux keeps its own, whatever TMPDIR says: a socket's path has a short limit. mkdtemp makes it
    // 0700, so only this user's processes reach the socket inside. Named for the keeper, which removes it
    // when this process ends without doing so.
    std::string pattern = ChildKeeper::folderPrefix() + "tmux-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        int error = errno;
        hostLog("No tmux folder of its own for a child (" + pattern + ": " + std::strerror(error) +
                "); its tmux will not start");
        // Below a file that is no folder, where tmux cannot make its own.
        return std::shared_ptr<const TmuxFolder>(new TmuxFolder("/dev/null", false));
    }
    return std::shared_ptr<const TmuxFolder>(new TmuxFolder(std::move(pattern), true));
}

TmuxFolder::~TmuxFolder() {
    // Mostly empty, where the child started no tmux; rmdir never follows a link.
    if (!made_ || ::rmdir(path_.c_str()) == 0 || errno == ENOENT) return;
    OpenedFolder::removeAt(path_);
}

} // namespace fb
