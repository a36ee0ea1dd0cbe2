// Whole runs: the demo agent working real worktrees of a real repository, from a queued task to a reviewed
// result, and the ways a run can go otherwise.

#include "EngineFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBGit/GitRepository.hpp"

#include <algorithm>
#include <fstream>

namespace fb::test {

// Each test queues tasks for the demo agent in one repository and steps through their states with
// waitFor. The helpers read the timeline and the run afresh on each call, so a value fetched
// before a decision has to be fetched again after it.
class EngineEndToEnd : public EngineFixture {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp, so the flag is in place when the
    // base fixture sets itself up.
    EngineEndToEnd() { runsTasks = true; }

    // The base goes first, since the repository and the project are made with its helpers. The
    // project gets no check command here; a test that wants checks sets one itself.
    void SetUp() override {
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
    }

    // The prompt doubles as the demo agent's script: lines such as "@write a.txt=A" or "@fail"
    // direct it, while a plain sentence gives the default run, which asks for one command and
    // writes one note.
    UUID create(const std::string& prompt, const std::string& title = "", std::vector<UUID> dependsOn = {}) {
        NewTask request = newTask(project, prompt);
        request.title = title;
        request.dependsOn = std::move(dependsOn);
        return made(CommandOp{CommandOp::createTask{request}});
    }
    // This overload hides the base's waitFor by name, so the call inside must be qualified, as
    // must a call from a test here that needs another predicate.
    TaskRecord waitFor(const UUID& id, TaskState state) {
        return EngineFixture::waitFor(id, [state](const TaskRecord& task) { return task.state == state; });
    }
    // The task must already show a card, as its id is read without a check. A failed assertion
    // leaves only this helper, so the calling test would still go on to its next wait.
    void decide(const UUID& id, bool allow) {
        UUID card = taskOf(id).approval->id;
        Receipt receipt = command(CommandOp{CommandOp::decide{id, card, allow}});
        ASSERT_TRUE(receipt.ok) << receipt.message;
    }
    /// What git prints in the repository.
    std::string gitOutput(std::vector<std::string> arguments) {
        // The output comes back as git prints it, so expected texts end in a line break.
        return Subprocess::run("/usr/bin/git", arguments, repo.string(), std::nullopt, std::nullopt, 30)
            .text();
    }
    // Compares the whole text, so counts, dashes and quotation marks must match exactly. The first
    // match is returned as a copy, because the list ends with this call.
    std::optional<TimelineItem> itemWith(const UUID& id, const std::string& text) {
        auto items = itemsOf(id);
        auto found =
            std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.text == text; });
        if (found == items.end()) return std::nullopt;
        return *found;
    }
    /// Whether the task's run still holds an agent session.
    bool hasSession(const UUID& id) {
        // A task without a run and a run without a session both give false.
        return on([&] {
            std::optional<fb::Run> run = inside().run(id);
            return run && run->session;
        });
    }
    // Searches from the end, so a second card or check of the same task would be found before the
    // first.
    std::optional<TimelineItem> lastOfKind(const UUID& id, ItemKind kind) {
        auto items = itemsOf(id);
        auto found =
            std::find_if(items.rbegin(), items.rend(), [&](const auto& item) { return item.kind == kind; });
        if (found == items.rend()) return std::nullopt;
        return *found;
    }

    // A card's item starts with this reason, and once the card is closed its outcome follows on a
    // new line.
    static constexpr const char* demoReason = "The demo agent wants to run this in its worktree.";
    std::filesystem::path repo;
    UUID project;
};

// Two gates hold the run still for inspection: the approval card, and the file "go" that the check
// command loops on. Without the second, verifying could pass before the test saw it.
TEST_F(EngineEndToEnd, FromAQueuedTaskToAnAcceptedResult) {
    // The check waits for the test's word, so that the task is seen while its checks run.
    std::string check = "while [ ! -e '" + (root.path / "go").string() +
                        "' ]; do sleep 0.01; done; test -f FERN_BRIGHT_DEMO.md && echo checked";
    changeProject(project, [&](Project& changed) { changed.testCommand = check; });
    UUID id = create("Add a demo note to the worktree", "Demo note");

    TaskRecord waiting = waitFor(id, TaskState::waitingApproval);
    // Each change of state adds one to the revision: queued is 0, starting 1, running 2 and
    // waitingApproval 3.
    EXPECT_EQ(waiting.revision, 3) << "queued, starting, running, waitingApproval";
    EXPECT_EQ(waiting.activity, "Waiting for your decision");
    ASSERT_TRUE(waiting.approval);
    EXPECT_EQ(waiting.approval->state, ApprovalState::pending);
    EXPECT_EQ(waiting.approval->command, "git status --short");
    // The branch joins the title in lower case with hyphens and the first six characters of the
    // short id, which keeps tasks of the same title apart.
    std::string branch = "fern/demo-note-" + waiting.shortID().substr(0, 6);
    EXPECT_EQ(waiting.branch, branch);
    std::string base = Git::resolve("main", repo.string());
    auto ready = itemWith(id, "Worktree ready on " + branch + ", starting from " + base.substr(0, 8) + ".");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->detail, waiting.worktree);
    auto card = lastOfKind(id, ItemKind::approval);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, ItemStatus::running);
    EXPECT_EQ(card->text, "git status --short");
    EXPECT_EQ(card->detail, demoReason);

    decide(id, true);
    TaskRecord verifying = waitFor(id, TaskState::verifying);
    // Counting goes on from 3: running 4, finalizing 5, verifying 6, and later reviewReady 7.
    EXPECT_EQ(verifying.revision, 6) << "running, finalizing, verifying";
    EXPECT_EQ(verifying.activity, "Running checks");
    card = lastOfKind(id, ItemKind::approval);
    EXPECT_EQ(card->status, ItemStatus::ok);
    EXPECT_EQ(card->detail, std::string(demoReason) + "\nApproved once by you.");
    // The note has three lines, a heading, a blank one and the request, hence +3. The sign before
    // 0 is U+2212, not a hyphen.
    auto saved = itemWith(id, "Saved the result on " + branch + ": 1 file, +3 \u22120.");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, ItemStatus::ok);

    std::ofstream(root.path / "go") << "";
    TaskRecord review = waitFor(id, TaskState::reviewReady);
    EXPECT_EQ(review.revision, 7);
    EXPECT_TRUE(review.unread);
    ASSERT_TRUE(review.result);
    EXPECT_EQ(review.result->base, base);
    EXPECT_EQ(review.result->head, Git::resolve(branch, repo.string()));
    EXPECT_EQ(review.result->files, 1);
    EXPECT_EQ(review.result->additions, 3);
    EXPECT_EQ(review.result->deletions, 0);
    ASSERT_TRUE(review.verification);
    EXPECT_EQ(review.verification->state, VerificationState::passed);
    auto checked = lastOfKind(id, ItemKind::verification);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->text, check);
    EXPECT_EQ(checked->status, ItemStatus::ok);
    EXPECT_EQ(checked->exitCode, 0);

    std::string message = gitOutput({"log", "-1", "--format=%B", branch});
    // Drops the line breaks git adds at the end. Were there nothing else, npos + 1 would wrap to 0
    // and the whole string would be erased.
    message.erase(message.find_last_not_of('\n') + 1);
    EXPECT_EQ(message, "Fern Bright: Demo note\n\nTask " + id.string() + "\nAttempt 1");
    EXPECT_EQ(gitOutput({"show", branch + ":FERN_BRIGHT_DEMO.md"}),
              "# Fern Bright demo\n\nRequest: Add a demo note to the worktree\n");

    made(CommandOp{CommandOp::accept{id}});
    TaskRecord accepted = taskOf(id);
    EXPECT_EQ(accepted.state, TaskState::accepted);
    EXPECT_FALSE(accepted.acceptedUnverified);
    EXPECT_EQ(itemsOf(id).back().text, "Accepted by you. Checks passed.");
}

// A denial is an answer, not a failure: the agent skips the command, still writes its note and
// reaches review with one changed file.
TEST_F(EngineEndToEnd, ADeniedCommandIsSkippedAndTheRunGoesOn) {
    UUID id = create("Add a demo note", "Denied");
    waitFor(id, TaskState::waitingApproval);
    decide(id, false);
    TaskRecord review = waitFor(id, TaskState::reviewReady);
    EXPECT_EQ(review.approval->state, ApprovalState::denied);
    auto card = lastOfKind(id, ItemKind::approval);
    EXPECT_EQ(card->status, ItemStatus::declined);
    EXPECT_EQ(card->detail, std::string(demoReason) + "\nDenied by you.");
    EXPECT_TRUE(itemWith(id, "Understood \u2014 I skipped that command."));
    EXPECT_EQ(review.result->files, 1);
    EXPECT_FALSE(review.verification) << "the project has no check command";
}

// A stop closes the card without a decision. The item reads declined, as it does after a denial or
// an expiry, so only the approval's own state, here invalidated, tells the three apart.
TEST_F(EngineEndToEnd, StoppingWithAPendingCard) {
    UUID id = create("Add a demo note", "Stopped");
    waitFor(id, TaskState::waitingApproval);
    made(CommandOp{CommandOp::stop{id}});
    TaskRecord stopped = waitFor(id, TaskState::stopped);
    EXPECT_EQ(stopped.note, "Stopped by you.");
    EXPECT_EQ(stopped.approval->state, ApprovalState::invalidated);
    EXPECT_FALSE(stopped.result);
    auto card = lastOfKind(id, ItemKind::approval);
    EXPECT_EQ(card->status, ItemStatus::declined);
    EXPECT_EQ(card->detail, std::string(demoReason) + "\nCancelled because you stopped the task.");
    EXPECT_EQ(itemsOf(id).back().text, "Stopped by you.");
    EXPECT_FALSE(hasSession(id));
}

TEST_F(EngineEndToEnd, AnAgentThatFailsOrCrashesFailsTheTask) {
    struct Case {
        std::string script;
        std::string note;
    };
    // A reason given to "@fail" becomes the note as it stands, even after other output. A crash
    // has its reason put behind the engine's own sentence about the process.
    const std::vector<Case> cases = {
        {"@fail", "The demo agent failed on request"},
        {"@say Trying\n@fail It is broken", "It is broken"},
        {"@crash", "The agent process exited unexpectedly. The demo agent crashed on request"},
    };
    for (const Case& c : cases) {
        UUID id = create(c.script, "Failing");
        TaskRecord failed = waitFor(id, TaskState::failed);
        EXPECT_EQ(failed.note, c.note);
        EXPECT_EQ(itemsOf(id).back().status, ItemStatus::failed);
        EXPECT_FALSE(hasSession(id));
    }
}

// The first turn leaves notes.txt behind and fails; the second does the default run in the same
// worktree, on the same branch and agent session.
TEST_F(EngineEndToEnd, AResumedTaskContinuesInItsWorktree) {
    UUID id = create("@write notes.txt=first\n@fail Out of ideas", "Resumed");
    TaskRecord failed = waitFor(id, TaskState::failed);
    EXPECT_EQ(failed.note, "Out of ideas");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(failed.worktree) / "notes.txt"));

    made(CommandOp{CommandOp::resume{id}});
    waitFor(id, TaskState::waitingApproval);
    decide(id, true);
    TaskRecord review = waitFor(id, TaskState::reviewReady);
    EXPECT_EQ(review.worktree, failed.worktree);
    EXPECT_EQ(review.branch, failed.branch);
    EXPECT_EQ(review.sessionID, failed.sessionID) << "the agent's own session goes on";
    EXPECT_EQ(review.turns, 2);
    // Both turns count towards one result: one line in notes.txt and three in the demo note make 2
    // files and 4 additions.
    EXPECT_EQ(review.result->files, 2);
    EXPECT_EQ(review.result->additions, 4);
    auto items = itemsOf(id);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const auto& item) { return item.text.starts_with("Worktree ready on "); }),
              1);
    EXPECT_TRUE(itemWith(id, "Resumed by you."));
}

// "@ask" holds Alpha at its card, so that Beta can be seen waiting. Beta starts once Alpha is
// ready for review; it need not be accepted first.
TEST_F(EngineEndToEnd, DependentTasksWaitAndStartFromTheResult) {
    UUID alpha = create("@ask true\n@write a.txt=from Alpha", "Alpha");
    UUID beta = create("@write b.txt=from Beta", "Beta", {alpha});
    TaskRecord waiting = taskOf(beta);
    EXPECT_EQ(waiting.state, TaskState::queued);
    EXPECT_EQ(waiting.activity, "Waiting for \u201CAlpha\u201D");

    waitFor(alpha, TaskState::waitingApproval);
    decide(alpha, true);
    TaskRecord first = waitFor(alpha, TaskState::reviewReady);
    TaskRecord second = waitFor(beta, TaskState::reviewReady);
    // Beta branches from Alpha's head, so a.txt is in its worktree but belongs to its base and is
    // not counted in its result.
    EXPECT_EQ(second.baseSHA, first.result->head);
    EXPECT_EQ(second.result->files, 1) << "only its own change";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(second.worktree) / "a.txt"));

    UUID delta = create("@fail", "Delta");
    waitFor(delta, TaskState::failed);
    UUID echo = create("@say never", "Echo", {delta});
    // A failed dependency does not fail the task behind it: Echo stays queued, and its activity
    // names the cause.
    EXPECT_EQ(taskOf(echo).state, TaskState::queued);
    EXPECT_EQ(taskOf(echo).activity, "Blocked: \u201CDelta\u201D did not finish");
}

TEST_F(EngineEndToEnd, AnIntegrationCombinesResultsOrStopsAtTheirConflict) {
    UUID alpha = create("@write a.txt=A", "Alpha");
    UUID bravo = create("@write b.txt=B", "Bravo");
    waitFor(alpha, TaskState::reviewReady);
    waitFor(bravo, TaskState::reviewReady);
    UUID combined = made(CommandOp{CommandOp::integrate{project, {alpha, bravo}, ""}});
    TaskRecord review = waitFor(combined, TaskState::reviewReady);
    EXPECT_EQ(review.result->files, 2);
    EXPECT_EQ(review.result->additions, 2);
    EXPECT_TRUE(itemWith(combined, "Saved the result on " + review.branch + ": 2 files, +2 \u22120."));
    // Following first parents shows only the branch's own merges, newest first, so Bravo above
    // Alpha means they were merged in the order given.
    EXPECT_EQ(gitOutput({"log", "--first-parent", "--format=%s", "-2", review.branch}),
              "Combine: Bravo\nCombine: Alpha\n");

    // Both tasks add the same path with different content, which git cannot merge by itself.
    UUID charlie = create("@write same.txt=one", "Charlie");
    UUID delta = create("@write same.txt=two", "Delta");
    waitFor(charlie, TaskState::reviewReady);
    waitFor(delta, TaskState::reviewReady);
    UUID clash = made(CommandOp{CommandOp::integrate{project, {charlie, delta}, "Clash"}});
    TaskRecord attention = waitFor(clash, TaskState::attention);
    std::string text = "These results conflict in: same.txt. Resolve them in the worktree, then resume.";
    EXPECT_EQ(attention.note, text);
    EXPECT_EQ(itemsOf(clash).back().status, ItemStatus::failed);

    // The user resolves the conflict; the resume commits the resolution and finishes the merges.
    std::ofstream(std::filesystem::path(attention.worktree) / "same.txt") << "one and two\n";
    // Staging the file is what tells git that the conflict is settled; writing it alone would
    // leave the path unmerged.
    git(attention.worktree, {"add", "same.txt"});
    made(CommandOp{CommandOp::resume{clash}});
    TaskRecord resolved = waitFor(clash, TaskState::reviewReady);
    EXPECT_EQ(gitOutput({"log", "-1", "--format=%s", resolved.branch}), "Fern Bright: resolve conflicts\n");
    EXPECT_EQ(gitOutput({"show", resolved.branch + ":same.txt"}), "one and two\n");
}

// With rerere on, git could replay the recorded resolution and stage it, and the clash would never
// reach the user. With signatures required, it would refuse to merge the unsigned results. The
// combine must give the same outcome as without these settings.
TEST_F(EngineEndToEnd, ACombineHoldsUnderTheUsersMergeSettings) {
    // A resolution the user recorded for these very two results, and signatures asked of every merge.
    git(repo, {"config", "rerere.enabled", "true"});
    git(repo, {"config", "rerere.autoUpdate", "true"});
    UUID alpha = create("@write a.txt=A", "Alpha");
    UUID bravo = create("@write b.txt=B", "Bravo");
    UUID charlie = create("@write same.txt=one", "Charlie");
    UUID delta = create("@write same.txt=two", "Delta");
    TaskRecord one = waitFor(charlie, TaskState::reviewReady);
    TaskRecord two = waitFor(delta, TaskState::reviewReady);
    // The same two results are merged by hand on a branch of the user's own, to make git record a
    // resolution.
    git(repo, {"checkout", "-q", "-b", "mine", one.result->head});
    ProcessOutput merge = Subprocess::run(
        "/usr/bin/git",
        {"-c", "user.name=Ada", "-c", "user.email=ada@example.com", "merge", "-q", two.result->head},
        repo.string(), std::nullopt, std::nullopt, 30);
    // MERGE_HEAD remains only while a merge is unfinished, so it shows that the conflict came up.
    ASSERT_TRUE(std::filesystem::exists(repo / ".git" / "MERGE_HEAD")) << merge.errorText() << merge.text();
    std::ofstream(repo / "same.txt") << "one and two\n";
    // Committing the resolved file is the step at which rerere stores the resolution.
    git(repo, {"commit", "-q", "-am", "resolved"});
    git(repo, {"checkout", "-q", "main"});
    ASSERT_FALSE(std::filesystem::is_empty(repo / ".git" / "rr-cache")) << "the resolution is recorded";
    // Set only after the merge by hand, which would otherwise have been refused for want of
    // signatures.
    git(repo, {"config", "merge.verifySignatures", "true"});

    waitFor(alpha, TaskState::reviewReady);
    waitFor(bravo, TaskState::reviewReady);
    UUID combined = made(CommandOp{CommandOp::integrate{project, {alpha, bravo}, ""}});
    TaskRecord review = waitFor(combined, TaskState::reviewReady);
    ASSERT_TRUE(review.result);
    EXPECT_EQ(review.result->files, 2);

    // Unset again, so that the clash below is about the recorded resolution alone.
    git(repo, {"config", "--unset", "merge.verifySignatures"});
    UUID clash = made(CommandOp{CommandOp::integrate{project, {charlie, delta}, "Clash"}});
    TaskRecord attention = waitFor(clash, TaskState::attention);
    EXPECT_EQ(attention.note,
              "These results conflict in: same.txt. Resolve them in the worktree, then resume.");
}

// With one slot, Second can start only after First has left it. First waits at its card and still
// counts as active, so Second stays queued until the decision lets First finish.
TEST_F(EngineEndToEnd, ATaskWaitingForTheUserKeepsItsSlot) {
    changeSettings([](HostSettings& settings) { settings.maxActive = 1; });
    UUID first = create("Add a demo note", "First");
    TaskRecord waiting = waitFor(first, TaskState::waitingApproval);
    EXPECT_TRUE(waiting.unread);
    EXPECT_EQ(waiting.endedAt, clock);
    UUID second = create("@say Next", "Second");
    EXPECT_EQ(taskOf(second).state, TaskState::queued);
    EXPECT_EQ(taskOf(second).activity, "Waiting to start");

    decide(first, true);
    waitFor(first, TaskState::reviewReady);
    waitFor(second, TaskState::reviewReady);
}

TEST_F(EngineEndToEnd, AnEngineReleasedWithoutShutdownLeavesNoPumpBehind) {
    UUID id = create("@sleep 300", "Sleeping");
    waitFor(id, TaskState::running);
    // A weak pointer watches the session without keeping it alive, so after the reset only an
    // owner left behind could stop it from expiring.
    std::weak_ptr<AgentSession> session =
        on([&] { return std::weak_ptr<AgentSession>(inside().run(id).value().session.value().agent); });
    engine.reset();
    EXPECT_TRUE(session.expired()) << "the pump still holds the session";
}

TEST_F(EngineEndToEnd, AnUnansweredCardExpiresOnTheClock) {
    UUID id = create("Add a demo note", "Expiring");
    TaskRecord waiting = waitFor(id, TaskState::waitingApproval);
    // The card lasts 15 minutes, 900 seconds. At 899 it is still pending; at expiresAt itself it
    // has expired, so the limit is inclusive.
    on([&] { clock = clock.adding(15 * 60 - 1); });
    run(inside().tick(clock));
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::pending);

    on([&] { clock = waiting.approval->expiresAt; });
    run(inside().tick(clock));
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::expired);
    // An expired card is answered like a denied one, so the agent goes on and the run still
    // reaches review.
    TaskRecord review = waitFor(id, TaskState::reviewReady);
    auto card = lastOfKind(id, ItemKind::approval);
    EXPECT_EQ(card->status, ItemStatus::declined);
    EXPECT_EQ(card->detail,
              std::string(demoReason) + "\nExpired after 15 minutes, so it was treated as not approved.");
    EXPECT_TRUE(itemWith(id, "Understood \u2014 I skipped that command."));
}

} // namespace fb::test
