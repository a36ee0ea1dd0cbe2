/*
 * Runs merges, aborts and rewinds in a linked worktree of a scratch repository and compares the
 * result with what plain git reports there. The fixture leaves the worktree's branch at the commit
 * the repository starts with, and side() forks sibling branches from that same commit, so two
 * sides that write one file conflict while sides with different files combine. Results come back
 * as a merged or a conflict value, refusals as HostError. A conflict stays open until abortMerge,
 * which therefore comes before the next merge.
 */
#include "GitFixture.hpp"

#include "FBGit/GitMerge.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

class GitMerge : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        base = headOf(repo);
        worktree = {repo.string(), (root.path / "trees" / "group").string(), "fern/group"};
        Git::addWorktree(worktree.repo, worktree.path, worktree.branch, base);
        folder = worktree.path;
    }
    /// A branch off the base that writes `text` to `file`.
    std::string side(const std::string& branch, const std::string& text, const std::string& file = "README") {
        git(repo, {"checkout", "-q", "-b", branch, base});
        write(repo / file, text);
        std::string commit = commitAll(repo, "on " + branch);
        git(repo, {"checkout", "-q", "main"});
        return commit;
    }
    fs::path repo, folder;
    std::string base;
    Worktree worktree;
};

TEST_F(GitMerge, AContainedCommitChangesNothingAndAFastForwardStillMakesAMergeCommit) {
    EXPECT_EQ(Git::merge(worktree, base, "Merge base"), (MergeOutcome{MergeOutcome::merged{base}}));

    std::string ahead = side("ahead", "ahead\n");
    MergeOutcome outcome = Git::merge(worktree, "ahead", "Merge ahead");
    std::string head = headOf(folder);
    EXPECT_EQ(outcome, (MergeOutcome{MergeOutcome::merged{head}}));
    // Git could fast-forward here, since base is an ancestor of ahead. Two parents in %P, base
    // first and ahead second, prove that a merge commit was made. This test configures no
    // identity, so the committer is the engine's own.
    EXPECT_EQ(git(folder, {"log", "-1", "--format=%P|%s|%cn <%ce>"}),
              base + " " + ahead + "|Merge ahead|Fern Bright <fernbright@localhost>\n");
}

TEST_F(GitMerge, TheRepositorysIdentityMakesTheMergeCommit) {
    git(repo, {"config", "user.name", "Ada"});
    git(repo, {"config", "user.email", "ada@example.com"});
    side("ahead", "ahead\n");
    Git::merge(worktree, "ahead", "Merge ahead");
    EXPECT_EQ(git(folder, {"log", "-1", "--format=%an <%ae>"}), "Ada <ada@example.com>\n");
}

TEST_F(GitMerge, ConflictsAreListedUntilTheMergeIsAbandoned) {
    side("one", "one\n");
    side("two", "two\n");
    // The leading space and the tab would be lost or escaped if git's output were trimmed or read
    // in its quoted form, so the listing has to return the name byte for byte.
    side("three", "three\n", " spaced\tname");
    side("four", "four\n", " spaced\tname");
    write(folder / "keep", "x\n");
    MergeOutcome first = Git::merge(worktree, "one", "Merge one");
    ASSERT_EQ(first, (MergeOutcome{MergeOutcome::merged{headOf(folder)}}));
    ASSERT_EQ(Git::merge(worktree, "three", "Merge three").value.index(), 0u);
    // Branch one turned README from the base's text into "one" and branch two into "two", so git
    // cannot choose and README is left unmerged.
    EXPECT_EQ(Git::merge(worktree, "two", "Merge two"), (MergeOutcome{MergeOutcome::conflict{{"README"}}}));
    EXPECT_EQ(Git::unresolved(worktree), std::vector<std::string>{"README"});
    Git::abortMerge(worktree);
    EXPECT_EQ(Git::merge(worktree, "four", "Merge four"),
              (MergeOutcome{MergeOutcome::conflict{{" spaced\tname"}}}));

    Git::abortMerge(worktree);
    EXPECT_EQ(Git::unresolved(worktree), std::vector<std::string>{});
    EXPECT_EQ(git(folder, {"status", "--porcelain"}), "?? keep\n");
    EXPECT_NO_THROW(Git::abortMerge(worktree));
}

TEST_F(GitMerge, RefusedMergesAreReportedAndAListingGitCannotMakeIsNoEmptyOne) {
    try {
        Git::merge(worktree, "nowhere", "Merge");
        FAIL() << "no error";
    } catch (const HostError& error) {
        EXPECT_THAT(error.description, StartsWith("git merge: merge: nowhere - not something we can merge"));
    }
    // Read as an option, this name would abandon a merge instead of starting one, so it has to be
    // refused.
    EXPECT_THROW(Git::merge(worktree, "--abort", "Merge"), HostError);

    // Where the index cannot be read, or no git may run, nothing is known to be resolved.
    write(repo / ".git" / "worktrees" / "group" / "index", "not an index, but long enough to be read as one");
    // An index file starts with a fixed signature, which this text lacks, so git fails while
    // reading it. An empty list here would look like a merge with nothing left to resolve.
    EXPECT_THAT([&] { Git::unresolved(worktree); },
                ::testing::ThrowsMessage<HostError>(StartsWith("git diff: error: bad signature")));
    // In a linked worktree .git is a small file that points to the repository's record of it.
    // Without it the listing is refused, while abortMerge still returns quietly.
    fs::remove(folder / ".git");
    EXPECT_THAT([&] { Git::unresolved(worktree); },
                ::testing::ThrowsMessage<HostError>(StartsWith("This worktree no longer points")));
    EXPECT_NO_THROW(Git::abortMerge(worktree));
}

TEST_F(GitMerge, TheUsersMergeSettingsNeitherRefuseNorStopNorRewordTheEnginesMerges) {
    struct Case {
        std::string key, value;
    };
    const Case cases[] = {
        {"merge.verifySignatures", "true"},                // the engine's commits are unsigned
        {"merge.log", "true"},                             // would add the merged commits to the message
        {"branch.fern/group.mergeOptions", "--no-commit"}, // stops before the commit, nothing unmerged
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        git(repo, {"config", c.key, c.value});
        std::string branch = "side" + std::to_string(++n);
        std::string before = headOf(folder);
        // A file of its own per round, side1.txt and so on, keeps the merges free of conflicts, so
        // a failure can be put down to the setting.
        std::string merged = side(branch, branch + "\n", branch + ".txt");
        MergeOutcome outcome = Git::merge(worktree, branch, "Combine: " + branch);
        EXPECT_EQ(outcome, (MergeOutcome{MergeOutcome::merged{headOf(folder)}}));
        EXPECT_EQ(git(folder, {"log", "-1", "--format=%P|%B"}),
                  before + " " + merged + "|Combine: " + branch + "\n\n");
        EXPECT_FALSE(exists(repo / ".git" / "worktrees" / "group" / "MERGE_HEAD"));
        EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
        git(repo, {"config", "--unset", c.key});
    }
}

TEST_F(GitMerge, AResolutionTheUserRecordedIsNotReplayedUnseen) {
    git(repo, {"config", "rerere.enabled", "true"});
    // With autoUpdate git also stages a replayed resolution, so the conflict would vanish from the
    // list of unmerged paths.
    git(repo, {"config", "rerere.autoUpdate", "true"});
    side("one", "one\n");
    side("two", "two\n");
    // The user merges the two in their own checkout and resolves the conflict: git records it.
    git(repo, {"checkout", "-q", "-b", "mine", "one"});
    // This merge is meant to stop at the README conflict, so its result is not checked. Git notes
    // the conflict here and its resolution at the commit below.
    Subprocess::run(Git::binary(),
                    {"-c", "user.name=Ada", "-c", "user.email=ada@example.com", "merge", "-q", "two"},
                    repo.string(), std::nullopt, std::nullopt, 60);
    write(repo / "README", "one and two\n");
    commitAll(repo, "resolved");
    git(repo, {"checkout", "-q", "main"});
    ASSERT_FALSE(fs::is_empty(repo / ".git" / "rr-cache")) << "the resolution is recorded";

    ASSERT_EQ(Git::merge(worktree, "one", "Combine: one").value.index(), 0u);
    EXPECT_EQ(Git::merge(worktree, "two", "Combine: two"),
              (MergeOutcome{MergeOutcome::conflict{{"README"}}}));
    EXPECT_EQ(Git::unresolved(worktree), std::vector<std::string>{"README"});
    Git::abortMerge(worktree);
    EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
}

TEST_F(GitMerge, RewindRestoresTrackedFilesAndDropsUntrackedButNotIgnoredOnes) {
    // The ignore rule is part of the commit that rewind returns to, so build.log is still ignored
    // there.
    write(folder / ".gitignore", "*.log\n");
    std::string ignoring = commitAll(folder, "ignore logs");
    write(folder / "README", "later\n");
    commitAll(folder, "later");
    write(folder / "README", "changed\n");
    write(folder / "stray" / "file", "x\n");
    write(folder / "build.log", "x\n");

    Git::rewind(worktree, ignoring);
    EXPECT_EQ(headOf(folder), ignoring);
    EXPECT_EQ(read(folder / "README"), "hello\n");
    EXPECT_FALSE(exists(folder / "stray"));
    EXPECT_TRUE(exists(folder / "build.log"));
    // HEAD still names the branch, so rewind moved the branch itself rather than detaching HEAD at
    // the older commit.
    EXPECT_EQ(git(folder, {"symbolic-ref", "HEAD"}), "refs/heads/fern/group\n");
}

} // namespace
} // namespace fb::test
