// The real FernbrightHost while an agent plants a pipe in its worktree where git reads a file: the git that
// opens it is ended, other tasks' Git work goes on, and a git left waiting by a killed service ends with it;
// the next service clears the index lock it held. A sparse file of hundreds of GB, which git would read for
// minutes, is left out of the save with a note naming it, and a live diff does not wait on it either.

#include "FBCore/ProcessTree.hpp"

#include "HostProgramFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// An agent that leaves a sparse file of 400 GB (no disk used) beside a small new file, then `then`.
std::string leavesHugeFile(const std::string& then) {
    return "@run truncate -s 400G huge.bin && echo small > small.txt\n" + then;
}

const std::string leftOutNote = "These files are too large for Git to take in, so they are not part of the "
                                "result and stay only in the worktree: huge.bin.";

/// Saving this agent's work lists its new files with "git ls-files", which opens the pipe in place of
/// sub/.gitignore and waits.
const std::string plantsAPipe = "@run mkdir sub && echo notes > sub/notes.txt && mkfifo sub/.gitignore\n"
                                "@say Done.";

class HostileWorktreeTest : public test::HostProgramFixture {
protected:
    UUID addProject() {
        Receipt made =
            command(Command{UUID::random(), CommandOp{CommandOp::addProject{makeRepo().string()}}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    /// The host's git that lists the new files to save, while it runs.
    std::optional<pid_t> savingGit() {
        for (pid_t pid : ProcessTree::descendants(host->pid())) {
            // Empty for one that went meanwhile.
            std::string line = ProcessTree::procFile(pid, "cmdline", 4096).value_or("");
            if (line.find(std::string("ls-files\0-z\0--others", 20)) != std::string::npos) return pid;
        }
        return std::nullopt;
    }
    /// Whether the service's child ledger lists the process.
    bool ledgerLists(pid_t pid) {
        std::ifstream file(data / "children.json");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text.find("\"pid\":" + std::to_string(pid) + ",") != std::string::npos;
    }
    /// The index lock of a task's worktree, in the repository's record of it.
    static fs::path indexLock(const std::string& worktree) {
        std::string word, record;
        std::ifstream(fs::path(worktree) / ".git") >> word >> record;
        return fs::path(record) / "index.lock";
    }
    /// The paths of the files in the diff.
    static std::vector<std::string> paths(const DiffReply& reply) {
        std::vector<std::string> found;
        for (const FileDiff& file : reply.files)
            found.push_back(file.path);
        return found;
    }
    /// Whether the task's timeline holds an item with this text.
    bool noted(const UUID& task, const std::string& text) {
        for (const TimelineItem& item : timeline(task))
            if (item.text == text) return true;
        return false;
    }
};

TEST_F(HostileWorktreeTest, APipePlantedWhereGitReadsEndsThatGitAndHoldsUpNoOtherTask) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planting = createTask(project, plantsAPipe);
    UUID other = createTask(project, "@write notes.txt Hello from the demo agent\n@say Done.");
    waitFor(other, TaskState::reviewReady);
    TaskRecord failed = waitFor(planting, TaskState::failed);
    EXPECT_EQ(failed.note,
              "Could not save the result: git ls-files: stopped after 5 seconds without progress "
              "while reading " +
                  failed.worktree + "/sub/.gitignore, which may be a pipe or socket");
    EXPECT_FALSE(fs::exists(indexLock(failed.worktree)));
    expectStopsOnSigterm();
}

TEST_F(HostileWorktreeTest, AGitWaitingWhenTheServiceIsKilledEndsWithItAndTheNextClearsItsLock) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planting = createTask(project, plantsAPipe);
    std::optional<pid_t> git;
    ASSERT_TRUE(test::eventually([&] { return (git = savingGit()).has_value(); }, 120s, 5ms));
    ASSERT_TRUE(test::eventually([&] { return ledgerLists(*git); }, 5s, 5ms));
    ::kill(host->pid(), SIGKILL);
    host->wait();
    host.reset();
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(*git); }, 3s))
        << "the git outlived the service that started it";

    launch();
    firstSync();
    TaskRecord cut = waitFor(planting, TaskState::attention);
    EXPECT_FALSE(fs::exists(indexLock(cut.worktree)));
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostileWorktreeTest, ASparseFileOfHundredsOfGigabytesIsLeftOutOfTheSaveWithANoteNamingIt) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID task = createTask(project, leavesHugeFile("@say Done."));
    TaskRecord saved = waitFor(task, TaskState::reviewReady);
    ASSERT_TRUE(saved.result);
    EXPECT_EQ(saved.result->files, 1);
    EXPECT_TRUE(noted(task, leftOutNote));
    std::optional<DiffReply> changes = review(task);
    ASSERT_TRUE(changes);
    EXPECT_THAT(paths(*changes), ::testing::ElementsAre("small.txt"));
    // It stays in the worktree as the agent left it.
    EXPECT_EQ(fs::file_size(fs::path(saved.worktree) / "huge.bin"), std::uintmax_t(400) << 30);
    expectStopsOnSigterm();
}

TEST_F(HostileWorktreeTest, ALiveDiffLeavesOutWhatTheSaveWouldAndAnswersWithoutWaitingOnIt) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID task = createTask(project, leavesHugeFile("@sleep 600"));
    TaskRecord running = waitFor(task, TaskState::running);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(fs::path(running.worktree) / "small.txt"); }, 60s));
    std::optional<DiffReply> live = review(task);
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->live);
    EXPECT_THAT(paths(*live), ::testing::ElementsAre("small.txt"));
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
