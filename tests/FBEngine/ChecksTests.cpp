// The checks part on a fake engine: what each way a check ends records, writes and moves the task to.

#include "FBEngine/Checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

namespace fb::test {
namespace {

// Holds the engine's state in public maps, so a test sets a case up by writing to them and reads
// the result back from the same place. Writes from Checks land here too: saveTask bumps saves,
// moveTask logs each target state in moves, and writeItem fills items.
class FakeChecks : public ChecksHost {
public:
    Date now() const override { return clock; }
    // Hands out a pointer into the map, null for an unknown id. It stays valid until that entry is
    // erased, and a later saveTask for the same id overwrites the record it points at.
    const TaskRecord* taskRecord(const UUID& id) const override {
        auto found = tasks.find(id);
        return found == tasks.end() ? nullptr : &found->second;
    }
    const Project* projectRecord(const UUID& id) const override {
        auto found = projects.find(id);
        return found == projects.end() ? nullptr : &found->second;
    }
    const HostSettings& hostSettings() const override { return settings; }
    // Needs both a matching generation and a task that still exists. Tests can therefore supersede
    // a run by replacing its generation or by erasing its entry.
    bool currentRun(const UUID& id, const UUID& generation) const override {
        auto found = runs.find(id);
        return found != runs.end() && found->second == generation && tasks.contains(id);
    }
    const std::filesystem::path& dataDirectory() const override { return directory; }
    void saveTask(TaskRecord task) override {
        ++saves;
        // The id is still intact when it is used as the key: std::move is only a cast, and the
        // record is moved by the assignment, after the lookup.
        tasks[task.id] = std::move(task);
    }
    TimelineItem writeItem(TimelineItem item) override {
        // A seq of 0 marks a new item, which gets the next number from 1 up. Any other seq
        // overwrites the item stored under it, so a check can turn its running item into a
        // finished one.
        if (item.seq == 0) item.seq = ++lastSeq;
        items[item.seq] = item;
        return item;
    }
    void moveTask(const UUID& id, TaskState to, std::string activity,
                  const std::function<void(TaskRecord&)>& edit) override {
        // Throws for an unknown id, so moving a deleted task fails the test instead of creating an
        // empty record.
        TaskRecord& task = tasks.at(id);
        task.state = to;
        task.activity = std::move(activity);
        // Runs after state and activity are set, so the edit can override them; an empty function
        // is skipped. None of this counts in saves.
        if (edit) edit(task);
        moves.push_back(to);
    }

    // Stands still unless a test advances it, which makes log names and durations exact.
    Date clock = Date::fromUnixSeconds(1'800'000'000);
    std::map<UUID, TaskRecord> tasks;
    std::map<UUID, Project> projects;
    std::map<UUID, UUID> runs;
    HostSettings settings;
    /// Never made: the log path is only named.
    std::filesystem::path directory = std::filesystem::temp_directory_path() / "fb-checks-data";
    std::map<std::int64_t, TimelineItem> items;
    std::int64_t lastSeq = 0;
    int saves = 0;
    std::vector<TaskState> moves;
};

class ChecksTests : public ::testing::Test {
protected:
    /// A task in its checks under a live run, in a project whose check command is `command`; its worktree is
    /// a folder that exists.
    UUID verifying(const std::string& command = "make check") {
        // An empty command makes a project that has no checks to run.
        auto project = Project::make(UUID::random(), "p", "/repo", command, "", view.clock);
        auto task = TaskRecord::make(UUID::random(), project.id, TaskKind::agent, "t", "p", AgentKind::codex,
                                     "gpt-5", AccessMode::supervised, view.clock);
        task.state = TaskState::verifying;
        // Any existing folder will do, because the tests never run the command; they pass finish a
        // made-up outcome.
        task.worktree = std::filesystem::temp_directory_path().string();
        task.branch = "fb/t";
        task.result = ResultInfo{"base", "head", 1, 2, 0};
        view.projects[project.id] = project;
        view.tasks[task.id] = task;
        // Every task made in one test shares this generation, so a loop can call verifying
        // repeatedly and each task is under a live run.
        view.runs[task.id] = generation;
        return task.id;
    }
    static ShellJob::Outcome ended(std::int32_t status, bool timedOut = false, bool cancelled = false) {
        return ShellJob::Outcome{status, timedOut, cancelled, "output tail"};
    }

    // Declared before checks, so it is constructed first and destroyed last; checks works on it by
    // reference.
    FakeChecks view;
    Checks checks{view};
    UUID generation = UUID::random();
};

TEST_F(ChecksTests, BeginningRecordsTheCheckOnTheTaskAndShowsItRunning) {
    UUID id = verifying();
    std::optional<Checks::Pending> pending = checks.begin(id, generation);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->place, (Worktree{"/repo", std::filesystem::temp_directory_path().string(), "fb/t"}));
    const TaskRecord& task = view.tasks.at(id);
    ASSERT_TRUE(task.verification);
    EXPECT_EQ(task.verification->state, VerificationState::running);
    EXPECT_EQ(task.verification->command, "make check");
    // Comes from the head of the task's result, set up in verifying.
    EXPECT_EQ(task.verification->candidate, "head");
    // The name joins the task id and the clock's Unix seconds, here 1800000000.
    EXPECT_EQ(task.verification->logPath,
              (view.directory / "logs" / (id.string() + "-1800000000.log")).string());
    EXPECT_EQ(task.state, TaskState::verifying);
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items.at(pending->item.seq).status, ItemStatus::running);
    EXPECT_EQ(view.items.at(pending->item.seq).text, "make check");
}

TEST_F(ChecksTests, EachWayTheCommandEndsIsRecordedAndTheTaskGoesToReview) {
    struct Case {
        const char* name;
        ShellJob::Outcome outcome;
        Checks::Look look;
        VerificationState state;
        ItemStatus item;
        std::string detail;
    };
    // Notes follow the output after a blank line, and only in the item's detail. The task's own
    // record keeps the bare tail, as the loop checks for every case.
    const std::string leftChanges =
        "\n\nThe checks left uncommitted changes in the worktree. They are not part of the saved result.";
    const Checks::Look clean{}, changed{true, ""}, refused{false, "No git runs here."};
    // The flags outrank the status: 9 with timedOut gives timedOut and 15 with cancelled gives
    // cancelled, while a plain 2 or 127 is just failed. What the look found only adds a note, so
    // status 0 still passes with changes left behind.
    std::vector<Case> cases = {
        {"passed", ended(0), clean, VerificationState::passed, ItemStatus::ok, "output tail"},
        {"failed", ended(2), clean, VerificationState::failed, ItemStatus::failed, "output tail"},
        {"passed but left changes", ended(0), changed, VerificationState::passed, ItemStatus::ok,
         "output tail" + leftChanges},
        {"passed where running git was refused", ended(0), refused, VerificationState::passed, ItemStatus::ok,
         "output tail\n\nNo git runs here."},
        {"timed out", ended(9, true), clean, VerificationState::timedOut, ItemStatus::failed,
         "output tail\n\nStopped after 15 minutes."},
        {"stopped by the user", ended(15, false, true), clean, VerificationState::cancelled,
         ItemStatus::failed, "output tail"},
        {"could not start", ended(127), clean, VerificationState::failed, ItemStatus::failed, "output tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh task for each case, since finish has moved the previous one on to review. The
        // view is shared, so items pile up across cases.
        UUID id = verifying();
        std::optional<Checks::Pending> pending = checks.begin(id, generation);
        ASSERT_TRUE(pending);
        // Copied now because pending is moved into finish below.
        std::int64_t seq = pending->item.seq;
        // The 90 seconds between begin and finish become the item's 90'000 ms. The clock is not
        // reset, so the second case begins at 1'800'000'090.
        view.clock = view.clock.adding(90);
        checks.finish(id, generation, std::move(*pending), c.outcome, c.look);

        const TaskRecord& task = view.tasks.at(id);
        EXPECT_EQ(task.state, TaskState::reviewReady);
        ASSERT_TRUE(task.verification);
        EXPECT_EQ(task.verification->state, c.state);
        EXPECT_EQ(task.verification->exitCode, c.outcome.status);
        EXPECT_EQ(task.verification->tail, "output tail");
        EXPECT_EQ(task.verification->finishedAt, view.clock);
        const TimelineItem& item = view.items.at(seq);
        EXPECT_EQ(item.status, c.item);
        EXPECT_EQ(item.exitCode, c.outcome.status);
        EXPECT_EQ(item.durationMs, 90'000);
        EXPECT_EQ(item.detail, c.detail);
    }
    EXPECT_EQ(view.items.size(), cases.size()) << "each check rewrites its one item";
}

TEST_F(ChecksTests, AMissingWorktreeFailsTheChecksWithoutRunningThem) {
    UUID id = verifying();
    // The data directory is never created, so a folder inside it does not exist either.
    view.tasks.at(id).worktree = (view.directory / "gone").string();
    EXPECT_FALSE(checks.begin(id, generation));
    const TaskRecord& task = view.tasks.at(id);
    EXPECT_EQ(task.state, TaskState::reviewReady);
    ASSERT_TRUE(task.verification);
    EXPECT_EQ(task.verification->state, VerificationState::failed);
    // No command ran, so there is no exit code to record, unlike a command that failed.
    EXPECT_FALSE(task.verification->exitCode);
    EXPECT_EQ(task.verification->tail, "The worktree no longer exists, so the checks could not run.");
    // With no Pending returned there will be no finish, so begin itself has to write the failed
    // item.
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items.begin()->second.status, ItemStatus::failed);
}

TEST_F(ChecksTests, ACheckCommandTakenAwayMeanwhileSendsTheTaskToReviewUnchecked) {
    UUID id = verifying("");
    EXPECT_FALSE(checks.begin(id, generation));
    const TaskRecord& task = view.tasks.at(id);
    EXPECT_EQ(task.state, TaskState::reviewReady);
    EXPECT_FALSE(task.verification);
    EXPECT_TRUE(view.items.empty());
    // The task reaches review through moveTask alone, which leaves this count at 0.
    EXPECT_EQ(view.saves, 0);
}

TEST_F(ChecksTests, ASupersededRunStartsNothingAndOnlyWritesTheEndOfWhatItRan) {
    UUID id = verifying();
    // The run entry still exists but under another generation, so begin must leave the task
    // untouched.
    view.runs[id] = UUID::random();
    EXPECT_FALSE(checks.begin(id, generation));
    EXPECT_TRUE(view.items.empty());
    EXPECT_EQ(view.saves, 0);

    // Superseded while the command ran: a halt stopped the task, which keeps its own state.
    view.runs[id] = generation;
    std::optional<Checks::Pending> pending = checks.begin(id, generation);
    ASSERT_TRUE(pending);
    // With no run entry the generation is no longer current, though the task still exists. That is
    // the difference from a deleted task: the item is still closed, but the state is left alone.
    view.runs.erase(id);
    view.tasks.at(id).state = TaskState::stopped;
    checks.finish(id, generation, std::move(*pending), ended(15, false, true), {});
    EXPECT_EQ(view.tasks.at(id).state, TaskState::stopped);
    EXPECT_TRUE(view.moves.empty());
    EXPECT_EQ(view.items.begin()->second.status, ItemStatus::failed);
}

TEST_F(ChecksTests, ATaskDeletedWhileItsChecksRanGetsNoItemWritten) {
    UUID id = verifying();
    std::optional<Checks::Pending> pending = checks.begin(id, generation);
    ASSERT_TRUE(pending);
    // Removes the running item that begin wrote, so anything found afterwards must have come from
    // finish.
    view.items.clear();
    view.tasks.erase(id);
    view.runs.erase(id);
    checks.finish(id, generation, std::move(*pending), ended(0), {});
    EXPECT_TRUE(view.items.empty());
    EXPECT_TRUE(view.moves.empty());
}

// Both the kind and the queued messages decide: only an agent task with a message waiting goes
// back to the queue, and an integration with one still goes to review.
TEST_F(ChecksTests, ReviewSendsAnAgentTaskTheUserWroteToBackToTheQueue) {
    struct Case {
        const char* name;
        TaskKind kind;
        std::vector<std::string> queued;
        TaskState to;
        std::string activity;
    };
    std::vector<Case> cases = {
        {"nothing written", TaskKind::agent, {}, TaskState::reviewReady, ""},
        {"a message waits", TaskKind::agent, {"also fix the README"}, TaskState::queued, "Waiting to start"},
        {"an integration never queues", TaskKind::integration, {"x"}, TaskState::reviewReady, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UUID id = verifying();
        view.tasks.at(id).kind = c.kind;
        view.tasks.at(id).queued = c.queued;
        checks.review(id);
        EXPECT_EQ(view.tasks.at(id).state, c.to);
        EXPECT_EQ(view.tasks.at(id).activity, c.activity);
    }
    // This id is in no map. A move would throw in the fake's moveTask, and the count of moves has
    // to stay at one per case, three in all.
    checks.review(UUID::random());
    EXPECT_EQ(view.moves.size(), cases.size()) << "a task that is gone is not moved";
}

} // namespace
} // namespace fb::test
