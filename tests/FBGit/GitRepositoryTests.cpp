/*
 * Checks the questions put to a repository: inspect, info, resolve, the ancestor, branch and
 * change queries, and names. The tests build real repositories in the fixture's scratch folder and
 * compare the answers or, through refusal(), the sentence of the HostError. Two styles of failure
 * are kept apart: inspect, resolve and hasChanges throw, while isDirty, branchExists and
 * isAncestor answer no when git fails.
 */
#include "GitFixture.hpp"

#include "FBGit/GitRepository.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using GitRepository = GitFixture;

// Returns the error's sentence, or "accepted" when nothing was thrown, so a missing refusal shows
// up as a plain mismatch of texts. Exceptions of other types pass through.
std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const HostError& error) {
        return error.description;
    }
    return "accepted";
}

TEST_F(GitRepository, InspectRefusesWhatIsNoUsableRepository) {
    write(root.path / "file", "x");
    fs::create_directory(root.path / "plain");
    git(root.path, {"init", "-q", "--bare", "bare.git"});
    // init makes no commit, so HEAD names a branch that does not exist yet and there is no commit
    // to report.
    git(root.path, {"init", "-q", "empty"});
    struct Case {
        fs::path folder;
        std::string sentence;
    };
    for (const Case& c : std::vector<Case>{
             {root.path / "missing", "That folder does not exist"},
             {root.path / "file", "That folder does not exist"},
             {root.path / "plain", "That folder is not inside a Git repository"},
             {root.path / "bare.git", "Bare repositories are not supported"},
             {root.path / "empty",
              "This repository has no commits yet. Make a first commit, then add it again."},
         })
        EXPECT_EQ(refusal([&] { Git::inspect(c.folder.string()); }), c.sentence) << c.folder;
}

TEST_F(GitRepository, InspectReportsTheTopLevelThroughSubfoldersAndLinks) {
    auto repo = makeRepo("repo");
    fs::create_directory(repo / "sub");
    fs::create_directory_symlink(repo, root.path / "link");
    std::string head = headOf(repo);
    for (const fs::path& folder : {repo / "sub", root.path / "link"}) {
        RepoStatus status = Git::inspect(folder.string());
        EXPECT_EQ(status.root, repo.string());
        EXPECT_EQ(status.commonDir, (repo / ".git").string());
        EXPECT_EQ(status.head, head);
        EXPECT_EQ(status.branch, "main");
        EXPECT_FALSE(status.dirty);
        EXPECT_TRUE(status.warnings.empty());
    }

    // A detached linked worktree has a root of its own but shares the main repository's .git as
    // its common folder, and its branch is reported as empty.
    git(repo, {"worktree", "add", "-q", "--detach", (root.path / "linked").string()});
    write(root.path / "linked" / "new", "x");
    RepoStatus linked = Git::inspect((root.path / "linked").string());
    EXPECT_EQ(linked.root, (root.path / "linked").string());
    EXPECT_EQ(linked.commonDir, (repo / ".git").string());
    EXPECT_EQ(linked.branch, "");
    EXPECT_TRUE(linked.dirty);
}

TEST_F(GitRepository, InspectWarnsAboutSubmodulesLfsAndSparseCheckoutInThatOrder) {
    auto repo = makeRepo("repo");
    write(repo / ".gitmodules", "");
    // The leading # makes this line a comment to git, yet the LFS warning is expected: a mention
    // in the file is enough.
    write(repo / ".gitattributes", "# *.psd filter=lfs diff=lfs merge=lfs\n");
    git(repo, {"config", "core.sparseCheckout", "true"});
    EXPECT_THAT(Git::inspect(repo.string()).warnings,
                ElementsAre("Submodules are not checked out in task worktrees.",
                            "Git LFS files appear as pointers unless LFS is installed.",
                            "Sparse checkout settings are not applied to task worktrees."));

    // The byte ff cannot occur in UTF-8 text, and for such a file no LFS warning is expected even
    // though it names the filter.
    write(repo / ".gitattributes", std::string("\xff filter=lfs\n"));
    // The key is still present, so the warning has to depend on its value and not on its
    // existence.
    git(repo, {"config", "core.sparseCheckout", "false"});
    EXPECT_THAT(Git::inspect(repo.string()).warnings,
                ElementsAre("Submodules are not checked out in task worktrees."));
}

TEST_F(GitRepository, InfoListsBranchesByLastCommitWithCurrentAndDirty) {
    auto repo = makeRepo("repo");
    git(repo, {"checkout", "-q", "-b", "newer"});
    commitAll(repo, "later", "2026-03-01T00:00:00Z");
    // "older" starts at main's commit, so those two tie on date and are expected in name order,
    // after "newer" with its later commit. The current branch gets no special place: it comes last
    // here.
    git(repo, {"checkout", "-q", "-b", "older", "main"});
    write(repo / "untracked", "x");
    RepoInfo info = Git::info(repo.string());
    EXPECT_THAT(info.branches, ElementsAre("newer", "main", "older"));
    EXPECT_EQ(info.current, "older");
    EXPECT_TRUE(info.dirty);
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_EQ(info.suggestedCheck, "");
}

TEST_F(GitRepository, ResolveGivesFullCommitIdsAndRefusesOthers) {
    auto repo = makeRepo("repo");
    std::string head = headOf(repo);
    git(repo, {"tag", "v1"});
    for (const std::string& ref : std::vector<std::string>{"main", "v1", head.substr(0, 8), "HEAD"})
        EXPECT_EQ(Git::resolve(ref, repo.string()), head) << ref;
    struct Case {
        std::string ref;
        std::string sentence;
    };
    // Names with a leading dash could be taken by git as options. HEAD^{tree} and HEAD:README do
    // exist, but they name a tree and a blob, and resolve accepts commits.
    for (const Case& c : std::vector<Case>{
             {"-x", "Invalid ref"},
             {"--output=/tmp/out", "Invalid ref"},
             {"HEAD^{tree}", "Could not find 'HEAD^{tree}' in this repository"},
             {"HEAD:README", "Could not find 'HEAD:README' in this repository"},
             {"nowhere", "Could not find 'nowhere' in this repository"},
         })
        EXPECT_EQ(refusal([&] { Git::resolve(c.ref, repo.string()); }), c.sentence) << c.ref;
}

TEST_F(GitRepository, RefQueriesAnswerAndAFailingGitIsANegativeAnswer) {
    auto repo = makeRepo("repo");
    std::string first = headOf(repo);
    git(repo, {"branch", "side"});
    std::string second = commitAll(repo, "second");

    EXPECT_EQ(Git::head(repo.string()), second);
    EXPECT_TRUE(Git::isAncestor(first, second, repo.string()));
    EXPECT_TRUE(Git::isAncestor(second, second, repo.string()));
    EXPECT_FALSE(Git::isAncestor(second, first, repo.string()));
    EXPECT_TRUE(Git::branchExists("side", repo.string()));
    EXPECT_FALSE(Git::branchExists("gone", repo.string()));
    EXPECT_FALSE(Git::isDirty(repo.string()));
    write(repo / "README", "changed\n");
    EXPECT_TRUE(Git::isDirty(repo.string()));

    EXPECT_TRUE(Git::hasChanges(repo.string()));

    // The quick queries answer no for a folder that is no repository (or one that is gone) and for
    // names that name nothing or read as options.
    fs::create_directory(root.path / "plain");
    std::string plain = (root.path / "plain").string(), gone = (root.path / "gone").string();
    for (const std::string& folder : {plain, gone}) {
        EXPECT_FALSE(Git::isDirty(folder)) << folder;
        EXPECT_FALSE(Git::branchExists("main", folder)) << folder;
        EXPECT_FALSE(Git::isAncestor(first, second, folder)) << folder;
    }
    EXPECT_FALSE(Git::isAncestor("nowhere", second, repo.string()));
    EXPECT_FALSE(Git::isAncestor("-h", second, repo.string()));
    EXPECT_FALSE(Git::branchExists("-h", repo.string()));
    // The strict form keeps the failure for callers that must not mistake it for a clean tree.
    EXPECT_THAT(refusal([&] { Git::hasChanges(plain); }),
                StartsWith("git status: fatal: not a git repository"));
}

TEST_F(GitRepository, NamesListsChangesUpToTheLimitThenCountsTheRest) {
    auto repo = makeRepo("repo");
    std::string base = headOf(repo);
    // Numbering from 100 gives names of equal length, f100 to f160, so order by name is also order
    // by number.
    for (int i = 0; i < 61; ++i)
        write(repo / ("f" + std::to_string(100 + i)), "x\n");
    std::string many = commitAll(repo, "many");

    auto lines = Git::names(repo.string(), base, many, 60);
    // 61 changes with a limit of 60 give 60 names and one closing line that counts the remaining
    // 1.
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines.front(), "A f100");
    EXPECT_EQ(lines.back(), "… and 1 more");
    // At a limit of 61 the list is complete and has no closing line; at 0 it is nothing but that
    // line.
    EXPECT_EQ(Git::names(repo.string(), base, many, 61).back(), "A f160");
    EXPECT_THAT(Git::names(repo.string(), base, many, 0), ElementsAre("… and 61 more"));

    git(repo, {"mv", "f100", "moved\tname"});
    fs::remove(repo / "f101");
    std::string renamed = commitAll(repo, "rename");
    // R100 means a rename with identical content. The tab in the new name has to come through
    // unquoted, so a tab cannot mark where a name ends.
    EXPECT_THAT(Git::names(repo.string(), many, renamed, 60), ElementsAre("D f101", "R100 f100 moved\tname"));
}

} // namespace
} // namespace fb::test
