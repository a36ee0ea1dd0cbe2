/*
 * Checks what Git::snapshot and Git::finishMerge commit from a task's worktree, and what
 * Git::changed and Git::leftInSubmodules list for it. The set-up makes a repository with a base
 * commit and a worktree on it; the tests edit files there, call the engine and read the result
 * back with git, from the worktree or from the repository, which share their objects. With nothing
 * to commit, snapshot hands back the commit the worktree already stands on.
 */
#include "GitFixture.hpp"

#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class GitSnapshot : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        // Gives the tests an ignored pattern, and below it a tracked file they can delete.
        write(repo / ".gitignore", "*.log\n");
        write(repo / "gone", "x\n");
        base = commitAll(repo, "base");
        worktree = addTaskWorktree(repo, base);
        folder = worktree.path;
    }
    // git runs a linked worktree's hooks from the repository's .git/hooks, and only if they are
    // executable, hence the chmod.
    void hook(const std::string& name, const std::string& body) {
        fs::path file = repo / ".git" / "hooks" / name;
        write(file, "#!/bin/sh\n" + body + "\n");
        chmod(file.c_str(), 0755);
    }
    fs::path repo, folder;
    std::string base;
    Worktree worktree;
};

TEST_F(GitSnapshot, ChangedListsEachChangedPathOnceSortedAndExact) {
    write(folder / "README", "changed\n");
    fs::remove(folder / "gone");
    write(folder / "new\tfile", "x\n");
    write(folder / "b" / "\"quoted\"", "x\n");
    write(folder / "debug.log", "ignored\n");
    // The order is by bytes, so README comes before b, and names with a tab or quotes come back
    // raw, without the quoting git uses in its line output. debug.log is ignored and so missing.
    EXPECT_THAT(Git::changed(worktree, base, 10), ElementsAre("README", "b/\"quoted\"", "gone", "new\tfile"));
    EXPECT_THROW(Git::changed(worktree, "-p", 10), HostError);
}

TEST_F(GitSnapshot, WhatASubmoduleHoldsIsNamedAndOnlyWhatIsStagedIsCommitted) {
    fs::path library = makeRepo("library");
    // git refuses to clone a submodule from a local path unless the file transport is allowed, so
    // the option is given for this one call.
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
    std::string withLib = commitAll(repo, "lib");
    Worktree task{repo.string(), (root.path / "trees" / "sub").string(), "fern/sub"};
    Git::addWorktree(task.repo, task.path, task.branch, withLib);
    fs::path tree(task.path);

    // Not checked out in the worktree: a file written into its folder stays outside the result.
    write(tree / "lib" / "build.o", "x\n");
    EXPECT_EQ(Git::snapshot(task, "save"), withLib);
    EXPECT_THAT(Git::leftInSubmodules(task), ElementsAre("lib"));
    fs::remove(tree / "lib" / "build.o");
    EXPECT_THAT(Git::leftInSubmodules(task), ::testing::IsEmpty());

    // Checked out: an untracked file alone makes no commit and no failure; an edit outside is saved.
    git(tree, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
    write(tree / "lib" / "build.o", "x\n");
    EXPECT_EQ(Git::snapshot(task, "save"), withLib);
    write(tree / "lib" / "README", "edited inside\n");
    write(tree / "notes.txt", "outside\n");
    // The edit inside lib does not move the submodule's commit, so notes.txt is what makes this a
    // new commit; lib is only named below.
    std::string saved = Git::snapshot(task, "save");
    EXPECT_NE(saved, withLib);
    EXPECT_EQ(git(repo, {"show", saved + ":notes.txt"}), "outside\n");
    EXPECT_THAT(Git::leftInSubmodules(task), ElementsAre("lib"));
}

TEST_F(GitSnapshot, WithoutChangesNoCommitIsMade) {
    EXPECT_EQ(Git::snapshot(worktree, "Nothing"), base);
    EXPECT_EQ(headOf(folder), base);
}

TEST_F(GitSnapshot, CommitsPastHooksSigningAndAMissingIdentity) {
    // If it ran, this hook would refuse the commit. The post-commit hook would leave a file in the
    // home folder, which is looked for at the end.
    hook("pre-commit", "exit 1");
    hook("post-commit", "touch \"$HOME/post-commit-ran\"");
    // Signing with a key that does not exist would make the commit fail.
    git(repo, {"config", "commit.gpgsign", "true"});
    git(repo, {"config", "user.signingkey", "nobody"});
    write(folder / "README", "changed\n");
    write(folder / "added", "new\n");
    fs::remove(folder / "gone");

    std::string commit = Git::snapshot(worktree, "Save the task's work");
    EXPECT_NE(commit, base);
    // Parent, author, committer, subject and signature state, a line each; N means no signature.
    EXPECT_EQ(git(folder, {"log", "-1", "--format=%P%n%an <%ae>%n%cn <%ce>%n%s%n%G?"}),
              base + "\nFern Bright <fernbright@localhost>\nFern Bright <fernbright@localhost>\n"
                     "Save the task's work\nN\n");
    EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
    EXPECT_FALSE(exists(root.path / "home" / "post-commit-ran"));
    EXPECT_EQ(Git::head(repo.string()), base);
}

TEST_F(GitSnapshot, TheRepositorysIdentityIsKept) {
    git(repo, {"config", "user.name", "Ada"});
    git(repo, {"config", "user.email", "ada@example.com"});
    write(folder / "README", "changed\n");
    Git::snapshot(worktree, "Mine");
    EXPECT_EQ(git(folder, {"log", "-1", "--format=%an <%ae> %cn <%ce>"}),
              "Ada <ada@example.com> Ada <ada@example.com>\n");
}

TEST_F(GitSnapshot, AResolvedMergeIsCommittedAsAMergeOnlyOfTheSourceWhoseMergeStopped) {
    // The source and another branch of the user's, both changing the README the worktree changes too.
    git(repo, {"checkout", "-q", "-b", "source", base});
    write(repo / "README", "source\n");
    std::string source = commitAll(repo, "source");
    git(repo, {"checkout", "-q", "-b", "feature", base});
    write(repo / "feature.txt", "feature\n");
    std::string feature = commitAll(repo, "feature");
    write(folder / "README", "task\n");
    std::string start = commitAll(folder, "task");

    struct Case {
        const char* name;
        std::string planted; ///< what MERGE_HEAD names when the save comes; empty: what the merge left
        std::vector<std::string> parents;
    };
    const std::vector<Case> cases = {
        {"the stopped merge", "", {start, source}},
        {"a merge state naming another commit", feature, {start}},
    };
    for (const Case& merge : cases) {
        SCOPED_TRACE(merge.name);
        // Each round starts from the unmerged commit, since the round before moved the branch.
        git(folder, {"reset", "-q", "--hard", start});
        // Both sides changed README, so this merge stops on a conflict and exits non-zero. Its
        // result is not looked at; the check for MERGE_HEAD below shows that the merge did stop.
        Subprocess::run(
            Git::binary(),
            {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "-q", "--no-edit", source},
            folder.string(), Subprocess::baseEnvironment(), std::nullopt, 60);
        // A linked worktree's MERGE_HEAD is in its own folder under the repository's .git, so git
        // is asked for the place.
        fs::path gitFolder = Git::trim(git(folder, {"rev-parse", "--absolute-git-dir"}));
        ASSERT_TRUE(exists(gitFolder / "MERGE_HEAD"));
        if (!merge.planted.empty()) write(gitFolder / "MERGE_HEAD", merge.planted + "\n");
        write(folder / "README", "resolved\n");
        std::string made = Git::finishMerge(worktree, source, "Fern Bright: resolve conflicts");
        std::string parents;
        for (const std::string& parent : merge.parents)
            parents += parent + "\n";
        // ^@ stands for all parents, one to a line in order: start and source for the stopped
        // merge, start alone when MERGE_HEAD names feature. The resolved README is committed in
        // both cases.
        EXPECT_EQ(git(repo, {"rev-parse", made + "^@"}), parents);
        EXPECT_EQ(read(folder / "README"), "resolved\n");
        EXPECT_FALSE(exists(gitFolder / "MERGE_HEAD"));
        EXPECT_EQ(Git::trim(git(repo, {"show", made + ":README"})), "resolved");
    }
}

} // namespace
} // namespace fb::test
