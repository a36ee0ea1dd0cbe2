#pragma once
// A Git repository added to the engine; every task and Mine group belongs to one.

#include "Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace fb {

struct Project {
    UUID id;
    std::string name;
    /// Absolute top-level folder of the repository; one project per path.
    std::string path;
    /// Check command run on a task's saved result; empty means no checks.
    std::string testCommand;
    /// Run in each new worktree before the agent starts; empty means none.
    std::string setupCommand;
    Date createdAt;
    /// The store's change version of the last save.
    std::int64_t version = 0;
    /// Markdown notes the project's Mine groups leave for the next group.
    std::optional<std::string> progress;

    static Project make(UUID id, std::string name, std::string path, std::string testCommand,
                        std::string setupCommand, Date now) {
        Project project;
        project.id = id;
        project.name = std::move(name);
        project.path = std::move(path);
        project.testCommand = std::move(testCommand);
        project.setupCommand = std::move(setupCommand);
        project.createdAt = now;
        return project;
    }

    bool operator==(const Project&) const = default;
    FB_FIELDS(Project, id, name, path, testCommand, setupCommand, createdAt, version, progress)
};

} // namespace fb
