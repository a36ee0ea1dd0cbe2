#pragma once
// A tmux of its own for a child and everything it starts. A tmux server is one per socket, serves every
// client of the user that finds that socket, and carries the mark of the child whose command started it:
// shared, ending one task would end another's tmux sessions, and a task's sessions would run in the user's
// own server, past the task's end. A child that carries a mark gets a private folder as TMUX_TMPDIR, where
// its tmux makes its socket; the server it starts ends with the child, and the folder goes with its holders.

#include <memory>
#include <string>

namespace fb {

class TmuxFolder {
public:
    /// The environment variable tmux reads its folder from.
    static constexpr const char* variable = "TMUX_TMPDIR";

    /// A new private folder in /tmp; none when it cannot be made.
    static std::shared_ptr<const TmuxFolder> make();
    /// Removes the folder with what a tmux left in it.
    ~TmuxFolder();
    TmuxFolder(const TmuxFolder&) = delete;
    TmuxFolder& operator=(const TmuxFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    explicit TmuxFolder(std::string path) : path_(std::move(path)) {}

    std::string path_;
};

} // namespace fb
