/*
 * Produces the composer's notices and the rows that tell what Start will do. composerNotices
 * passes one list through a series of helpers, so the order of its calls is the order of the
 * notices; each helper decides for itself whether it has something to add. startPlan turns the
 * same facts into labelled rows. The limit sentences arrive ready-made in LimitLines, and an empty
 * one means that limit is off or does not apply. Nothing here changes the model: a button only
 * carries the ComposerAction to perform.
 */
#include "ComposerNotices.hpp"

#include "LastKnown.hpp"
#include "Paths.hpp"

#include "FBCore/Slug.hpp"

namespace fb {

namespace {

// Refers to the caller's vector and does not own it, so it must not outlive that vector;
// composerNotices keeps both as locals.
struct Notices {
    std::vector<ComposerNotice>& list;

    void add(std::string id, std::string message, Tone tint,
             std::optional<NoticeButton> button = std::nullopt) {
        list.push_back({std::move(id), std::move(message), tint, std::move(button)});
    }
};

NoticeButton useAgent(AgentKind agent, Localizer& localizer) {
    return {localizer.tr(Loc("Use %@", label(agent))), {ComposerAction::chooseAgent{agent}}};
}

NoticeButton settingsLink(const char* text, Localizer& localizer) {
    return {localizer.tr(text), {ComposerAction::openSettings{}}};
}

// The cases exclude each other, so at most one notice has the id "agent". A reported problem goes
// first and hides the demo introduction and the missing-model warning.
void agentNotice(Notices& out, const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    const auto agent = facts.chosenAgent;
    auto status = model.agent(agent);
    if (status && status->problem) {
        std::optional<NoticeButton> button;
        // Takes the first installed agent in menu order that is not the chosen one. The Demo Agent
        // is offered only when there is none, and not when it is itself the one with the problem.
        for (auto kind : facts.installed)
            if (kind != agent) {
                button = useAgent(kind, localizer);
                break;
            }
        if (!button && agent != AgentKind::mock)
            button = NoticeButton{localizer.tr("Use the Demo Agent"),
                                  {ComposerAction::chooseAgent{AgentKind::mock}}};
        out.add("agent", localizer.trText(*status->problem), Tone::warn, std::move(button));
    } else if (agent == AgentKind::mock) {
        out.add("agent",
                localizer.tr(
                    "The demo agent needs no account. It makes one small edit and asks for one approval, "
                    "so you can try the whole loop."),
                Tone::secondary);
    } else if ((agent == AgentKind::gcode || agent == AgentKind::dsh) && facts.chosenModel.empty()) {
        out.add("agent", localizer.tr(Loc("No model is chosen for %@ yet.", label(agent))), Tone::warn,
                settingsLink("Open Settings", localizer));
    }
}

void hostNotice(Notices& out, const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    auto status = model.agent(facts.chosenAgent);
    // A status with a problem is left to agentNotice, so an agent's problem and its host notice do
    // not appear together.
    if (!status || status->problem || !status->notice || status->notice->empty()) return;
    std::optional<NoticeButton> button;
    for (auto kind : facts.installed) {
        if (kind == facts.chosenAgent) continue;
        auto other = model.agent(kind);
        // An agent with a notice of its own is passed over, so the button does not lead from one
        // such warning to the next. If every other installed agent has one, the notice goes out
        // without a button.
        if (other && other->notice && !other->notice->empty()) continue;
        button = useAgent(kind, localizer);
        break;
    }
    out.add("host", std::string(label(facts.chosenAgent)) + ": " + localizer.trText(*status->notice),
            Tone::warn, std::move(button));
}

/// Out of usage, else the limit's sentence.
void usageNotice(Notices& out, const AppModel& model, const ComposerFacts& facts, const LimitLines& lines,
                 Date now, Localizer& localizer) {
    const auto agent = facts.chosenAgent;
    const auto& settings = model.settings();
    const auto mode = model.mode();
    auto status = model.agent(agent);
    auto target = model.fallbackTarget();
    // When the chosen agent is itself the configured fallback agent, this branch is skipped and
    // the limit's sentence below may be shown instead.
    if (status && status->limit && status->limit->isOut(now) && settings.fallbackAgent != agent) {
        // The reset text may be missing; each message below therefore has a second form that names
        // no time.
        auto reset = status->limit->resetText(now, unicode::CalendarStyle{localizer.formatLocale(), ""});
        const std::string name(label(agent));
        if (target) {
            const std::string other(label(target->agent));
            auto otherModel = settings.modelLabel(target->model, target->agent);
            auto message = reset ? Loc("%@ is out of usage until %@. This task will run on %@ (%@) instead.",
                                       name, *reset, other, otherModel)
                                 : Loc("%@ is out of usage. This task will run on %@ (%@) instead.", name,
                                       other, otherModel);
            out.add("usage", localizer.tr(message), Tone::warn);
        } else {
            auto message =
                reset ? Loc("%@ is out of usage until %@. The task will stop and wait for you unless a "
                            "fallback is set up.",
                            name, *reset)
                      : Loc("%@ is out of usage. The task will stop and wait for you unless a fallback "
                            "is set up.",
                            name);
            out.add("usage", localizer.tr(message), Tone::warn, settingsLink("Open Settings", localizer));
        }
        // Returning here keeps the limit's sentence out, so at most one notice has the id "usage".
        return;
    }
    if (lines.budget) {
        // Without a fallback target the budget sentence is a warning in every mode, because the
        // task would stop once the budget is used. With a target it is mere information and is
        // shown in Pro mode only.
        if (!target)
            out.add("usage", *lines.budget, Tone::warn, settingsLink("Set Up a Fallback", localizer));
        else if (mode == ViewMode::pro)
            out.add("usage", *lines.budget, Tone::secondary);
        return;
    }
    // At most one of the two is expected: spendLine needs paidModel and outputLine needs limited,
    // and composerFacts never sets both, since the first excludes dsh and the second requires it.
    const auto& line = lines.spend ? lines.spend : lines.output;
    if (line && mode == ViewMode::pro) out.add("usage", *line, Tone::secondary);
}

void repositoryNotices(Notices& out, const AppModel& model, const ComposerFacts& facts,
                       Localizer& localizer) {
    if (!facts.project) return;
    auto found = model.repos->find(facts.project->id);
    // Without an entry for the project nothing is said about the repository, not even that the
    // check command is missing.
    if (found == model.repos->end()) return;
    const auto& repo = found->second;
    // A task with dependencies starts from their saved results and not from the checkout, so the
    // sentence about the last commit would not fit it.
    if (repo.dirty && facts.dependencies.empty())
        out.add(
            "dirty",
            localizer.tr("Your checkout has uncommitted changes. Tasks start from the last commit, so those "
                         "changes are not included."),
            Tone::secondary);
    // The warning's text is part of the id, which keeps different warnings of one repository
    // apart; two with the same text would share an id.
    for (const auto& warning : repo.warnings)
        out.add("warning:" + warning, localizer.trText(warning), Tone::secondary);
    // From here on only the check command is dealt with, so a notice on another subject has to be
    // added above this return.
    if (!facts.project->testCommand.empty()) return;
    if (!repo.suggestedCheck.empty()) {
        // Using it changes the project, which is the service's to do.
        NoticeButton use{localizer.tr("Use It"),
                         {ComposerAction::useCheck{facts.project->id, repo.suggestedCheck}},
                         std::nullopt};
        // While the service is cut off the button stays in the notice and carries the reason in
        // its why field.
        if (auto why = cutOffReason(model)) use.why = localizer.tr(*why);
        out.add("check",
                localizer.tr(Loc("No check command is set. Use \u201C%@\u201D to verify every result?",
                                 repo.suggestedCheck)),
                Tone::secondary, std::move(use));
    } else
        out.add("check",
                localizer.tr(Loc("No check command is set for %@, so results will be marked unverified.",
                                 facts.project->name)),
                Tone::secondary);
}

} // namespace

std::vector<ComposerNotice> composerNotices(const AppModel& model, const ComposerFacts& facts,
                                            const LimitLines& lines, Date now, Localizer& localizer) {
    std::vector<ComposerNotice> list;
    Notices out{list};
    // Nothing starts while the service does not answer; that comes first.
    if (auto why = cutOffReason(model)) out.add("cutOff", localizer.tr(*why), Tone::warn);
    agentNotice(out, model, facts, localizer);
    hostNotice(out, model, facts, localizer);
    usageNotice(out, model, facts, lines, now, localizer);
    // The draft's access mode is not altered: newTask still sends askAlways for dsh, and this
    // notice tells how it works out.
    if (facts.chosenAgent == AgentKind::dsh && model.draftAccess() == AccessMode::askAlways)
        out.add(
            "asking",
            localizer.tr(
                "DeepSeek Harness cannot ask before each command or edit. On it this works as Supervised "
                "does: free inside its worktree, and kept there and off the network by Fern Bright\u2019s "
                "sandbox."),
            Tone::secondary);
    repositoryNotices(out, model, facts, localizer);
    return list;
}

// The project is passed separately because facts.project may be empty. It should be the same
// project, since facts.dependencies holds only tasks of the project in the facts.
std::vector<PlanRow> startPlan(const AppModel& model, const Project& project, const ComposerState& state,
                               const ComposerFacts& facts, const LimitLines& lines, const std::string& home,
                               Localizer& localizer) {
    const auto& settings = model.settings();
    const std::string placeholder = "<title>-<id>";
    std::vector<PlanRow> rows;
    // The last field is true for rows that show a path, a branch name or a command and false for
    // the others. "Starts from" passes false even when it shows a base branch.
    rows.push_back({localizer.tr("Repository"), homeForm(project.path, home), true});
    // The project's name goes through Slug::make with 32 as its second argument before it becomes
    // a folder name, so the path may show it in another form than the project list.
    rows.push_back(
        {localizer.tr("Worktree"),
         homeForm(settings.worktreeRoot, home) + "/" + Slug::make(project.name, 32) + "/" + placeholder,
         true});
    rows.push_back({localizer.tr("Branch"), settings.branchPrefix + placeholder, true});

    std::string from;
    // Dependencies win over the base branch, as in newTask, which sends baseRef only when there
    // are none. A base chosen earlier may still be in the state, so the order of these tests
    // matters.
    if (auto count = facts.dependencies.size(); count > 0)
        from = count == 1 ? localizer.tr("the saved results of 1 task")
                          : localizer.tr(Loc("the saved results of %@ tasks", count));
    else
        from = state.baseRef.empty() ? localizer.tr("the checkout's current commit") : state.baseRef;
    rows.push_back({localizer.tr("Starts from"), std::move(from), false});

    // A set command is shown exactly as stored and never translated; an empty one is replaced by
    // the translated "none" text, and the row's flag turns false with it.
    auto command = [&](const char* name, const std::string& value, const char* none) {
        rows.push_back({localizer.tr(name), value.empty() ? localizer.tr(none) : value, !value.empty()});
    };
    command("Setup", project.setupCommand, "none");
    command("Check", project.testCommand, "none; the result will be unverified");

    // For a subscription agent budgetLine returns nothing only when the budget is off, so the
    // replacement text can say that the task has none. The spending and output rows below rest on
    // the same rule.
    if (isSubscription(facts.chosenAgent))
        rows.push_back({localizer.tr("Budget"),
                        lines.budget.value_or(
                            localizer.tr("none; the task runs until the subscription itself runs out")),
                        false});
    if (facts.paidModel)
        rows.push_back({localizer.tr("Budget"),
                        lines.spend.value_or(
                            localizer.tr(Loc("none; the task spends what it takes on %@",
                                             settings.modelLabel(facts.chosenModel, facts.chosenAgent)))),
                        false});
    if (facts.chosenAgent == AgentKind::dsh)
        rows.push_back({localizer.tr("Output"),
                        lines.output.value_or(localizer.tr(
                            "no limit; the task writes what it takes, billed to your DeepSeek account")),
                        false});
    // These values come from the settings alone, so the row is present whatever agent, model or
    // budget is chosen.
    rows.push_back(
        {localizer.tr("Limits"),
         localizer.tr(Loc("%@ agents at once · approvals expire after %@ min · a turn stops after %@ min",
                          settings.maxActive, settings.approvalMinutes, settings.turnTimeoutMinutes)),
         false});
    return rows;
}

} // namespace fb
