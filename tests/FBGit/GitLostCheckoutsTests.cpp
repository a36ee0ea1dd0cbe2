// A task's worktree whose submodules were checked out by a session whose Git folders did not outlive it (a
// caged one's are in memory): only a checkout whose Git folder lay below the worktree's own and is gone is
// emptied back to not checked out; every other is left as it is.

#include "GitFixture.hpp"

#include "FBGit/GitSubmodules.hpp"

#include <gmock/gmock.h>

#include <unistd.h>

#include <functional>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GitLostCheckouts : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        fs::path library = makeRepo("library");
        for (const char* path : {"lib", "other"})
            git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), path});
        worktree = addTaskWorktree(repo, commitAll(repo, "libraries"));
        tree = worktree.path;
        record = git(tree, {"rev-parse", "--absolute-git-dir"});
        record.pop_back();
    }

    /// Checks out the submodules as git in the worktree does, their Git folders below the worktree's own.
    void checkOut() {
        git(tree, {"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"});
    }

    fs::path repo, tree;
    Worktree worktree;
    std::string record;
};

TEST_F(GitLostCheckouts, OnlyACheckoutWhoseGitFolderBelowTheWorktreesIsGoneIsEmptied) {
    checkOut();
    fs::remove_all(fs::path(record) / "modules" / "lib");
    EXPECT_NE(
        Subprocess::run("/usr/bin/git", {"status"}, tree.string(), std::nullopt, std::nullopt, 30).status, 0)
        << "a lost checkout keeps git from reading the worktree";

    EXPECT_THAT(Git::undoLostCheckouts(worktree), ElementsAre("lib"));
    EXPECT_TRUE(fs::is_empty(tree / "lib"));
    EXPECT_TRUE(exists(tree / "other" / "README")) << "its Git folder is there";
    EXPECT_EQ(git(tree, {"status", "--porcelain"}), "");
    EXPECT_EQ(git(tree, {"submodule", "status", "lib"}).substr(0, 1), "-");
    EXPECT_THAT(Git::undoLostCheckouts(worktree), IsEmpty());
}

TEST_F(GitLostCheckouts, LeavesWhatIsNotACheckoutOfTheWorktreesOwn) {
    fs::path elsewhere = root.path / "elsewhere";
    fs::create_directories(elsewhere);
    write(elsewhere / "kept.txt", "kept\n");
    struct Case {
        const char* name;
        std::function<void()> plant;
        fs::path kept;
    };
    const std::vector<Case> cases = {
        {"a pointer to a missing folder outside the worktree's Git folder",
         [&] { write(tree / "lib" / ".git", "gitdir: " + (root.path / "gone").string() + "\n"); },
         tree / "lib" / "file.txt"},
        {"a pointer beside the worktree's Git folder, sharing its name's start",
         [&] { write(tree / "lib" / ".git", "gitdir: " + record + "-other/modules/lib\n"); },
         tree / "lib" / "file.txt"},
        {"a link in place of the submodule's folder",
         [&] {
             fs::remove_all(tree / "lib");
             write(elsewhere / ".git", "gitdir: " + record + "/modules/lib\n");
             fs::create_directory_symlink(elsewhere, tree / "lib");
         },
         elsewhere / "kept.txt"},
        {"a folder that is not checked out", [&] { write(tree / "lib" / "file.txt", "left\n"); },
         tree / "lib" / "file.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree / "lib"); // a link is removed, not followed
        fs::create_directories(tree / "lib");
        write(tree / "lib" / "file.txt", "left\n");
        c.plant();
        EXPECT_THAT(Git::undoLostCheckouts(worktree), IsEmpty());
        EXPECT_TRUE(exists(c.kept));
        EXPECT_TRUE(exists(elsewhere / "kept.txt"));
    }
}

TEST_F(GitLostCheckouts, AGitFolderThatCannotBeLookedAtIsNotTakenForGone) {
    // A loop of links on the way, and a folder without rights (which binds only a user who is not root):
    // either fails the look with another error than "no such file".
    fs::path modules = fs::path(record) / "modules";
    fs::create_directories(modules / "closed" / "lib");
    fs::create_directory_symlink("loop", modules / "loop");
    std::vector<fs::path> targets = {modules / "loop" / "lib"};
    if (::geteuid() != 0) targets.push_back(modules / "closed" / "lib");
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        write(tree / "lib" / ".git", "gitdir: " + target.string() + "\n");
        write(tree / "lib" / "draft.txt", "the user's own, not committed\n");
        fs::permissions(modules / "closed", fs::perms::none);
        std::vector<std::string> undone = Git::undoLostCheckouts(worktree);
        fs::permissions(modules / "closed", fs::perms::owner_all);
        EXPECT_THAT(undone, IsEmpty());
        EXPECT_TRUE(exists(tree / "lib" / "draft.txt"));
        EXPECT_TRUE(exists(tree / "lib" / ".git"));
    }
}

} // namespace
} // namespace fb::test
