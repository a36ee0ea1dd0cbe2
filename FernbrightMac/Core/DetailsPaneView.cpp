/*
 * Turns a task record into the sections of the Details pane, as plain values whose titles and
 * labels are already localized. detailsView picks the sections and their order, and one builder
 * per section fills the rows, helped by small formatters for times, spending, output and tokens.
 * Task and Workspace are there for every task; the others depend on its kind or on what its record
 * holds. Model and record are only read.
 */
#include "DetailsPaneView.hpp"

#include "DisplayRules.hpp"
#include "Format.hpp"
#include "Paths.hpp"

namespace fb {

namespace {

// Stands in for a value the record lacks, so the row keeps its place instead of disappearing.
constexpr std::string_view dash = "\u2014";

std::string orDash(const std::string& text) {
    return text.empty() ? std::string(dash) : text;
}

std::string orDash(const std::optional<Date>& date, Localizer& localizer) {
    return date ? Format::moment(*date, localizer) : std::string(dash);
}

DetailSection taskSection(const TaskRecord& task, bool embedded, Localizer& localizer) {
    // The key stays English while the title is translated, so the section's identity does not
    // change with the interface language.
    DetailSection section{"Task", localizer.tr(Loc("Task")), {}, {}};
    auto& rows = section.rows;
    rows.push_back({localizer.tr(Loc("ID")), task.id.string(), true});
    // One turn has a sentence of its own; every other count, zero included, takes the plural.
    // Revision 2, attempt 1 and 3 turns read "r2, attempt 1, 3 turns" in English.
    rows.push_back(
        {localizer.tr(Loc("Revision")),
         task.turns == 1
             ? localizer.tr(Loc("r%@, attempt %@, 1 turn", task.revision, task.attempt))
             : localizer.tr(Loc("r%@, attempt %@, %@ turns", task.revision, task.attempt, task.turns)),
         false});
    rows.push_back({localizer.tr(Loc("Created")), Format::moment(task.createdAt, localizer), false});
    rows.push_back({localizer.tr(Loc("Updated")), Format::moment(task.updatedAt, localizer), false});
    if (embedded) {
        rows.push_back({localizer.tr(Loc("Started")), orDash(task.startedAt, localizer), false});
        // The engine stamps an end when a turn waits for an approval too, and keeps it through a resume.
        const auto ended = inProgress(task.state) ? std::nullopt : task.endedAt;
        rows.push_back({localizer.tr(Loc("Ended")), orDash(ended, localizer), false});
        rows.push_back({localizer.tr(Loc("State")),
                        localizer.tr(Loc("%@ · record v%@", rawValue(task.state), task.version)), true});
    }
    return section;
}

DetailSection workspaceSection(const TaskRecord& task, const std::string& home, Localizer& localizer) {
    DetailSection section{"Workspace", localizer.tr(Loc("Workspace")), {}, {}};
    std::string base(dash);
    // The ref is only an addition to the hash: without a baseSHA the row is a dash even if baseRef
    // is set. With both it reads like "0123456789ab (main)", the hash cut to its first 12
    // characters; a shorter one is shown whole.
    if (!task.baseSHA.empty()) {
        base = task.baseSHA.substr(0, 12);
        if (!task.baseRef.empty()) base += " (" + task.baseRef + ")";
    }
    section.rows = {
        {localizer.tr(Loc("Branch")), orDash(task.branch), true},
        {localizer.tr(Loc("Base")), base, true},
        {localizer.tr(Loc("Head")),
         task.result ? task.result->head.substr(0, 12) : localizer.tr(Loc("not saved yet")), true},
        {localizer.tr(Loc("Worktree")),
         task.worktree.empty() ? std::string(dash) : homeForm(task.worktree, home), true},
    };
    return section;
}

// Dereferences task.handoff, so the caller must have checked it. A source that is not known leaves
// its place in the sentence empty, and a reason other than budget is worded as running out of
// usage.
std::string tookOver(const TaskRecord& task, Localizer& localizer) {
    const auto& handoff = *task.handoff;
    auto source = task.handoffSource().value_or("");
    auto time = Format::shortTime(handoff.at, localizer);
    return handoff.reason == Handoff::Reason::budget
               ? localizer.tr(Loc("from %@ at %@, when the task had used its budget", source, time))
               : localizer.tr(Loc("from %@ at %@, when it ran out of usage", source, time));
}

// Needs task.spend to be set. When paidModel() tests false and the task was handed over, the model
// named is the one it came from, so the spending is not credited to the model that took over.
std::string spending(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    const auto& shownModel = task.paidModel() ? task.model
                             : task.handoff   ? task.handoff->fromModel
                                              : task.model;
    // Labels are looked up under one of two agents only: opencode for its own tasks, gcode for
    // those of every other agent.
    const auto namedBy = task.agent == AgentKind::opencode ? AgentKind::opencode : AgentKind::gcode;
    auto summary = localizer.trText(task.spend->summary());
    auto modelLabel = model.settings().modelLabel(shownModel, namedBy);
    // Without a label the summary stands alone, rather than ending in "on" with no name after it.
    if (modelLabel.empty()) return summary;
    return localizer.tr(Loc("%@ on %@", std::move(summary), std::move(modelLabel)));
}

// Needs task.output to be set. The limit is spelled out after the summary only when it is below 1:
// a limit of 0.5 adds its label, a limit of 1 or more leaves the summary as it is.
std::string output(const TaskRecord& task, Localizer& localizer) {
    const auto& budget = *task.output;
    auto summary = localizer.trText(budget.summary());
    if (budget.limit() < 1)
        return localizer.tr(Loc("%@, limit %@", summary, localizer.trText(budget.limitLabel())));
    return summary;
}

// A total without its parts is shown as context: 0 in, 0 out and 5000 in total takes the "in
// context" form. If the total is zero too, the in, cached and out form is used with zeros. The
// window follows either form when it is known.
std::string tokens(const std::optional<Usage>& usage, Localizer& localizer) {
    if (!usage) return localizer.tr(Loc("Not reported by the agent"));
    auto value = usage->inputTokens == 0 && usage->outputTokens == 0 && usage->totalTokens >= 1
                     ? localizer.tr(Loc("%@ in context", Format::tokens(usage->totalTokens)))
                     : localizer.tr(Loc("%@ in (%@ cached), %@ out", Format::tokens(usage->inputTokens),
                                        Format::tokens(usage->cachedInputTokens),
                                        Format::tokens(usage->outputTokens)));
    if (usage->contextWindow)
        value += " · " + localizer.tr(Loc("window %@", Format::tokens(*usage->contextWindow)));
    return value;
}

DetailSection agentSection(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    DetailSection section{"Agent", localizer.tr(Loc("Agent")), {}, {}};
    auto& rows = section.rows;
    std::string agent = agentName(task.agent, localizer);
    // The demo agent's version is the engine's word "built in".
    if (auto status = model.agent(task.agent); status && status->version)
        agent += " · " + localizer.trText(*status->version);
    rows.push_back({localizer.tr(Loc("Agent")), agent, false});
    rows.push_back({localizer.tr(Loc("Model")),
                    task.model.empty() ? localizer.tr(Loc("Agent default"))
                                       : model.settings().modelLabel(task.model, task.agent),
                    false});
    if (task.handoff) rows.push_back({localizer.tr(Loc("Took over")), tookOver(task, localizer), false});
    // The allowance belongs to the agent the budget was set on, so after a handoff the row names
    // the agent the task came from, not the one now working on it.
    if (task.budget) {
        const auto from = task.handoff ? task.handoff->from : task.agent;
        rows.push_back({localizer.tr(Loc("Budget")),
                        localizer.tr(Loc("%@ of %@ of %@'s weekly allowance used",
                                         UsageBudget::figure(task.budget->spent),
                                         UsageBudget::figure(task.budget->points) + "%", label(from))),
                        false});
    }
    // Two rows must not both be called Budget. With a usage budget above, this one is titled
    // Spending; alone, it takes the name Budget.
    if (task.spend)
        rows.push_back({localizer.tr(task.budget ? Loc("Spending") : Loc("Budget")),
                        spending(model, task, localizer), false});
    if (task.output) rows.push_back({localizer.tr(Loc("Output")), output(task, localizer), false});
    rows.push_back({localizer.tr(Loc("Access")),
                    localizer.tr(Loc("%@. %@", localizer.trText(label(task.access)),
                                     localizer.trText(explanation(task.access)))),
                    false});
    rows.push_back({localizer.tr(Loc("Session")), orDash(task.sessionID), true});
    rows.push_back({localizer.tr(Loc("Tokens")), tokens(task.usage, localizer), false});
    return section;
}

// Rows keep the order of task.history, and each shows the attempt number stored with it, not its
// position in the list.
DetailSection attemptsSection(const TaskRecord& task, Localizer& localizer) {
    DetailSection section{"Earlier attempts", localizer.tr(Loc("Earlier attempts")), {}, {}};
    for (const auto& past : task.history)
        section.rows.push_back({localizer.tr(Loc("Attempt %@", past.attempt)),
                                past.branch + " · " + localizer.trText(past.outcome), true});
    return section;
}

// The task's kind picks a single heading for both lists. Dependencies come first, then sources,
// each in recorded order, and an id that is in both appears twice.
DetailSection linksSection(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    const auto key = task.kind == TaskKind::integration ? "Combines" : "Depends on";
    DetailSection section{key, localizer.tr(Loc(key)), {}, {}};
    const auto& tasks = model.tasks();
    // An id the model does not hold still gets its link, titled "Deleted task" and disabled, so
    // the list shows that something was there. The end check must come before found->second is
    // read.
    auto add = [&](const UUID& id) {
        auto found = tasks.find(id);
        section.links.push_back(
            {id,
             found == tasks.end() ? localizer.tr(Loc("Deleted task")) : shownTitle(found->second, localizer),
             found != tasks.end()});
    };
    for (const auto& id : task.dependsOn)
        add(id);
    for (const auto& id : task.sources)
        add(id);
    return section;
}

} // namespace

DetailsPaneView detailsView(const AppModel& model, const TaskRecord& task, bool embedded,
                            const std::string& home, Localizer& localizer) {
    std::vector<DetailSection> sections{taskSection(task, embedded, localizer),
                                        workspaceSection(task, home, localizer)};
    if (task.kind == TaskKind::agent) sections.push_back(agentSection(model, task, localizer));
    if (!task.history.empty()) sections.push_back(attemptsSection(task, localizer));
    // One filled list is enough for the section; with both empty it is left out, so no title
    // stands over nothing.
    if (!task.dependsOn.empty() || !task.sources.empty())
        sections.push_back(linksSection(model, task, localizer));
    return sections;
}

} // namespace fb
