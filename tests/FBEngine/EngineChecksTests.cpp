// Saving a task's result as a commit, the project's checks on it, and the hand-over to review.

#include "BudgetFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"
#include "tests/DrawnLines.hpp"
#include "tests/Eventually.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <array>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// Gives the file's bytes unchanged. A file that cannot be opened gives an empty string, just as an
// empty file does.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two ways lead into the code under test. prepare and turnDone start from an open session with
// unsaved files and go through the save and then the checks. reviewed and recheck start from a
// commit already made and run the checks alone. Both store their record through a restart of the
// engine, so a test reads the task back with taskOf instead of keeping its own copy.
class EngineResult : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        project = addProject(makeRepo("repo"));
        // The fixture's queue is paused: nothing else starts while a test drives one task by hand.
        repo = projectOf(project).path;
        // New worktrees are cut from this commit and results are counted against it, so a test
        // that commits to the repository itself has to read it again before it makes a task.
        base = Git::head(GitPlace(repo));
    }

    /// Sets the project's check command; empty for none.
    void checkWith(const std::string& command) {
        changeProject(project, [&](Project& changed) { changed.testCommand = command; });
    }

    /// A queued task of the project with its own worktree and branch, made from the repository's head.
    TaskRecord withWorktree(const std::string& title) {
        auto task = TaskRecord::make(UUID::random(), project, TaskKind::agent, title, "do it",
                                     AgentKind::mock, "", AccessMode::supervised, clock);
        task.branch = "fern/" + task.shortID().substr(0, 6);
        task.worktree = (root.path / "trees" / task.shortID()).string();
        task.baseSHA = base;
        Git::addWorktree(repo, task.worktree, task.branch, base);
        // The worktree and the branch exist on disk now, but the record is only in memory: the
        // caller can still change it before restartWith stores it.
        return task;
    }

    /// Writes the record into the store as an earlier run of the engine left it, and starts the engine again.
    void restartWith(const TaskRecord& task) {
        storeRecords([&](Store& store) { store.save(task); });
    }

    /// A task whose agent works in its own worktree, its session open under `generation`; `shape` adjusts
    /// the record before it is stored.
    UUID prepare(const std::string& title, const std::function<void(TaskRecord&)>& shape = {}) {
        TaskRecord task = withWorktree(title);
        if (shape) shape(task);
        restartWith(task);
        // The session is opened after the record is stored, because storing starts the engine
        // again and the session has to belong to the engine that then runs. The generation
        // returned is what turnDone passes on, so it stands for the latest prepare only.
        generation = on([&] { return inside().opened(task.id, std::make_shared<FakeSession>()); });
        return task.id;
    }

    /// The agent's turn of the run `generation` ends as it does when the work is done.
    asio::awaitable<void> turnDone(const UUID& id) {
        // This only makes the coroutine. run() drives it to its end, checks included, while
        // co_spawn lets a test act while the checks still go on.
        return inside().deliver(id, generation,
                                AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}});
    }

    /// A task that waits in `state` with a saved result of one new file, and no run.
    UUID reviewed(TaskState state, const std::function<void(TaskRecord&)>& shape = {}) {
        TaskRecord task = withWorktree("Reviewed");
        write(task.worktree, "done.txt", "done\n");
        git(task.worktree, {"add", "-A"});
        git(task.worktree, {"commit", "-q", "-m", "done"});
        task.state = state;
        // One file with one added line and none removed, matching done.txt. The head is read after
        // the commit, so it names the commit that the checks will run on.
        task.result = ResultInfo{base, Git::head(GitPlace(task.worktree)), 1, 1, 0};
        if (shape) shape(task);
        restartWith(task);
        return task.id;
    }

    /// Runs the checks again as the user asks for it; the task once they have ended.
    TaskRecord recheck(const UUID& id) {
        Receipt receipt = command(CommandOp{CommandOp::verify{id}});
        // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a
        // value. The receipt's message then explains a refusal.
        EXPECT_TRUE(receipt.ok) << receipt.message;
        return waitFor(id, [](const TaskRecord& task) { return task.state != TaskState::verifying; });
    }

    static void write(const fs::path& folder, const std::string& name, const std::string& text) {
        // The name may hold folders, as "src/a.txt" does, and those are made first.
        fs::create_directories((folder / name).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any git command looks at it.
        std::ofstream(folder / name, std::ios::binary) << text;
    }

    std::string gitOutput(const fs::path& dir, const std::vector<std::string>& arguments) {
        auto out = Subprocess::run("/usr/bin/git", arguments, dir.string(), std::nullopt, std::nullopt, 30);
        EXPECT_EQ(out.status, 0) << out.errorText();
        // Git's closing newline is kept: callers either add "\n" to what they expect or take the
        // last character off.
        return out.text();
    }

    /// Polls until `done` holds, failing after a generous deadline.
    void waitUntil(const std::function<bool()>& done) {
        // A failure here leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(test::eventually(done, std::chrono::seconds(30)));
    }

    /// Whether the task's run has a check job going.
    bool hasCheckJob(const UUID& id) {
        // Runs belong to the engine's thread, so the lookup happens there and only the answer
        // comes back. A task without a run counts as having no check job.
        return on([&] {
            std::optional<fb::Run> found = inside().run(id);
            return found && found->check;
        });
    }

    fs::path logFolder() const { return data / "logs"; }

    UUID project;
    std::string repo;
    std::string base;
    UUID generation;
};

// Follows one task through the whole path: the commit, the checks on it, the log file and the two
// timeline items. The run returns only once the checks have ended, so nothing has to be polled
// afterwards.
TEST_F(EngineResult, ChangesAreCommittedCheckedAndOfferedForReview) {
    checkWith("printf 'all good\\n'");
    // An attempt other than the first shows that the number reaches both the commit message and
    // the timeline items.
    UUID id = prepare("Add dark mode", [](TaskRecord& task) { task.attempt = 2; });
    TaskRecord before = taskOf(id);
    write(before.worktree, "notes.txt", "one\ntwo\nthree\n");

    run(turnDone(id));

    TaskRecord task = taskOf(id);
    std::string head = gitOutput(repo, {"rev-parse", task.branch});
    head.pop_back();
    ASSERT_TRUE(task.result);
    // notes.txt is one new file of three lines, hence 1 file, 3 added, 0 removed.
    EXPECT_EQ(*task.result, (ResultInfo{base, head, 1, 3, 0}));
    EXPECT_EQ(gitOutput(repo, {"log", "-1", "--format=%B%an <%ae>", task.branch}),
              "Fern Bright: Add dark mode\n\nTask " + id.string() + "\nAttempt 2\n" +
                  "Fern Bright <fernbright@localhost>\n");
    // The parent is the base itself, so the save made exactly one commit.
    EXPECT_EQ(gitOutput(repo, {"rev-parse", task.branch + "^"}), base + "\n");
    EXPECT_EQ(task.state, TaskState::reviewReady);
    EXPECT_EQ(task.activity, "");
    EXPECT_TRUE(task.unread);
    EXPECT_EQ(task.revision, before.revision + 3); // finalizing, verifying, reviewReady

    std::string logPath = (logFolder() / (id.string() + "-1800000000.log")).string();
    ASSERT_TRUE(task.verification);
    // Starts from the record as it is when checks begin and fills in what their end changes.
    // Comparing the whole record also catches a change in a field not named here.
    auto expected = Verification::make("printf 'all good\\n'", head, logPath, clock);
    expected.state = VerificationState::passed;
    expected.exitCode = 0;
    expected.finishedAt = clock;
    expected.tail = "all good\n";
    EXPECT_EQ(*task.verification, expected);
    EXPECT_EQ(readFile(logPath), "all good\n");
    struct stat info {};
    ASSERT_EQ(::stat(logPath.c_str(), &info), 0);
    // The mask keeps the permission bits: the owner alone may read and write the log, since a
    // check's output can hold anything the project prints.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(hasCheckJob(id));

    auto items = itemsOf(id);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, ItemKind::system);
    EXPECT_EQ(items[0].status, ItemStatus::ok);
    // The sign before the removed lines is the character U+2212, not a hyphen. The escape takes
    // exactly four hex digits, so the 0 after it is the count.
    EXPECT_EQ(items[0].text, "Saved the result on " + task.branch + ": 1 file, +3 \u22120.");
    EXPECT_EQ(items[0].detail, head);
    EXPECT_EQ(items[0].attempt, 2);
    EXPECT_EQ(items[1].kind, ItemKind::verification);
    EXPECT_EQ(items[1].status, ItemStatus::ok);
    EXPECT_EQ(items[1].text, "printf 'all good\\n'");
    EXPECT_EQ(items[1].exitCode, 0);
    // The test's clock stands still, so start and finish are the same moment.
    EXPECT_EQ(items[1].durationMs, 0);
    EXPECT_EQ(items[1].detail, "all good\n");
    EXPECT_EQ(items[1].attempt, 2);
}

// Adds the owner's execute bit and leaves the content alone. Git records that bit as the file's
// mode, so this is a change without any changed line.
void makeExecutable(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
}

// Checks run only when the project has a command, the result is not empty and the task is no Mine
// seat. The first and fourth rows set the command "true" and still expect no checks, one for its
// empty result and the other for its seat.
TEST_F(EngineResult, WhatIsSavedAndWhetherChecksRun) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
        std::string checks;
        bool seat;
        std::string text; // "%b" stands for the branch
        bool checked;
    };
    std::vector<Case> cases = {
        {"no change", [](const fs::path&) {}, "true", false, "Finished without changing any files.", false},
        {"two files, a deletion",
         [](const fs::path& tree) {
             // README holds one line in the repository, so replacing it counts +1 and −1. The two
             // lines of src/a.txt bring the total to +3 −1.
             write(tree, "README", "hi\n");
             write(tree, "src/a.txt", "a\nb\n");
         },
         "true", false, "Saved the result on %b: 2 files, +3 \u22121.", true},
        {"one edited line, no check command",
         [](const fs::path& tree) { write(tree, "README", "hello\nworld\n"); }, "", false,
         "Saved the result on %b: 1 file, +1 \u22120.", false},
        {"a removed file in a Mine seat", [](const fs::path& tree) { fs::remove(tree / "README"); }, "true",
         true, "Saved the result on %b: 1 file, +0 \u22121.", false},
        // A change of mode alone adds no line, yet merging brings it.
        {"a file made executable", [](const fs::path& tree) { makeExecutable(tree / "README"); }, "", false,
         "Saved the result on %b: 1 file, +0 \u22120, 1 mode change.", false},
        {"a file made executable and a new one",
         [](const fs::path& tree) {
             makeExecutable(tree / "README");
             write(tree, "src/a.txt", "a\nb\n");
         },
         "", false, "Saved the result on %b: 2 files, +2 \u22120, 1 mode change.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkWith(c.checks);
        UUID id = prepare(c.name, [&](TaskRecord& task) {
            // Having a group is what makes the task a seat here; no group with this id is created.
            if (c.seat) task.group = UUID::random();
        });
        TaskRecord before = taskOf(id);
        c.change(before.worktree);

        run(turnDone(id));

        TaskRecord task = taskOf(id);
        EXPECT_EQ(task.state, TaskState::reviewReady);
        ASSERT_TRUE(task.result);
        std::string tip = gitOutput(repo, {"rev-parse", task.branch});
        // This holds for the empty result too: its head is still the tip of the branch.
        EXPECT_EQ(task.result->head + "\n", tip);
        EXPECT_EQ(task.result->isEmpty(), c.text == "Finished without changing any files.");
        EXPECT_EQ(task.verification.has_value(), c.checked);
        std::string text = c.text;
        if (auto at = text.find("%b"); at != std::string::npos) text.replace(at, 2, task.branch);
        auto items = itemsOf(id);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].text, text);
        EXPECT_EQ(items[0].status, ItemStatus::ok);
        // The save's item comes first, and a second one exists only if checks ran.
        EXPECT_EQ(items.size(), c.checked ? 2u : 1u);
    }
}

TEST_F(EngineResult, AFileGitCannotCountIsNeverToldAsOneWithoutLines) {
    // Regenerated data, which git's diff takes minutes to compare.
    write(repo, "data.jsonl", drawnLines(600'000, 1));
    git(repo, {"add", "data.jsonl"});
    git(repo, {"commit", "-q", "-m", "data"});
    // Read again after the commit above, so that the worktree starts with data.jsonl in it and the
    // agent's write is an edit of a tracked file instead of a new one.
    base = Git::head(GitPlace(repo));
    UUID id = prepare("Regenerate");
    write(taskOf(id).worktree, "data.jsonl", drawnLines(600'000, 2));

    run(turnDone(id));

    TaskRecord task = taskOf(id);
    ASSERT_TRUE(task.result);
    EXPECT_EQ(task.result->files, 1);
    // The file counts among the files and is also marked as uncounted; without that mark, zero
    // lines would read as a measured number.
    EXPECT_EQ(task.result->uncounted, 1) << "the result kept does not say its lines are not counted";
    std::vector<std::string> texts;
    for (const TimelineItem& item : itemsOf(id))
        texts.push_back(item.text);
    EXPECT_THAT(texts, ::testing::ElementsAre(
                           "Saved the result on " + task.branch + ": 1 file, whose lines are not counted.",
                           "Git could not compare these files in time, or they are too large for Git to "
                           "read, so their lines are not counted: data.jsonl."));
}

TEST_F(EngineResult, ASnapshotThatCannotBeMadeFailsTheTask) {
    UUID id = prepare("Lost");
    // With the folder gone there is nothing to commit from when the turn ends.
    fs::remove_all(taskOf(id).worktree);

    run(turnDone(id));

    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::failed);
    // Finding the prefix at position 0 means that the note begins with it. What follows is the
    // cause, which the test leaves open.
    EXPECT_EQ(task.note.rfind("Could not save the result: ", 0), 0u) << task.note;
    EXPECT_FALSE(task.result);
}

TEST_F(EngineResult, ASupersededRunChangesNothing) {
    checkWith("true");
    UUID id = prepare("Old run");
    TaskRecord before = taskOf(id);
    write(before.worktree, "a.txt", "a\n");

    // A new session takes the task over; the end of the old run's turn, and its checks, arrive late.
    UUID ended = generation;
    // The new generation is dropped on purpose: the calls below carry the old one, which the
    // engine must now ignore.
    on([&] { return inside().opened(id, std::make_shared<FakeSession>()); });
    run(inside().deliver(id, ended, AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}}));
    run(inside().checksOf(id, ended));

    // The whole record is compared, revision included, so neither the late events nor the opening
    // of the new session may have touched it.
    EXPECT_EQ(taskOf(id), before);
    EXPECT_TRUE(itemsOf(id).empty());
    // a.txt stays uncommitted in the worktree, and the branch has not moved.
    EXPECT_EQ(gitOutput(repo, {"rev-parse", before.branch}), base + "\n");
}

TEST_F(EngineResult, EveryCheckOutcomeIsRecordedAndTheTaskGoesToReview) {
    struct Case {
        std::string command;
        VerificationState state;
        std::int32_t exit;
        std::string detail;
    };
    // Follows the command's output in the item's detail, so "ok\n" is followed by an empty line
    // and then this sentence.
    const std::string leftOver =
        "\n\nThe checks left uncommitted changes in the worktree. They are not part of the saved result.";
    // Each case gets a task and worktree of its own, so stray.txt from one cannot show up in the
    // next. The second shows that error output is kept as well; 127 is the shell's status for a
    // command it cannot find.
    std::vector<Case> cases = {
        {"false", VerificationState::failed, 1, ""},
        {"echo broken >&2; exit 3", VerificationState::failed, 3, "broken\n"},
        {"echo made > stray.txt; echo ok", VerificationState::passed, 0, "ok\n" + leftOver},
        {"no-such-command-here", VerificationState::failed, 127, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        checkWith(c.command);
        UUID id = reviewed(TaskState::reviewReady);

        TaskRecord task = recheck(id);
        EXPECT_EQ(task.state, TaskState::reviewReady);
        ASSERT_TRUE(task.verification);
        EXPECT_EQ(task.verification->state, c.state);
        EXPECT_EQ(task.verification->exitCode, c.exit);
        EXPECT_EQ(task.verification->candidate, task.result->head);
        auto item = itemsOf(id).back();
        EXPECT_EQ(item.kind, ItemKind::verification);
        EXPECT_EQ(item.text, c.command);
        EXPECT_EQ(item.status, c.state == VerificationState::passed ? ItemStatus::ok : ItemStatus::failed);
        EXPECT_EQ(item.exitCode, c.exit);
        // Shells word this message differently, so only the part they share is looked for.
        if (c.exit == 127) {
            EXPECT_NE(item.detail.find("not found"), std::string::npos) << item.detail;
        } else {
            EXPECT_EQ(item.detail, c.detail);
        }
        // The detail begins with the tail and may go on with the sentence about left-over changes.
        // The log holds the command's output alone, so it equals the tail.
        EXPECT_EQ(item.detail.substr(0, task.verification->tail.size()), task.verification->tail);
        EXPECT_EQ(readFile(task.verification->logPath), task.verification->tail);
    }
}

TEST_F(EngineResult, AWorktreeWhereNoGitMayRunIsToldNeverTakenForAClean) {
    // The check leaves a file behind and a link where git reads the worktree's ORIG_HEAD.
    checkWith("echo left > stray.txt; ln -sf /dev/zero \"$(git rev-parse --git-dir)/ORIG_HEAD\"");
    UUID id = reviewed(TaskState::reviewReady);
    TaskRecord task = recheck(id);
    ASSERT_TRUE(task.verification);
    // The state follows the command's exit status alone. That the worktree could not be examined
    // is told in the detail and does not turn a pass into a failure.
    EXPECT_EQ(task.verification->state, VerificationState::passed);
    std::string detail = itemsOf(id).back().detail;
    EXPECT_NE(
        detail.find("\n\nA file Git reads in this repository is a link or a special file, so Fern Bright "
                    "runs no git in it: "),
        std::string::npos)
        << detail;
}

TEST_F(EngineResult, FilesASaveLeavesOutAreToldAsTheyAreAndAreNoChangeOfTheChecks) {
    checkWith("true");
    UUID id = prepare("Huge files");
    const fs::path tree = taskOf(id).worktree;
    // Sparse: no disk used. A tracked file grown past what git takes in, a new one, and a small one.
    std::ofstream(tree / "huge.bin").close();
    // The file has to exist before it can be resized. The cast matters: 400 << 30 is 400 GiB, far
    // beyond what an int holds, and the 2 GiB below already overflow one too.
    fs::resize_file(tree / "huge.bin", std::uintmax_t(400) << 30);
    fs::resize_file(tree / "README", std::uintmax_t(2) << 30);
    write(tree, "small.txt", "small\n");

    run(turnDone(id));

    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::reviewReady);
    std::vector<std::string> texts;
    for (const TimelineItem& item : itemsOf(id))
        texts.push_back(item.text);
    // Four items in order: the save, which counts small.txt alone, the new file left out, the
    // tracked file kept at its earlier content, and the checks under their command "true".
    EXPECT_THAT(
        texts, ::testing::ElementsAre(
                   "Saved the result on " + task.branch + ": 1 file, +1 \u22120.",
                   "These files are too large for Git to take in, so they are not part of the result and "
                   "stay only in the worktree: huge.bin.",
                   "These files grew too large for Git to take in, so the result keeps their earlier content "
                   "and their new content stays only in the worktree: README.",
                   "true"));
    EXPECT_EQ(gitOutput(repo, {"show", task.branch + ":README"}), readFile(fs::path(repo) / "README"));
    // The checks wrote nothing: what the save left in the worktree is not theirs.
    EXPECT_EQ(itemsOf(id).back().detail, "");

    // Checks that change such a file again, or one of the result's, did leave changes.
    for (const char* command : {"truncate -s 3G README", "echo more >> small.txt"}) {
        SCOPED_TRACE(command);
        checkWith(command);
        recheck(id);
        EXPECT_EQ(itemsOf(id).back().detail,
                  "\n\nThe checks left uncommitted changes in the worktree. They are not part of the saved "
                  "result.");
    }
}

TEST_F(EngineResult, AMissingWorktreeFailsTheChecksWithoutALog) {
    checkWith("true");
    UUID id = reviewed(TaskState::reviewReady);
    fs::remove_all(taskOf(id).worktree);

    TaskRecord task = recheck(id);

    const std::string sentence = "The worktree no longer exists, so the checks could not run.";
    EXPECT_EQ(task.state, TaskState::reviewReady);
    ASSERT_TRUE(task.verification);
    EXPECT_EQ(task.verification->state, VerificationState::failed);
    // No exit code, because the command never started; a failure of the command itself would carry
    // one.
    EXPECT_FALSE(task.verification->exitCode);
    EXPECT_EQ(task.verification->tail, sentence);
    EXPECT_EQ(task.verification->finishedAt, clock);
    // The record names a path for the log, but no file was made there.
    EXPECT_FALSE(fs::exists(task.verification->logPath));
    auto item = itemsOf(id).back();
    EXPECT_EQ(item.status, ItemStatus::failed);
    EXPECT_FALSE(item.exitCode);
    EXPECT_EQ(item.durationMs, 0);
    EXPECT_EQ(item.detail, sentence);
}

TEST_F(EngineResult, AStopDuringChecksCancelsThemAndAHaltSupersedesThem) {
    checkWith("echo started; sleep 30");
    // Both ways end the command and close its timeline item as failed. They differ in the record:
    // a stop lets the run finish its task as cancelled, while a run that has been superseded may
    // no longer write to it.
    for (bool halted : {false, true}) {
        SCOPED_TRACE(halted ? "halted" : "stopped");
        UUID id = reviewed(TaskState::reviewReady);
        made(CommandOp{CommandOp::verify{id}});
        // Waits for the job itself, so that the stop or the new session meets a command that is
        // really going.
        waitUntil([&] { return hasCheckJob(id); });
        if (halted) {
            // A new session taking the task over ends the run in its checks, and its job with it.
            on([&] { return inside().opened(id, std::make_shared<FakeSession>()); });
        } else {
            made(CommandOp{CommandOp::stop{id}});
        }
        // The checks' item is written last, once the command has ended.
        waitUntil([&] { return itemsOf(id).back().status != ItemStatus::running; });

        TaskRecord task = taskOf(id);
        auto item = itemsOf(id).back();
        EXPECT_EQ(item.kind, ItemKind::verification);
        EXPECT_EQ(item.status, ItemStatus::failed);
        EXPECT_FALSE(hasCheckJob(id));
        ASSERT_TRUE(task.verification);
        if (halted) {
            // The record keeps what the old run last wrote, since the end of its checks no longer
            // counts for the task.
            EXPECT_EQ(task.state, TaskState::verifying);
            EXPECT_EQ(task.verification->state, VerificationState::running);
            EXPECT_FALSE(task.verification->finishedAt);
        } else {
            EXPECT_EQ(task.state, TaskState::reviewReady);
            EXPECT_EQ(task.verification->state, VerificationState::cancelled);
            EXPECT_EQ(task.verification->finishedAt, clock);
        }
    }
}

TEST_F(EngineResult, ChecksRunAgainIntoANewLogWithinTheSameSecond) {
    checkWith("printf 'run\\n'");
    // An accepted task can be checked again too: it returns to review, and the mark of having been
    // accepted unverified is cleared.
    UUID id = reviewed(TaskState::accepted, [](TaskRecord& task) { task.acceptedUnverified = true; });

    std::vector<std::string> logs;
    for (int round = 0; round < 3; ++round) {
        TaskRecord task = recheck(id);
        EXPECT_EQ(task.state, TaskState::reviewReady);
        EXPECT_FALSE(task.acceptedUnverified);
        ASSERT_TRUE(task.verification);
        EXPECT_EQ(task.verification->state, VerificationState::passed);
        logs.push_back(task.verification->logPath);
    }
    std::string stem = (logFolder() / id.string()).string() + "-1800000000";
    // The clock does not move between rounds, so the plain name is taken from the second round on
    // and a number is added, leaving earlier logs as they were.
    EXPECT_EQ(logs, (std::vector<std::string>{stem + ".log", stem + "-2.log", stem + "-3.log"}));
    for (const std::string& log : logs)
        EXPECT_EQ(readFile(log), "run\n");
    int checkItems = 0;
    for (const TimelineItem& item : itemsOf(id))
        checkItems += item.kind == ItemKind::verification;
    EXPECT_EQ(checkItems, 3);
}

TEST_F(EngineResult, QueuedMessagesSendAnAgentTaskBackToTheQueue) {
    // The agent's checks wait for the test's word, so that the user writes while they run.
    const fs::path go = root.path / "go";
    for (TaskKind kind : {TaskKind::integration, TaskKind::agent}) {
        SCOPED_TRACE(kind == TaskKind::agent ? "agent" : "integration");
        UUID id;
        if (kind == TaskKind::integration) {
            // An integration keeps what waits for it and has no agent to take it: the queue starts it and,
            // with nothing to combine, its launch goes straight on to the save.
            checkWith("true");
            TaskRecord combining = withWorktree("Busy");
            combining.kind = kind;
            combining.queued = {"one more thing"};
            write(combining.worktree, "x.txt", "x\n");
            restartWith(combining);
            id = combining.id;
            made(CommandOp{CommandOp::setQueuePaused{false}});
            // Leaving the queue is not enough, as the task then holds a slot while it starts,
            // saves and checks. The wait ends when it holds none.
            waitFor(id, [](const TaskRecord& task) {
                return task.state != TaskState::queued && !occupiesSlot(task.state);
            });
        } else {
            checkWith("while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done");
            id = prepare("Busy");
            write(taskOf(id).worktree, "x.txt", "x\n");
            // Started on the engine's executor without waiting. run() would block here for good,
            // since the checks end only once the test has written the file below.
            auto ending = asio::co_spawn(engine->executor(), turnDone(id), asio::use_future);
            waitUntil([&] { return hasCheckJob(id); });
            made(CommandOp{CommandOp::sendMessage{id, "one more thing"}});
            std::ofstream(go) << "";
            // Waits for the save, the checks and the hand-over to end, and throws here whatever
            // the coroutine threw.
            ending.get();
        }

        TaskRecord task = taskOf(id);
        ASSERT_TRUE(task.verification);
        EXPECT_EQ(task.verification->state, VerificationState::passed);
        // The waiting message sends the agent's task back to the queue in place of review, so it
        // is not marked unread: there is nothing for the user to look at yet.
        if (kind == TaskKind::agent) {
            EXPECT_EQ(task.state, TaskState::queued);
            EXPECT_EQ(task.activity, "Waiting to start");
            EXPECT_FALSE(task.unread);
        } else {
            EXPECT_EQ(task.state, TaskState::reviewReady);
            EXPECT_EQ(task.activity, "");
        }
    }
}

} // namespace
} // namespace fb::test
