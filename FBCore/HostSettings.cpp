/*
 * Brings settings into range, merges a client's copy with the current one and answers questions
 * about each agent's models and the fallback. normalized works on a copy and updatedWith builds on
 * it, while problem only reports. The model questions read an agent's settings through config, so
 * an agent without an entry counts as having default ones.
 */
#include "HostSettings.hpp"

#include "Budget.hpp"
#include "Slug.hpp"
#include "Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

/// Each entry trimmed of blanks, without empty entries and repeats, in order of first occurrence.
std::vector<std::string> cleaned(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        std::string item(unicode::trimmed(entry, unicode::isBlank));
        if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end())
            out.push_back(std::move(item));
    }
    return out;
}

/// Allow-list entries as bare hosts, without entries that are none and without repeats.
std::vector<std::string> cleanedHosts(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        auto host = AgentConfig::host(entry);
        // Repeats are compared after reduction to a host, so differently written entries for one
        // host leave a single item.
        if (host && std::find(out.begin(), out.end(), *host) == out.end()) out.push_back(std::move(*host));
    }
    return out;
}

} // namespace

HostSettings HostSettings::normalized() const {
    HostSettings out = *this;
    out.maxActive = std::clamp<std::int64_t>(maxActive, 1, maxActiveLimit);
    out.defaultBudget = UsageBudget::clamp(defaultBudget);
    out.defaultSpend = SpendBudget::clamp(defaultSpend);
    for (auto& [name, config] : out.agents)
        if (!config.hosts.empty()) config.hosts = cleanedHosts(config.hosts);
    out.approvalMinutes = std::clamp<std::int64_t>(approvalMinutes, 1, 120);
    out.verifyTimeoutMinutes = std::clamp<std::int64_t>(verifyTimeoutMinutes, 1, 240);
    out.turnTimeoutMinutes = std::clamp<std::int64_t>(turnTimeoutMinutes, 5, 480);
    // An out-of-range port falls back to 0 instead of the nearest bound: 70000 becomes 0, not
    // 65535.
    if (remotePort < 0 || remotePort > 65535) out.remotePort = 0;
    // Only a blank root is replaced here; a relative one stays, for problem() to refuse.
    if (unicode::trimmed(worktreeRoot, unicode::isBlank).empty()) out.worktreeRoot = defaultWorktreeRoot;
    std::string_view prefix = unicode::trimmed(branchPrefix, unicode::isBlank);
    // The prefix is a view into this object's string, not the copy's, so assigning to the copy
    // leaves it valid.
    out.branchPrefix = prefix.empty() || !Slug::isSafeRefPrefix(prefix) ? defaultBranchPrefix : prefix;
    return out;
}

// The kept fields are copied after normalising, so they come from this object exactly as they
// stand.
HostSettings HostSettings::updatedWith(const HostSettings& sent) const {
    HostSettings out = sent.normalized();
    out.queuePaused = queuePaused;
    out.remoteAccess = remoteAccess;
    out.remotePort = remotePort;
    out.remoteRelay = remoteRelay;
    return out;
}

std::optional<std::string> HostSettings::problem() const {
    // "~" and "~/work" pass, while "work" and "~name/work" are refused.
    bool absolute = worktreeRoot.starts_with('/') || worktreeRoot == "~" || worktreeRoot.starts_with("~/");
    if (!absolute) return std::string(relativeRoot);
    return std::nullopt;
}

AgentConfig HostSettings::config(AgentKind agent) const {
    auto entry = agents.find(std::string(rawValue(agent)));
    return entry == agents.end() ? AgentConfig{} : entry->second;
}

std::vector<std::string> HostSettings::models(AgentKind agent,
                                              const std::vector<std::string>& offered) const {
    AgentConfig settings = config(agent);
    std::vector<std::string> list;
    if (!settings.model.empty()) list.push_back(settings.model);
    if (agent == AgentKind::gcode && !settings.localModel.empty()) list.emplace_back("local");
    list.insert(list.end(), settings.models.begin(), settings.models.end());
    // The user's own model list replaces the suggestions; only without one do the built-in
    // suggestions, or failing those the agent's offered models, fill in.
    if (settings.models.empty()) {
        const auto& more = suggestedModels(agent).empty() ? offered : suggestedModels(agent);
        list.insert(list.end(), more.begin(), more.end());
    }
    // Cleaning comes last, so a default model that is also in the list appears once, in first
    // place.
    return cleaned(list);
}

std::string HostSettings::modelLabel(std::string_view model, AgentKind agent) const {
    switch (agent) {
    case AgentKind::codex:
    case AgentKind::claude:
        return std::string(model);
    case AgentKind::gcode:
    case AgentKind::mock: {
        auto choice = ModelChoice::parse(model);
        std::string localModel = config(agent).localModel;
        // A local choice without a name of its own is shown by the last component of the
        // configured local model's path.
        if (choice && choice->isLocal() && choice->name.empty() && !localModel.empty()) {
            std::string folder = lastPathComponent(localModel);
            if (!folder.empty()) return folder;
        }
        return ModelChoice::label(model);
    }
    case AgentKind::dsh: {
        // Only the part up to the first slash is dropped: "a/b/c" is shown as "b/c".
        auto slash = model.find('/');
        return std::string(slash == std::string_view::npos ? model : model.substr(slash + 1));
    }
    case AgentKind::opencode: {
        constexpr std::string_view router = "openrouter/";
        return std::string(model.starts_with(router) ? model.substr(router.size()) : model);
    }
    }
    return std::string(model);
}

std::optional<std::string> HostSettings::fallbackChoice() const {
    if (!fallback) return std::nullopt;
    std::string choice = fallbackModel.empty() ? config(fallbackAgent).model : fallbackModel;
    // For this agent a choice that does not parse means no fallback; for the others the choice is
    // returned as it is, even when empty.
    if (fallbackAgent == AgentKind::gcode && !ModelChoice::parse(choice)) return std::nullopt;
    return choice;
}

} // namespace fb
