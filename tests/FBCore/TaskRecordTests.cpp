/*
 * Checks the tables and predicates of TaskState, then the TaskRecord rules that build on them:
 * encoding, state changes, labels, the order of waiting tasks and the answers to approvals. task()
 * makes a baseline record with fixed ids and a fixed time, so two calls give equal records, and a
 * test changes only the fields it is about. Other times are offsets in seconds from stamp, and
 * where the present matters it is passed in as an argument.
 */
#include "FBCore/TaskRecord.hpp"
#include "FBCore/TaskStates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fb {
namespace {

// The half second lets the round trips show that both date channels keep fractions.
const Date stamp{700000000.5};
// Approvals made here carry this epoch, and an answer counts only if it brings the same one.
const UUID approvalEpoch = *UUID::parse("E0E0E0E0-0000-4000-8000-000000000001");

// The ids are fixed because tests compare whole records and shortID is checked against the first
// one. The state is set directly and not through enter, so revision, endedAt and unread keep the
// values of a fresh record.
TaskRecord task(TaskState state = TaskState::queued, AgentKind agent = AgentKind::codex,
                std::string model = "") {
    auto t = TaskRecord::make(*UUID::parse("3F2A9C1B-7D6E-4F50-9A8B-0C1D2E3F4A5B"),
                              *UUID::parse("00000000-1111-4222-8333-444444444444"), TaskKind::agent, "Fix it",
                              "Please fix it", agent, std::move(model), AccessMode::supervised, stamp);
    t.state = state;
    return t;
}

TEST(TaskState, EveryStateHasItsLabelListStageAndSlot) {
    using G = TaskState::Group;
    // Rows stand in the order of the enumeration, as the loop below pairs them by index. A slot is
    // held from starting to verifying, also while the task waits for approval or is stopping; a
    // queued task and one that has come to rest hold none.
    struct Case {
        TaskState state;
        std::string_view raw, label;
        G group;
        int stage;
        bool slot;
    } cases[] = {
        {TaskState::queued, "queued", "Queued", G::active, 0, false},
        {TaskState::starting, "starting", "Starting", G::active, 0, true},
        {TaskState::running, "running", "Running", G::active, 1, true},
        {TaskState::waitingApproval, "waitingApproval", "Needs approval", G::needsYou, 1, true},
        {TaskState::stopping, "stopping", "Stopping", G::active, 1, true},
        {TaskState::stopped, "stopped", "Stopped", G::done, 1, false},
        {TaskState::finalizing, "finalizing", "Wrapping up", G::active, 1, true},
        {TaskState::verifying, "verifying", "Verifying", G::active, 2, true},
        {TaskState::reviewReady, "reviewReady", "Ready for review", G::needsYou, 3, false},
        {TaskState::accepted, "accepted", "Accepted", G::done, 3, false},
        {TaskState::failed, "failed", "Failed", G::done, 2, false},
        {TaskState::cancelled, "cancelled", "Cancelled", G::done, 1, false},
        {TaskState::attention, "attention", "Needs attention", G::needsYou, 1, false},
    };
    auto all = allCases<TaskState::Value>();
    // Stops the test here if a state was added without a row, before the loop could read past the
    // table.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(all[i], c.state.value) << c.raw;
        EXPECT_EQ(rawValue(c.state), c.raw);
        EXPECT_EQ(label(c.state), c.label);
        EXPECT_EQ(group(c.state), c.group) << c.raw;
        EXPECT_EQ(stage(c.state), c.stage) << c.raw;
        EXPECT_EQ(occupiesSlot(c.state), c.slot) << c.raw;
        // The raw text must also lead back to the same state, as stored records are decoded
        // through it.
        EXPECT_EQ(enumFromRaw<TaskState::Value>(c.raw), c.state.value);
    }
    // "Queued" is the label and not the raw text; the lookup respects case.
    EXPECT_EQ(enumFromRaw<TaskState::Value>("Queued"), std::nullopt);
    EXPECT_EQ(enumFromRaw<TaskState::Group>("needsYou"), TaskState::Group::needsYou);
    EXPECT_EQ(enumFromRaw<TaskKind>("Agent"), std::nullopt);
}

TEST(TaskState, EachPredicateHoldsForExactlyItsStates) {
    using S = TaskState;
    // The lists overlap but differ in single states: busy is inProgress without stopping, and
    // atWork is inProgress without waitingApproval. showsSavedResult is stampsEnd plus verifying.
    // A task that waits for approval is thus in progress and has its end stamped as well.
    struct Case {
        const char* name;
        bool (*holds)(TaskState);
        std::vector<TaskState::Value> states;
    } cases[] = {
        {"busy", busy, {S::queued, S::starting, S::running, S::waitingApproval, S::finalizing, S::verifying}},
        {"stampsEnd",
         stampsEnd,
         {S::waitingApproval, S::stopped, S::reviewReady, S::accepted, S::failed, S::cancelled,
          S::attention}},
        {"needsUser", needsUser, {S::waitingApproval, S::reviewReady, S::attention}},
        {"showsSavedResult",
         showsSavedResult,
         {S::waitingApproval, S::stopped, S::verifying, S::reviewReady, S::accepted, S::failed, S::cancelled,
          S::attention}},
        {"resumable", resumable, {S::stopped, S::failed, S::cancelled, S::attention}},
        {"finished", finished, {S::reviewReady, S::accepted}},
        {"inProgress",
         inProgress,
         {S::queued, S::starting, S::running, S::waitingApproval, S::stopping, S::finalizing, S::verifying}},
        {"atWork", atWork, {S::queued, S::starting, S::running, S::stopping, S::finalizing, S::verifying}},
    };
    for (const Case& c : cases) {
        // Goes through all states and not just the listed ones, so a predicate that holds for one
        // too many fails as well.
        for (TaskState::Value state : allCases<TaskState::Value>()) {
            bool listed = std::find(c.states.begin(), c.states.end(), state) != c.states.end();
            EXPECT_EQ(c.holds(state), listed) << c.name << " " << rawValue(state);
        }
    }
}

TEST(TaskRecord, FreshRecordWritesOnlyTheRequiredKeysAndRoundTrips) {
    TaskRecord t = task();
    EXPECT_EQ(t.createdAt, stamp);
    EXPECT_EQ(t.updatedAt, stamp);
    EXPECT_EQ(t.attempt, 1);
    EXPECT_TRUE(t.queued.empty());
    Json j = toJson(t, DateChannel::wire);
    // Optional fields without a value are left out, not written as null. A new required key
    // changes this number, and records stored without that key would then no longer decode.
    EXPECT_EQ(j.size(), 30u);
    EXPECT_EQ(j["state"], "queued");
    EXPECT_EQ(j["kind"], "agent");
    // Dates are written differently by channel, so a record has to be read with the channel that
    // wrote it.
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<TaskRecord>(toJson(t, channel), channel), t);
}

TEST(TaskRecord, RecordWithEveryOptionalRoundTrips) {
    // Sets all the optional fields, so that a field forgotten in the encoding or decoding breaks
    // the comparison at the end.
    TaskRecord t = task(TaskState::reviewReady, AgentKind::gcode, "anthropic:claude");
    t.startedAt = stamp.adding(1);
    t.endedAt = stamp.adding(2);
    t.dependsOn = {UUID::random()};
    t.approval = Approval::make(ApprovalKind::permissions, "", "/wt", "", {}, "", stamp.adding(900), 1,
                                approvalEpoch, stamp);
    t.result = ResultInfo{"a", "b", 1, 2, 3};
    t.verification = Verification::make("make check", "b", "/log", stamp);
    t.usage = Usage{10, 2, 5, 15, 200000};
    t.queued = {"next"};
    t.history = {PastAttempt{1, "fern/x", "/wt/x", "Stopped"}};
    t.handoff = Handoff{AgentKind::codex, "gpt-5", stamp, Handoff::Reason::limit, "s"};
    t.budget = UsageBudget{10, 2.5, stamp};
    t.spend = SpendBudget::make(5);
    t.output = OutputBudget::make(5);
    t.comeback = Comeback{AgentKind::claude, "", true};
    t.group = UUID::random();
    t.seat = UUID::random();
    t.effort = "high";
    Json j = toJson(t, DateChannel::store);
    // The 30 keys of a fresh record plus 14 optional ones, from startedAt to effort. The lists
    // dependsOn, queued and history add none, as they are written even when empty.
    EXPECT_EQ(j.size(), 44u);
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<TaskRecord>(toJson(t, channel), channel), t);
}

TEST(TaskRecord, DecodingRequiresEveryNonOptionalKey) {
    // A fresh record writes the required keys alone, so going through its keys tries out each
    // required one.
    Json base = toJson(task(), DateChannel::wire);
    for (const auto& [key, value] : base.items()) {
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(fromJson<TaskRecord>(missing, DateChannel::wire), DecodeError) << key;
        // Null is no substitute for a required value and is refused just like a missing key.
        Json null = base;
        null[key] = nullptr;
        EXPECT_THROW(fromJson<TaskRecord>(null, DateChannel::wire), DecodeError) << key;
    }
    // For optional keys null means the same as absent: the result equals a fresh record.
    base["effort"] = nullptr;
    base["group"] = nullptr;
    EXPECT_EQ(fromJson<TaskRecord>(base, DateChannel::wire), task());
    // Raw texts that differ only in case or spelling are refused and never mapped to a default.
    for (auto [key, bad] : {std::pair{"state", "Queued"},
                            {"kind", "Integration"},
                            {"agent", "Codex"},
                            {"access", "read_only"}}) {
        Json j = base;
        j[key] = bad;
        EXPECT_THROW(fromJson<TaskRecord>(j, DateChannel::wire), DecodeError) << key;
    }
}

TEST(TaskRecord, EnteringAStateChangesRevisionEndAndUnreadOnlyWithTheState) {
    struct Case {
        TaskState from, to;
        bool ends, unread;
    };
    // Entering the state the task is already in does nothing, so revision stays at 4. A real
    // change raises it by one to 5. The end is stamped for stopped, waitingApproval and
    // reviewReady, but unread is set only for the last two, which need the user.
    for (const Case& c : {Case{TaskState::running, TaskState::running, false, false},
                          Case{TaskState::running, TaskState::stopped, true, false},
                          Case{TaskState::running, TaskState::waitingApproval, true, true},
                          Case{TaskState::verifying, TaskState::reviewReady, true, true},
                          Case{TaskState::queued, TaskState::starting, false, false}}) {
        TaskRecord before = task(c.from);
        before.revision = 4;
        TaskRecord entered = before;
        entered.enter(c.to, stamp.adding(60));
        std::string name = std::string(rawValue(c.from)) + " to " + std::string(rawValue(c.to));
        EXPECT_EQ(entered.state, c.to) << name;
        EXPECT_EQ(entered.revision, c.from == c.to ? 4 : 5) << name;
        // The stamp is the time handed to enter, 60 seconds after the record was made; without one
        // the end stays empty.
        EXPECT_EQ(entered.endedAt, c.ends ? std::optional<Date>(stamp.adding(60)) : std::nullopt) << name;
        EXPECT_EQ(entered.unread, c.unread) << name;
        // Puts back the four fields that enter may change, so that the comparison covers the rest
        // of the record. If enter is to change another field, it has to be added here.
        entered.state = before.state;
        entered.revision = before.revision;
        entered.endedAt = before.endedAt;
        entered.unread = before.unread;
        EXPECT_EQ(entered, before) << name << ": nothing else changes";
    }
}

TEST(TaskRecord, StatusLabelRefinesReviewAndAcceptance) {
    // Makes a verification and then forces its state, which lets the table try states without
    // running any checks.
    auto checks = [](VerificationState state) {
        auto v = Verification::make("make check", "b", "/log", stamp);
        v.state = state;
        return v;
    };
    // "No changes" depends on the first two texts being equal and not on the counts: unchanged has
    // "a" twice with counts of 1, changed has "a" and "b" with counts of 0.
    const ResultInfo unchanged{"a", "a", 1, 1, 1}, changed{"a", "b", 0, 0, 0};
    // In review, failed or timed-out checks come first, even if nothing changed. Passed checks
    // come next and give the plain label. Without either, equal texts in the result give "no
    // changes", and anything else, a missing result included, is unverified. acceptedUnverified
    // matters only once the task is accepted, as the last two rows show.
    struct Case {
        TaskState state;
        std::optional<Verification> verification;
        std::optional<ResultInfo> result;
        bool acceptedUnverified;
        std::string_view label;
    } cases[] = {
        {TaskState::reviewReady, checks(VerificationState::timedOut), unchanged, false,
         "Review · checks failed"},
        {TaskState::reviewReady, checks(VerificationState::failed), changed, false, "Review · checks failed"},
        {TaskState::reviewReady, checks(VerificationState::passed), unchanged, false, "Ready for review"},
        {TaskState::reviewReady, checks(VerificationState::cancelled), unchanged, false,
         "Finished · no changes"},
        {TaskState::reviewReady, checks(VerificationState::running), changed, false, "Review · unverified"},
        {TaskState::reviewReady, std::nullopt, unchanged, false, "Finished · no changes"},
        {TaskState::reviewReady, std::nullopt, std::nullopt, false, "Review · unverified"},
        {TaskState::accepted, std::nullopt, std::nullopt, true, "Accepted (unverified)"},
        {TaskState::accepted, checks(VerificationState::passed), changed, false, "Accepted"},
        {TaskState::failed, checks(VerificationState::failed), unchanged, true, "Failed"},
        {TaskState::waitingApproval, std::nullopt, std::nullopt, true, "Needs approval"},
    };
    for (const auto& c : cases) {
        TaskRecord t = task(c.state);
        t.verification = c.verification;
        t.result = c.result;
        t.acceptedUnverified = c.acceptedUnverified;
        EXPECT_EQ(t.statusLabel(), c.label);
    }
}

TEST(TaskRecord, PaidModelFollowsAgentAndModel) {
    // The agent decides first: the codex, claude and dsh rows are not paid, even with
    // "anthropic:opus". For opencode a model is free only if it ends in ":free" or "-free" in
    // lower case, so "y-FREE" and the empty model are paid. For gcode and mock a provider before
    // the colon makes it paid, except ollama; a name without a colon is not.
    struct Case {
        AgentKind agent;
        std::string model;
        bool paid;
    } cases[] = {
        {AgentKind::codex, "gpt-5", false},
        {AgentKind::claude, "anthropic:opus", false},
        {AgentKind::dsh, "deepseek-account/deepseek-flash", false},
        {AgentKind::dsh, "", false},
        {AgentKind::opencode, "openrouter/x:free", false},
        {AgentKind::opencode, "y-free", false},
        {AgentKind::opencode, "y-FREE", true},
        {AgentKind::opencode, "", true},
        {AgentKind::gcode, "llama3", false},
        {AgentKind::gcode, "ollama:llama3", false},
        {AgentKind::gcode, "local", false},
        {AgentKind::gcode, "anthropic:claude", true},
        {AgentKind::mock, "openai:gpt", true},
        {AgentKind::mock, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(task(TaskState::queued, c.agent, c.model).paidModel(), c.paid)
            << rawValue(c.agent) << " " << c.model;
}

TEST(TaskRecord, HandoffSourceNamesTheFormerAgentOrModel) {
    TaskRecord t = task(TaskState::running, AgentKind::codex, "gpt-5");
    EXPECT_EQ(t.handoffSource(), std::nullopt);
    // The former agent differs from the present one, so its name is enough to tell them apart.
    t.handoff = Handoff{AgentKind::claude, "opus", stamp, Handoff::Reason::limit, std::nullopt};
    EXPECT_EQ(t.handoffSource(), "Claude Code");
    // With the same agent on both sides its name would say nothing, so the model is named instead,
    // without the provider before the colon.
    t.agent = AgentKind::gcode;
    t.handoff =
        Handoff{AgentKind::gcode, "anthropic:claude-sonnet", stamp, Handoff::Reason::budget, std::nullopt};
    EXPECT_EQ(t.handoffSource(), "claude-sonnet");
}

TEST(TaskRecord, ShortIDIsTheFirstEightDigitsInLowerCase) {
    EXPECT_EQ(task().shortID(), "3f2a9c1b");
}

TEST(TaskRecord, WaitingSinceAndNeedsYouOrder) {
    // The last argument is the time of the request, 60 seconds before stamp, and this is what
    // waitingSince reports.
    auto approval = Approval::make(ApprovalKind::command, "ls", "/", "", {}, "", stamp.adding(900), 1,
                                   approvalEpoch, stamp.adding(-60));

    TaskRecord asking = task(TaskState::waitingApproval);
    asking.approval = approval;
    EXPECT_EQ(asking.waitingSince(), stamp.adding(-60));

    // Without an approval the end of the task counts, and without that the time of the fresh
    // record. This gives stamp first and stamp - 5 once endedAt is set.
    TaskRecord askingWithoutRecord = task(TaskState::waitingApproval);
    EXPECT_EQ(askingWithoutRecord.waitingSince(), stamp);
    askingWithoutRecord.endedAt = stamp.adding(-5);
    EXPECT_EQ(askingWithoutRecord.waitingSince(), stamp.adding(-5));

    TaskRecord reviewHourAgo = task(TaskState::reviewReady);
    reviewHourAgo.endedAt = stamp.adding(-3600);
    // Copied after endedAt was set, so both have waited an hour and only the creation time, two
    // hours before stamp, can decide.
    TaskRecord reviewOlderTask = reviewHourAgo;
    reviewOlderTask.createdAt = stamp.adding(-7200);
    TaskRecord attentionNow = task(TaskState::attention);

    // A pending approval goes first even though it has waited 60 seconds and the review 3600.
    // Among the others the longer wait leads, and equal waits go by the older creation time. The
    // rows hold references, so the records above must outlive the table.
    struct Case {
        const char* name;
        const TaskRecord& a;
        const TaskRecord& b;
        bool aFirst, bFirst;
    } cases[] = {
        {"approval before longer wait", asking, reviewHourAgo, true, false},
        {"equal waits by creation", reviewOlderTask, reviewHourAgo, true, false},
        {"longer wait first", reviewHourAgo, attentionNow, true, false},
        {"itself", asking, asking, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskRecord::needsYouOrder(c.a, c.b), c.aFirst) << c.name;
        // Asking in both directions shows that the order is strict: never true both ways, and
        // false for a record against itself. Sorting with it relies on that.
        EXPECT_EQ(TaskRecord::needsYouOrder(c.b, c.a), c.bFirst) << c.name;
    }
}

TEST(TaskRecord, AnswerCountsOnlyForTheOpenApprovalOfAWaitingTask) {
    TaskRecord t = task(TaskState::waitingApproval);
    // Matches the attempt number given to the approval below; the row "task retried" moves the
    // task on to 3 and so makes the approval stale.
    t.attempt = 2;
    t.approval = Approval::make(ApprovalKind::command, "rm x", "/", "", {}, "", stamp.adding(60), 2,
                                approvalEpoch, stamp);
    const UUID id = t.approval->id;
    const UUID otherEpoch = *UUID::parse("E0E0E0E0-0000-4000-8000-000000000002");
    // The first row meets all the conditions, and each further row breaks a single one, so a
    // failure points to the check that is missing. In "expired" the expiry equals the time of the
    // answer, which is already too late.
    struct Case {
        const char* name;
        std::function<void(TaskRecord&)> change;
        UUID answered, epoch;
        bool counts;
    } cases[] = {
        {"open", [](TaskRecord&) {}, id, approvalEpoch, true},
        {"other approval", [](TaskRecord&) {}, UUID::random(), approvalEpoch, false},
        {"engine restarted", [](TaskRecord&) {}, id, otherEpoch, false},
        {"task running again", [](TaskRecord& r) { r.state = TaskState::running; }, id, approvalEpoch, false},
        {"task retried", [](TaskRecord& r) { r.attempt = 3; }, id, approvalEpoch, false},
        {"already denied", [](TaskRecord& r) { r.approval->state = ApprovalState::denied; }, id,
         approvalEpoch, false},
        {"expired", [](TaskRecord& r) { r.approval->expiresAt = stamp; }, id, approvalEpoch, false},
        {"no approval", [](TaskRecord& r) { r.approval.reset(); }, id, approvalEpoch, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that one change does not carry over into the next.
        TaskRecord r = t;
        c.change(r);
        EXPECT_EQ(r.acceptsAnswer(c.answered, c.epoch, stamp), c.counts) << c.name;
    }
}

} // namespace
} // namespace fb
