#pragma once
// A tmux of its own for a child and everything it starts. A tmux server is one per socket, serves every
// client of the user that finds that socket, and carries the mark of the child whose command started it:
// shared, ending one task would end another's tmux sessions, and a task's sessions would run in the user's
// own server, past the task's end. A child that carries a mark gets a private folder as TMUX_TMPDIR, where
// its tmux makes its socket; the server it starts ends with the child, and the folder goes with its holders.
// Never the user's own: without a folder of its own, a child has no tmux.

#include <memory>
#include <string>

namespace fb {

class TmuxFolder {
public:
    /// The environment variable tmux reads its folder from.
    static constexpr const char* variable = "TMUX_TMPDIR";

    /// A new private folder in /tmp. When it cannot be made, a place where no folder can be (the log says
    /// so): a tmux started there fails rather than reach the user's server.
    static std::shared_ptr<const TmuxFolder> make();
    /// Removes the folder with what a tmux left in it.
    ~TmuxFolder();
    TmuxFolder(const TmuxFolder&) = delete;
    TmuxFolder& operator=(const TmuxFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    TmuxFolder(std::string path, bool made) : path_(std::move(path)), made_(made) {}

    std::string path_;
    bool made_;
};

} // namespace fb
