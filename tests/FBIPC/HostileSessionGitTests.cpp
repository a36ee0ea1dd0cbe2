// The real FernbrightHost while an agent writes what git reads in its worktree's own Git folder and its
// object folder: merge states, links, an endless reflog, a broken index, loose objects, index flags. A caged
// agent (DeepSeek Harness as a stand-in that runs its prompt as a script in the cage) finds that folder and
// the objects its own, in memory, gone when its session ends; an agent the engine does not cage (the demo
// agent) steers none of the engine's own steps with them.

#include "CagedStandInFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileSessionGitTest : public test::CagedStandInFixture {
protected:
    void SetUp() override {
        CagedStandInFixture::SetUp();
        caged = canConfine();
    }

    /// Starts the service, with the caged stand-in in use when the machine can cage it.
    void start() {
        launch();
        firstSync();
        if (caged) useCaged(oneTurn("${prompt}"));
    }

    /// A task whose agent runs `script` in its worktree: the demo agent outside any cage, or the caged
    /// stand-in.
    UUID runScript(const UUID& project, const std::string& script, bool inCage) {
        return inCage ? createCaged(project, script) : createTask(project, "@run " + script + "\n@say Done.");
    }

    /// The agents a case runs with: the demo agent, and the caged stand-in where the machine can cage.
    std::vector<bool> agents() const {
        return caged ? std::vector<bool>{false, true} : std::vector<bool>{false};
    }

    static std::string name(bool inCage) { return inCage ? "caged" : "not caged"; }

    /// A task's worktree's own Git folder, where its ".git" file points.
    static fs::path gitFolder(const std::string& worktree) {
        std::string word, folder;
        std::ifstream(fs::path(worktree) / ".git") >> word >> folder;
        return folder;
    }

    bool caged = false;
};

TEST_F(HostileSessionGitTest, TheSaveCommitsTheWorktreeOnItsBaseAloneWhateverMergeStateTheAgentWrote) {
    fs::path repo = makeRepo();
    // The user's unmerged branch, by another person.
    support::git(repo, {"checkout", "-q", "-b", "feature"});
    std::ofstream(repo / "feature.txt") << "feature\n";
    support::git(repo, {"add", "feature.txt"});
    support::git(repo, {"-c", "user.name=Other Person", "-c", "user.email=other@example.com", "commit", "-q",
                        "-m", "feature"});
    support::git(repo, {"checkout", "-q", "main"});
    start();
    UUID project = addProject(repo);

    for (bool inCage : agents()) {
        for (const char* state : {"MERGE_HEAD", "CHERRY_PICK_HEAD"}) {
            SCOPED_TRACE(name(inCage) + ", " + state);
            std::string script = std::string("echo work > work.txt && git rev-parse feature > "
                                             "\"$(git rev-parse --absolute-git-dir)/") +
                                 state + "\"";
            TaskRecord saved = reviewed(runScript(project, script, inCage));
            ASSERT_TRUE(saved.result);
            std::string head = saved.result->head;
            EXPECT_EQ(support::gitText(repo, {"rev-parse", head + "^@"}), saved.baseSHA);
            EXPECT_EQ(support::gitText(repo, {"log", "-1", "--format=%an", head}), "Fern Bright");
            EXPECT_EQ(support::gitText(repo, {"ls-tree", "--name-only", head}), "README\nwork.txt");
            // Merged, the task's branch does not count the user's branch as merged.
            EXPECT_NE(Subprocess::run("/usr/bin/git", {"merge-base", "--is-ancestor", "feature", head},
                                      repo.string(), std::nullopt, std::nullopt, 30)
                          .status,
                      0);
        }
    }
    expectStopsOnSigterm();
}

TEST_F(HostileSessionGitTest, AStateTheEngineRemovesIsTheWorktreesOwnAndNoLinkIsFollowed) {
    fs::path repo = makeRepo();
    // The user's notes, and a worktree of the user's with a rebase in progress.
    fs::path notes = root.path / "notes";
    fs::create_directories(notes / "bisect");
    std::ofstream(notes / "bisect" / "plan.txt") << "mine\n";
    support::git(repo, {"worktree", "add", "-q", "-b", "topic", (root.path / "mine").string()});
    fs::path users = repo / ".git" / "worktrees" / "mine";
    fs::create_directories(users / "rebase-merge");
    std::ofstream(users / "rebase-merge" / "head-name") << "refs/heads/topic\n";
    start();
    UUID project = addProject(repo);

    const std::string bisect =
        "GD=\"$(git rev-parse --absolute-git-dir)\" && echo main > \"$GD/BISECT_START\" && "
        "echo start > \"$GD/BISECT_LOG\" && rm -rf \"$GD/refs\" && ln -s " +
        notes.string() + " \"$GD/refs\" && echo work > work.txt";
    struct Case {
        const char* name;
        std::string script;
        bool inCage;
    };
    std::vector<Case> cases = {
        {"a bisect whose refs are a link", bisect, false},
        {"its pointer rewritten to the user's worktree",
         "echo work > work.txt && echo 'gitdir: " + users.string() + "' > .git", false},
    };
    if (caged) cases.push_back({"a caged bisect whose refs are a link", bisect, true});
    for (const Case& planted : cases) {
        SCOPED_TRACE(planted.name);
        settled(runScript(project, planted.script, planted.inCage));
        EXPECT_TRUE(fs::exists(notes / "bisect" / "plan.txt"));
        EXPECT_TRUE(fs::exists(users / "rebase-merge" / "head-name"));
    }
    expectStopsOnSigterm();
}

TEST_F(HostileSessionGitTest, WhatACagedSessionLeavesInItsGitFolderIsGoneAndTheUsersGitWorks) {
    if (!caged) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    fs::path repo = makeRepo();
    start();
    UUID project = addProject(repo);
    TaskRecord saved =
        reviewed(runScript(project,
                           "GD=\"$(git rev-parse --absolute-git-dir)\" && mkdir -p \"$GD/logs\" "
                           "&& truncate -s 4G \"$GD/logs/HEAD\" && echo garbage > \"$GD/index\" "
                           "&& echo work > work.txt",
                           true));
    ASSERT_TRUE(saved.result);
    EXPECT_EQ(support::gitText(repo, {"ls-tree", "--name-only", saved.result->head}), "README\nwork.txt");
    fs::path folder = gitFolder(saved.worktree);
    EXPECT_LT(fs::file_size(folder / "logs" / "HEAD"), 4096u);
    // The user's own git, as gc runs it.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"reflog", "expire", "--all"}, {"prune"}, {"repack", "-a", "-d", "-q"}}) {
        ProcessOutput run =
            Subprocess::run("/usr/bin/git", command, repo.string(), std::nullopt, std::nullopt, 60);
        EXPECT_TRUE(run.ok()) << command[0] << ": " << run.errorText();
    }
    expectStopsOnSigterm();
}

TEST_F(HostileSessionGitTest, ObjectsACagedSessionWritesAreNeverTakenIntoTheRepository) {
    if (!caged) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    fs::path repo = makeRepo();
    start();
    UUID project = addProject(repo);
    // The object of the text the agent writes, as git names it.
    const std::string planted = "planted\n";
    std::string object = Subprocess::run("/usr/bin/git", {"hash-object", "--stdin"}, repo.string(),
                                         std::nullopt, Bytes(planted.begin(), planted.end()), 30)
                             .text()
                             .substr(0, 40);
    TaskRecord saved = reviewed(runScript(
        project, "echo planted | git hash-object -w --stdin && git add -A . && echo work > work.txt", true));
    ASSERT_TRUE(saved.result);
    EXPECT_NE(Subprocess::run("/usr/bin/git", {"cat-file", "-e", object}, repo.string(), std::nullopt,
                              std::nullopt, 30)
                  .status,
              0);
    EXPECT_FALSE(fs::exists(data / "agents" / "objects"));
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "objects" / "pack"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("tmp_")) << entry.path();
    expectStopsOnSigterm();
}

TEST_F(HostileSessionGitTest, ALiveDiffLeavesOutAHugeFileThatAFlagInTheWorktreesIndexHides) {
    fs::path repo = makeRepo();
    start();
    UUID project = addProject(repo);
    for (const char* flag : {"--skip-worktree", "--assume-unchanged"}) {
        SCOPED_TRACE(flag);
        UUID task =
            createTask(project, std::string("@run echo small > small.txt && truncate -s 4G huge.bin && "
                                            "git update-index --add --cacheinfo "
                                            "100644,$(git hash-object -w /dev/null),huge.bin && "
                                            "git update-index ") +
                                    flag + " huge.bin && touch flagged\n@sleep 600");
        TaskRecord running = waitFor(task, TaskState::running);
        ASSERT_TRUE(
            test::eventually([&] { return fs::exists(fs::path(running.worktree) / "flagged"); }, 60s));
        std::optional<DiffReply> live = review(task);
        ASSERT_TRUE(live);
        std::vector<std::string> paths;
        for (const FileDiff& file : live->files)
            paths.push_back(file.path);
        EXPECT_THAT(paths, ::testing::ElementsAre("flagged", "small.txt"));
        Receipt stopped = command(Command{UUID::random(), CommandOp{CommandOp::stop{task}}});
        EXPECT_TRUE(stopped.ok) << stopped.message;
        settled(task);
    }
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
