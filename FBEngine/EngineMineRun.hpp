#pragma once
// A Mine group's engine-side state while it steps or checks, and how a seat's task looks to its group.

#include "FBCore/ShellJob.hpp"
#include "FBCore/TaskRecord.hpp"

#include <memory>
#include <optional>
#include <string>

namespace fb {

struct MineRun {
    /// A step of the group is running.
    bool stepping = false;
    /// Another step was asked for during the running one.
    bool again = false;
    /// The combined check of the round while it runs.
    std::shared_ptr<ShellJob> check;

    bool idle() const { return !stepping && !again && !check; }
};

/// A seat as its group sees it: its agent finished its turn, cannot go on without the user, or works.
struct MineSeatState {
    enum class Kind { done, failed, working };
    Kind kind = Kind::working;
    /// The seat's task, when done.
    std::optional<TaskRecord> task;
    /// Why, when failed.
    std::string reason;
};

} // namespace fb
