#pragma once
// The checks part: the project's check command on a task's saved result, from recording the run on the task
// to the outcome, its timeline item and the state the task moves to.

#include "FBCore/HostSettings.hpp"
#include "FBCore/Project.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/TaskRecord.hpp"
#include "FBCore/Timeline.hpp"
#include "FBCore/Verification.hpp"
#include "FBGit/GitGuard.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fb {

/// What the checks part reads of the engine and may change.
class ChecksHost {
public:
    virtual ~ChecksHost() = default;
    virtual Date now() const = 0;
    /// The task's record; none for a task that is gone.
    virtual const TaskRecord* taskRecord(const UUID& task) const = 0;
    /// The project's record; none for a project that is gone.
    virtual const Project* projectRecord(const UUID& project) const = 0;
    virtual const HostSettings& hostSettings() const = 0;
    /// Whether `generation` is still the live run of an existing task.
    virtual bool currentRun(const UUID& task, const UUID& generation) const = 0;
    /// The data directory, whose "logs" folder keeps each check's whole output.
    virtual const std::filesystem::path& dataDirectory() const = 0;
    /// Saves a task's record with a new change version.
    virtual void saveTask(TaskRecord task) = 0;
    /// Writes a timeline item: a new one (seq 0) gets the next sequence number, one with a number is
    /// rewritten.
    virtual TimelineItem writeItem(TimelineItem item) = 0;
    /// Moves the task on as the engine's own bookkeeping, with `edit` applied to the record it saves.
    virtual void moveTask(const UUID& task, TaskState to, std::string activity,
                          const std::function<void(TaskRecord&)>& edit) = 0;
};

class Checks {
public:
    /// A check the engine is to run.
    struct Pending {
        Verification check;
        /// Its timeline item, written as running.
        TimelineItem item;
        /// The task's worktree, where the command runs.
        Worktree place;
    };

    explicit Checks(ChecksHost& host) : host(host) {}

    /// Starts the checks of a task its run moved to verifying: the task records the check and its timeline
    /// shows it running. None when there is nothing for the engine to run: the run was superseded, the
    /// worktree is gone (the checks fail), or the project no longer has a check command (the task goes to
    /// review unchecked).
    std::optional<Pending> begin(const UUID& task, const UUID& generation);
    /// What git found in the worktree after the command.
    struct Look {
        bool dirty = false;  ///< the command left uncommitted changes
        std::string refusal; ///< why no git looked, when running git there was refused
    };
    /// The command ended with `outcome` and left the worktree as `look` says. Writes the item and, unless
    /// the run was superseded meanwhile, records the outcome and hands the task on.
    void finish(const UUID& task, const UUID& generation, Pending pending, const ShellJob::Outcome& outcome,
                const Look& look);
    /// Hands a task with its saved result to review, or back to the queue when the user wrote to its agent
    /// meanwhile; `edit` changes the record the move saves.
    void review(const UUID& task, const std::function<void(TaskRecord&)>& edit = {});

private:
    void conclude(const UUID& task, const UUID& generation, Pending pending);

    ChecksHost& host;
};

} // namespace fb
