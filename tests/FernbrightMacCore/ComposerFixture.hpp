#pragma once
// A connected model with one project, agents the test reports, and a composer state to render.

#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ComposerView.hpp"

namespace fb::testing_app {

inline AgentStatus agentStatus(AgentKind kind, std::optional<std::string> problem = std::nullopt) {
    AgentStatus status;
    status.kind = kind;
    status.problem = std::move(problem);
    return status;
}

/// A subscription allowance with one window, read at `observed`.
inline UsageLimit allowance(double used, Date observed, std::optional<Date> resets = std::nullopt) {
    UsageLimit limit;
    limit.observedAt = observed;
    limit.windows = {UsageWindow{"7d", "weekly", used, resets, 10080},
                     UsageWindow{"5h", "5-hour", 3, resets, 300}};
    return limit;
}

struct ComposerHarness : ScreenHarness {
    ComposerState state;
    const std::string home = "/home/ann";

    /// What the engine answers to `createTask`; an accepted task shows in the next sync as task 90.
    std::optional<std::string> refusal;
    bool created = false;

    ComposerHarness() {
        // Polls mirror the model back, so the test's host information and settings stay.
        host->answer = [this](const Request& request) {
            if (std::holds_alternative<Request::sync>(request.value)) {
                auto value = reply(created ? std::vector<TaskRecord>{task(90, TaskState::queued)}
                                           : std::vector<TaskRecord>{});
                if (model.host()) value.host = *model.host();
                value.settings = model.settings();
                return syncResponse(std::move(value));
            }
            if (auto* repo = std::get_if<Request::repo>(&request.value)) {
                // The repository as the test left it in the model, else an empty one.
                auto found = model.repos->find(repo->project);
                return Response{Response::repo{found == model.repos->end() ? RepoInfo{} : found->second}};
            }
            const auto& op = std::get<Request::command>(request.value)._0.op;
            if (!std::holds_alternative<CommandOp::createTask>(op.value)) return receiptResponse(true);
            if (refusal) return receiptResponse(false, *refusal);
            created = true;
            return receiptResponse(true, "", id(90));
        };
        auto web = project(200, "web", "make test");
        web.path = "/home/ann/src/web";
        model.projects.set({web});
        report({agentStatus(AgentKind::codex), agentStatus(AgentKind::claude), agentStatus(AgentKind::mock)});
    }
    /// The agents' statuses as the engine reports them.
    void report(std::vector<AgentStatus> agents) {
        HostInfo info;
        info.agents = std::move(agents);
        model.host.set(std::move(info));
    }
    void status(AgentStatus changed) {
        auto info = *model.host();
        for (auto& s : info.agents)
            if (s.kind == changed.kind) s = changed;
        model.host.set(std::move(info));
    }
    void configure(AgentKind agent, std::function<void(AgentConfig&)> change) {
        auto settings = model.settings();
        auto config = settings.config(agent);
        change(config);
        settings.agents[std::string(rawValue(agent))] = config;
        model.settings.set(settings);
    }
    void settings(std::function<void(HostSettings&)> change) {
        auto value = model.settings();
        change(value);
        model.settings.set(value);
    }
    ComposerFacts facts() const { return composerFacts(model, state); }
    ComposerView view() { return composerView(model, state, now, home, localizer); }
    NewTask request() const { return newTask(model, state, facts()); }
};

/// The texts of a menu's entries; "—" for a divider, "[x] " or "[ ] " before a toggle's text.
inline std::vector<std::string> entries(const ComposerMenu& menu) {
    std::vector<std::string> texts;
    for (const auto& item : menu.items) {
        switch (item.kind) {
        case ComposerMenuItem::Kind::divider:
            texts.push_back("—");
            break;
        case ComposerMenuItem::Kind::toggle:
            texts.push_back((item.on ? "[x] " : "[ ] ") + item.text);
            break;
        case ComposerMenuItem::Kind::button:
            texts.push_back(item.text);
            break;
        }
    }
    for (const auto& model : menu.models)
        texts.push_back(model.text);
    return texts;
}

} // namespace fb::testing_app
