// A rebase or bisect state planted in a task's worktree's own Git folder: while it names a branch, git takes
// that branch as checked out there and refuses to move or delete it. The one naming another branch than the
// task's own is removed and named; the task's own, a link and a state naming no branch are left.

#include "GitFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBGit/GitBranchStates.hpp"
#include "FBGit/GitRunner.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

struct Planted {
    const char* name;
    std::function<void(const fs::path& folder, const std::string& commit)> plant;
    std::vector<std::string> released; ///< the branches named, when the state goes
    const char* left;                  ///< what stays in the Git folder, when the state stays
};

class GitBranchStates : public GitFixture {
protected:
    /// Whether the user's git, in the user's checkout, can move the branch to HEAD.
    bool canMove(const std::string& branch) {
        return Subprocess::run(Git::binary(), {"branch", "-f", branch, "HEAD"}, repo.string(),
                               Subprocess::baseEnvironment(), std::nullopt, 60)
            .ok();
    }

    static void plantRebase(const fs::path& folder, const char* kind, const std::string& branch,
                            const std::string& onto) {
        write(folder / kind / "head-name", branch + "\n");
        write(folder / kind / "onto", onto + "\n");
    }

    fs::path repo;
};

TEST_F(GitBranchStates, AStateNamingAnotherBranchIsRemovedAndNamed) {
    const std::vector<Planted> cases = {
        {"rebase-merge naming the user's branch",
         [](const fs::path& folder, const std::string& onto) {
             plantRebase(folder, "rebase-merge", "refs/heads/main", onto);
         },
         {"main"},
         nullptr},
        {"rebase-apply naming another task's branch",
         [](const fs::path& folder, const std::string& onto) {
             plantRebase(folder, "rebase-apply", "refs/heads/fern/other", onto);
         },
         {"fern/other"},
         nullptr},
        {"bisect started on the user's branch",
         [](const fs::path& folder, const std::string&) {
             write(folder / "BISECT_START", "main\n");
             write(folder / "BISECT_LOG", "git bisect start\n");
             write(folder / "BISECT_NAMES", "\n");
             write(folder / "refs" / "bisect" / "bad", std::string(40, '0') + "\n");
         },
         {"main"},
         nullptr},
        {"both at once",
         [](const fs::path& folder, const std::string& onto) {
             plantRebase(folder, "rebase-merge", "refs/heads/main", onto);
             write(folder / "BISECT_START", "fern/other\n");
             write(folder / "BISECT_LOG", "git bisect start\n");
         },
         {"fern/other", "main"},
         nullptr},
        {"the task's own rebase",
         [](const fs::path& folder, const std::string& onto) {
             plantRebase(folder, "rebase-merge", "refs/heads/fern/task", onto);
         },
         {},
         "rebase-merge"},
        {"a rebase of a detached HEAD",
         [](const fs::path& folder, const std::string& onto) {
             plantRebase(folder, "rebase-merge", "detached HEAD", onto);
         },
         {},
         "rebase-merge"},
        // The guard refuses git there and names the link.
        {"a link for the branch file",
         [](const fs::path& folder, const std::string&) {
             fs::create_directories(folder / "rebase-merge");
             fs::create_symlink("/dev/zero", folder / "rebase-merge" / "head-name");
         },
         {},
         "rebase-merge"},
    };
    repo = makeRepo("repo");
    std::string base = headOf(repo);
    Worktree task = addTaskWorktree(repo, base);
    git(repo, {"branch", "fern/other"});
    // The user works on another branch, as one does who moves main by hand.
    git(repo, {"checkout", "-q", "-b", "dev"});
    fs::path folder = git(task.path, {"rev-parse", "--absolute-git-dir"});
    folder = folder.string().substr(0, folder.string().size() - 1);

    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.name);
        planted.plant(folder, base);
        for (const std::string& branch : planted.released)
            EXPECT_FALSE(canMove(branch)) << "the plant holds " << branch;

        EXPECT_EQ(Git::clearForeignStates(task), planted.released);
        for (const std::string& branch : planted.released)
            EXPECT_TRUE(canMove(branch)) << branch;
        if (planted.left) {
            EXPECT_TRUE(exists(folder / planted.left));
            fs::remove_all(folder / planted.left);
        }
        for (const char* state :
             {"rebase-merge", "rebase-apply", "BISECT_START", "BISECT_LOG", "BISECT_NAMES", "refs/bisect"})
            EXPECT_FALSE(exists(folder / state)) << state;
    }
    EXPECT_THAT(Git::clearForeignStates(task), IsEmpty());
}

TEST_F(GitBranchStates, NoLinkIsFollowedAndOnlyTheWorktreesOwnRecordIsTouched) {
    repo = makeRepo("repo");
    std::string base = headOf(repo);
    Worktree task = addTaskWorktree(repo, base);
    fs::path folder = git(task.path, {"rev-parse", "--absolute-git-dir"});
    folder = folder.string().substr(0, folder.string().size() - 1);
    // The user's notes, and a worktree of the user's in the middle of a rebase.
    fs::path notes = repo.parent_path() / "notes";
    write(notes / "bisect" / "plan.txt", "mine\n");
    fs::path mine = repo.parent_path() / "mine";
    git(repo, {"worktree", "add", "-q", "-b", "topic", mine.string()});
    fs::path users = git(mine, {"rev-parse", "--absolute-git-dir"});
    users = users.string().substr(0, users.string().size() - 1);
    plantRebase(users, "rebase-merge", "refs/heads/topic", base);

    // A bisect whose refs are a link to the notes, and a rebase folder that is a link to the user's.
    write(folder / "BISECT_START", "main\n");
    write(folder / "BISECT_LOG", "git bisect start\n");
    fs::remove_all(folder / "refs");
    fs::create_symlink(notes, folder / "refs");
    fs::create_symlink(users / "rebase-merge", folder / "rebase-apply");
    EXPECT_EQ(Git::clearForeignStates(task), std::vector<std::string>{"main"});
    EXPECT_TRUE(exists(notes / "bisect" / "plan.txt"));
    EXPECT_TRUE(exists(users / "rebase-merge" / "head-name"));
    EXPECT_FALSE(exists(folder / "BISECT_LOG"));
    fs::remove(folder / "refs");
    fs::remove(folder / "rebase-apply");

    // The worktree's pointer rewritten to lead to the user's worktree's record.
    std::ofstream(fs::path(task.path) / ".git") << "gitdir: " << users.string() << "\n";
    EXPECT_THAT(Git::clearForeignStates(task), IsEmpty());
    EXPECT_TRUE(exists(users / "rebase-merge" / "head-name"));
}

} // namespace
} // namespace fb::test
