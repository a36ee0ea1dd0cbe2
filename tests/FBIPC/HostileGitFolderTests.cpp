// The real FernbrightHost while an agent plants a link or an endless file in its worktree's own Git folder,
// where git reads a file whole: the service runs no git over the link and says which file, a git that reads
// without end stops at its memory bound and says so, and the work of other tasks goes on. A caged agent
// cannot change the settings git reads there.

#include "CagedStandInFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string refusedLink =
    "A file Git reads in this repository is a link or a special file, so Fern Bright runs no git in it: ";

/// The refusal of `file`, planted in the Git folder of the worktree at `worktree`, with the way out.
std::string refused(const fs::path& file, const std::string& worktree) {
    return refusedLink + file.string() + ". Delete the task whose worktree is " + worktree +
           ", with its worktree, or remove that file.";
}

/// The agent's step: `plant` run in its worktree's own Git folder, then done.
std::string planting(const std::string& plant) {
    return "@run cd \"$(git rev-parse --git-dir)\" && " + plant + "\n@say Done.";
}

class HostileGitFolderTest : public test::CagedStandInFixture {
protected:
    static bool hasBranch(const fs::path& repo, const std::string& branch) {
        return !support::gitText(repo, {"branch", "--list", branch}).empty();
    }
    UUID addProject(const std::string& name = "repo") {
        Receipt made = command(
            Command{UUID::random(),
                    CommandOp{CommandOp::addProject{support::makeRepository(root.path, name).string()}}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    /// A task's worktree's own Git folder, where its ".git" file points.
    static fs::path gitFolder(const std::string& worktree) {
        std::string word, folder;
        std::ifstream(fs::path(worktree) / ".git") >> word >> folder;
        return folder;
    }
};

TEST_F(HostileGitFolderTest, ALinkToDevZeroWhereGitReadsIsRefusedByNameAndOtherTasksGoOn) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planted =
        createTask(project, planting("mkdir rebase-merge && ln -s /dev/zero rebase-merge/head-name"));
    TaskRecord failed = waitFor(planted, TaskState::failed);
    EXPECT_EQ(failed.note,
              "Could not save the result: " +
                  refused(gitFolder(failed.worktree) / "rebase-merge" / "head-name", failed.worktree));

    // Another project's task saves its result as usual.
    UUID other = createTask(addProject("other"), "@write notes.txt Hello from the demo agent\n@say Done.");
    waitFor(other, TaskState::reviewReady);
    expectStopsOnSigterm();
}

TEST_F(HostileGitFolderTest, AnEndlessRebaseStateInTheGitFolderIsNeverReadBySavingTheResult) {
    // Only status reads a rebase's state, and the save runs none (the memory bound of a git that does is
    // tested with the runner).
    launch();
    firstSync();
    UUID project = addProject();
    UUID planted =
        createTask(project, planting("mkdir rebase-merge && truncate -s 64G rebase-merge/head-name"));
    TaskRecord saved = waitFor(planted, TaskState::reviewReady);
    EXPECT_EQ(saved.note, "");
    expectStopsOnSigterm();
}

TEST_F(HostileGitFolderTest, ALinkAtAWorktreesHeadStopsTheNextTaskOfItsProjectFromStartingAndSaysWhere) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planted = createTask(project, planting("ln -sf /dev/zero HEAD"));
    TaskRecord first = waitFor(planted, TaskState::failed);
    std::string head = refused(gitFolder(first.worktree) / "HEAD", first.worktree);
    EXPECT_EQ(first.note, "Could not save the result: " + head);

    // Making the next task's worktree would have git read every worktree's HEAD.
    UUID next = createTask(project, "@say Hello.");
    EXPECT_EQ(waitFor(next, TaskState::failed).note, head);
    expectStopsOnSigterm();
}

TEST_F(HostileGitFolderTest, DeletingTheTaskThatPlantedALinkTakesItsGitFolderAndBranchAndFreesTheProject) {
    launch();
    firstSync();
    UUID project = addProject();
    fs::path repo = root.path / "repo";
    UUID planted = createTask(project, planting("ln -sf /dev/zero HEAD"));
    TaskRecord first = waitFor(planted, TaskState::failed);
    fs::path folder = gitFolder(first.worktree);
    UUID next = createTask(project, "@say Hello.");
    TaskRecord blocked = waitFor(next, TaskState::failed);
    EXPECT_EQ(blocked.note, refused(folder / "HEAD", first.worktree));

    // A deletion that cannot take what the task made says why: here a second planted link, the user's.
    fs::path users = repo / ".git" / "worktrees" / "users";
    fs::create_directories(users);
    fs::create_symlink("/dev/zero", users / "index");
    Receipt refusedDeletion =
        command(Command{UUID::random(), CommandOp{CommandOp::deleteTask{planted, true, true}}});
    EXPECT_FALSE(refusedDeletion.ok);
    EXPECT_EQ(refusedDeletion.message, refused(users / "index", users.string()));
    EXPECT_TRUE(hasBranch(repo, first.branch));
    fs::remove_all(users);

    Receipt deleted = command(Command{UUID::random(), CommandOp{CommandOp::deleteTask{planted, true, true}}});
    EXPECT_TRUE(deleted.ok) << deleted.message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_FALSE(fs::exists(first.worktree));
    EXPECT_FALSE(hasBranch(repo, first.branch));
    EXPECT_TRUE(fs::exists("/dev/zero"));

    // The project works again: the refused task starts over.
    Receipt retried = command(Command{UUID::random(), CommandOp{CommandOp::retry{next}}});
    ASSERT_TRUE(retried.ok) << retried.message;
    waitFor(next, TaskState::reviewReady);
    expectStopsOnSigterm();
}

TEST_F(HostileGitFolderTest, ACagedAgentSwappingItsWorktreesOwnSettingsWhileItsChangesAreShownRunsNothing) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";

    // DeepSeek Harness stands in as the fake agent, whose one command keeps swapping its worktree's own
    // settings, in place and by renaming, between empty ones and ones whose filter runs a program on every
    // text file; its turn stays open while the user looks at its changes.
    fs::path ran = root.path / "filter-ran";
    std::string swapping = R"script(folder="$(git rev-parse --absolute-git-dir)"
echo '*.txt filter=x' > .gitattributes
echo notes > notes.txt
planted="$(cat <<'END'
[filter "x"]
	clean = "sh -c 'touch RAN; cat'"
END
)"
(
  echo started > "$PWD/swapped.log"
  while [ ! -e "$PWD/stop.txt" ]; do
    for settings in "$planted" ""; do
      printf '%s\n' "$settings" > "$folder/config.worktree" && echo written >> "$PWD/swapped.log"
      printf '%s\n' "$settings" > "$folder/next" && mv -f "$folder/next" "$folder/config.worktree" &&
        echo replaced >> "$PWD/swapped.log"
    done
  done
) > /dev/null 2>&1 &
)script";
    swapping.replace(swapping.find("RAN"), 3, ran.string());
    nlohmann::json steps = oneTurn(swapping, false);
    steps.push_back(nlohmann::json{{"expect", {{"method", "never"}}}});
    fs::path repo = support::makeRepository(root.path);
    support::git(repo, {"config", "extensions.worktreeConfig", "true"});
    launchCaged(steps);
    UUID id = createCaged(HostProgramFixture::addProject(repo));
    ASSERT_NE(id, UUID{}) << "the task was refused";
    fs::path folder;
    ASSERT_TRUE(test::eventually(
        [&] {
            std::string worktree = taskOf(id).worktree;
            if (!worktree.empty()) folder = gitFolder(worktree);
            return !folder.empty() && fs::exists(fs::path(worktree) / "swapped.log");
        },
        120s, 50ms))
        << "the agent's command never started: " << taskOf(id).note;

    // The live diff stages every change, the new text file through the filter, with a temporary index.
    // An engine that checked the settings only before its git read them ran the program within six.
    constexpr int asked = 20;
    int shown = 0;
    for (int ask = 0; ask < asked && !fs::exists(ran); ++ask) {
        try {
            send(Request{Request::diff{id}});
            ++shown;
        } catch (const HostError&) {
            // Refused: the settings were planted when the engine looked.
        }
    }
    std::ofstream(fs::path(taskOf(id).worktree) / "stop.txt");
    EXPECT_FALSE(fs::exists(ran)) << "the planted program ran after " << shown << " live diffs";
    EXPECT_EQ(shown, asked);
    std::ifstream log(fs::path(taskOf(id).worktree) / "swapped.log");
    std::string swapped((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(swapped, "started\n");
    // Its settings inside were a copy it could not change; the worktree's own are as they were: none.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "config.worktree")) &&
                 fs::file_size(folder / "config.worktree") != 0);
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
