#pragma once
// What a client fills in to create a task; the engine fills what it leaves open from the host settings.

#include "Agents.hpp"
#include "Coding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct NewTask {
    UUID projectID;
    std::string title; ///< "": made from the prompt
    std::string prompt;
    std::optional<AgentKind> agent;   ///< absent: the settings' default agent
    std::string model;                ///< "": the model configured for the agent
    std::optional<AccessMode> access; ///< absent: the settings' default access mode
    std::vector<UUID> dependsOn;
    std::string baseRef;          ///< "": the repository's current HEAD
    std::optional<double> budget; ///< absent: the settings' default for the task's kind of budget

    bool operator==(const NewTask&) const = default;
    FB_FIELDS(NewTask, projectID, title, prompt, agent, model, access, dependsOn, baseRef, budget)
};

} // namespace fb
