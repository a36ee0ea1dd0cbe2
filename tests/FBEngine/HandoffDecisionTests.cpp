// The hand-off decision on a fake engine: where a stopped task goes on, and the move back to its first agent.

#include "FBEngine/HandoffDecision.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fb::test {
namespace {

// Tests where HandoffDecision sends a stopped task and how it brings a handed-off one back. The
// first test asks `target` for an agent and model and compares the answer with a table row. The
// second lets `comeBack` edit a task record in place, then checks both the note it returns and the
// record. The fake host holds only settings and agent statuses; the record goes straight to the
// decision. A new host is built for each row, so no row depends on the one before.
class FakeHandoffs : public HandoffHost {
public:
    const HostSettings& hostSettings() const override { return settings; }
    const std::vector<AgentStatus>& agentStatuses() const override { return agents; }

    HostSettings settings;
    std::vector<AgentStatus> agents;
};

// Without a problem text the agent can be chosen as a target; with one it is passed over, as the
// third row below expects.
AgentStatus status(AgentKind kind, std::optional<std::string> problem = {}) {
    AgentStatus status;
    status.kind = kind;
    status.problem = std::move(problem);
    return status;
}

TaskRecord task(AgentKind agent, std::string model) {
    return TaskRecord::make(UUID::random(), UUID::random(), TaskKind::agent, "t", "p", agent,
                            std::move(model), AccessMode::supervised, Date::fromUnixSeconds(1'800'000'000));
}

TEST(HandoffDecision, TheTargetOfAStoppedTask) {
    struct Case {
        const char* name;
        AgentKind fallback;
        std::string fallbackModel;
        std::vector<AgentStatus> agents;
        TaskRecord task;
        Handoff::Reason reason;
        // No value means the task stays where it stopped. A value with an empty model still names
        // an agent to go on with.
        std::optional<std::pair<AgentKind, std::string>> target;
    };
    TaskRecord spent = task(AgentKind::gcode, "anthropic:claude-sonnet-4");
    spent.spend = SpendBudget::make(2);
    // The date is what marks this budget as reached; the amount spent is left as `make` set it.
    spent.spend->reachedAt = Date::fromUnixSeconds(1'800'000'000);
    TaskRecord seat = task(AgentKind::codex, "gpt-5");
    // The group is the only thing that sets this apart from the ordinary Codex task of the first
    // row, so the missing target comes from it.
    seat.group = UUID::random();
    TaskRecord integration = task(AgentKind::codex, "gpt-5");
    integration.kind = TaskKind::integration;
    // Three agents, none with a problem, so a row that uses this list and expects no target is
    // refused for another reason than a missing agent.
    const std::vector<AgentStatus> both = {status(AgentKind::codex), status(AgentKind::claude),
                                           status(AgentKind::gcode)};
    // Staying on the same agent depends on the model. Codex falling back to Codex with `o3` gets
    // no target, but gcode falling back to gcode does when the budget ran out and the fallback
    // model is `local:/models/qwen`. With `openai:gpt-5` the same task gets none, whichever reason
    // stopped it.
    std::vector<Case> cases = {
        {"another agent goes on", AgentKind::claude, "", both, task(AgentKind::codex, "gpt-5"),
         Handoff::Reason::limit, std::pair{AgentKind::claude, std::string()}},
        {"the fallback is missing",
         AgentKind::claude,
         "",
         {status(AgentKind::codex)},
         task(AgentKind::codex, "gpt-5"),
         Handoff::Reason::limit,
         std::nullopt},
        {"the fallback has a problem",
         AgentKind::claude,
         "",
         {status(AgentKind::claude, "Claude Code is not installed.")},
         task(AgentKind::codex, "gpt-5"),
         Handoff::Reason::budget,
         std::nullopt},
        {"the fallback is the task's own agent", AgentKind::codex, "o3", both,
         task(AgentKind::codex, "gpt-5"), Handoff::Reason::limit, std::nullopt},
        {"a group's seat stays", AgentKind::claude, "", both, seat, Handoff::Reason::limit, std::nullopt},
        {"an integration stays", AgentKind::claude, "", both, integration, Handoff::Reason::limit,
         std::nullopt},
        {"spent out, the same agent on a local model", AgentKind::gcode, "local:/models/qwen", both, spent,
         Handoff::Reason::budget, std::pair{AgentKind::gcode, std::string("local:/models/qwen")}},
        {"spent out, a paid fallback", AgentKind::gcode, "openai:gpt-5", both, spent, Handoff::Reason::budget,
         std::nullopt},
        {"out of usage, a paid fallback", AgentKind::gcode, "openai:gpt-5", both, spent,
         Handoff::Reason::limit, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeHandoffs view;
        // On in every row, so a missing target is never due to this switch.
        view.settings.fallback = true;
        view.settings.fallbackAgent = test.fallback;
        view.settings.fallbackModel = test.fallbackModel;
        view.agents = test.agents;
        auto target = HandoffDecision(view).target(test.task, test.reason);
        // Both optionals are dereferenced below, so a mismatch has to end the test here.
        ASSERT_EQ(target.has_value(), test.target.has_value());
        if (!target) continue;
        EXPECT_EQ(target->agent, test.target->first);
        EXPECT_EQ(target->model, test.target->second);
    }
}

TEST(HandoffDecision, ComingBackRenewsWhatRanOutAndSaysSo) {
    struct Case {
        const char* name;
        // Runs after the common hand-off is in place, so a row can overwrite where the task came
        // from.
        std::function<void(TaskRecord&)> edit;
        std::string note;
        std::optional<SpendBudget> spend;
    };
    const Date at = Date::fromUnixSeconds(1'800'000'000);
    SpendBudget reached = SpendBudget::make(2);
    reached.reachedAt = at;
    // The renewed budget has its limit raised by the original 2, from 2 to 4, and no reached date.
    // The note names the 2 that was added, not the new limit.
    SpendBudget renewed = SpendBudget::make(2);
    renewed.limit = 4;
    std::vector<Case> cases = {
        {"nothing ran out", [](TaskRecord&) {}, "Switched back to Codex by you.", std::nullopt},
        {"a used-up usage budget",
         [](TaskRecord& t) {
             t.budget = UsageBudget{20, 20, std::nullopt};
         },
         "Switched back to Codex by you, with another 20% budget.", std::nullopt},
        {"a reached spending budget on a paid model",
         [&](TaskRecord& t) {
             // The note names the agent in `from`, so this row expects another name than Codex.
             // The model it returns to is paid, which is why the budget is renewed here and
             // dropped in the last row.
             t.handoff->from = AgentKind::gcode;
             t.handoff->fromModel = "anthropic:claude-sonnet-4";
             t.spend = reached;
         },
         "Switched back to R-Odez by you, with another $2 budget.", renewed},
        {"a subscription is not billed by the request", [&](TaskRecord& t) { t.spend = reached; },
         "Switched back to Codex by you.", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeHandoffs view;
        // The task now runs on Claude with no model named; the comeback must remember exactly this
        // pair once the record is back on Codex.
        TaskRecord t = task(AgentKind::claude, "");
        t.handoff = Handoff{AgentKind::codex, "gpt-5", at, Handoff::Reason::limit, std::string("thread-1")};
        test.edit(t);
        std::string note = HandoffDecision(view).comeBack(t, true);
        EXPECT_EQ(note, test.note);
        EXPECT_FALSE(t.handoff);
        EXPECT_EQ(t.comeback, (Comeback{AgentKind::claude, "", true}));
        // The session is the one kept in the hand-off, so the first agent picks up its own thread.
        EXPECT_EQ(t.sessionID, "thread-1");
        EXPECT_EQ(t.spend, test.spend);
        if (t.budget) {
            // The row that starts with 20 of 20 used must have room again.
            EXPECT_FALSE(t.budget->isSpent());
        }
    }
}

} // namespace
} // namespace fb::test
