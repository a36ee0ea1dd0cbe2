// Settings of the user's that once changed how the engine's own git steps went: resets that recursed into
// submodules, commits in another encoding, new files status did not list, messages cut as comments, an
// identity git would not guess. Whatever they say, the steps go as without them.

#include "GitFixture.hpp"

#include "FBGit/GitMerge.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitRunner.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The fixture's repository records a submodule at `lib`, and the task's worktree starts at the
// commit that records it. Tests write a ~/.gitconfig through `userSettings` before the engine's
// steps run, so those steps meet the user's settings as git would read them.
class GitUserSettings : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        fs::path library = makeRepo("library");
        // Git refuses to clone a submodule from a local path by default; the option lifts that for
        // this one command and leaves no setting behind.
        git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
        base = commitAll(repo, "lib");
        worktree = addTaskWorktree(repo, base);
        folder = worktree.path;
    }
    /// The user's ~/.gitconfig.
    void userSettings(const std::string& text) { write(root.path / "home" / ".gitconfig", text); }
    /// A branch off the base that writes `text` to README.
    std::string side(const std::string& branch, const std::string& text) {
        // Starting at `base`, not at the task's branch, gives a merge two sides that have gone
        // apart. Going back to main afterwards leaves the user's checkout as the next step expects
        // it.
        git(repo, {"checkout", "-q", "-b", branch, base});
        write(repo / "README", text);
        std::string commit = commitAll(repo, "on " + branch);
        git(repo, {"checkout", "-q", "main"});
        return commit;
    }
    fs::path repo, folder;
    std::string base;
    Worktree worktree;
};

TEST_F(GitUserSettings, RewindsAndAbandonedMergesLeaveSubmodulesAloneUnderSubmoduleRecurse) {
    // With this setting git's reset and checkout go into submodules unless told otherwise.
    userSettings("[submodule]\n\trecurse = true\n");
    // The submodule is not checked out in the task's worktree.
    write(folder / "README", "changed\n");
    write(folder / "new.txt", "new\n");
    EXPECT_NO_THROW(Git::rewind(worktree, base));
    EXPECT_EQ(read(folder / "README"), "hello\n");
    EXPECT_FALSE(exists(folder / "new.txt"));

    // Both sides rewrite the one line `base` has in README: "hello" becomes "other" on the branch
    // and "mine" in the worktree. Git cannot choose, so the merge stops with README as its
    // conflict and leaves the unfinished state that is undone below.
    side("other", "other\n");
    write(folder / "README", "mine\n");
    // The save has to come before the merge: it puts "mine" into a commit, which is what the undo
    // goes back to and why no changes are left afterwards.
    Git::snapshot(worktree, "Mine");
    ASSERT_EQ(Git::merge(worktree, "other", "Combine: other"),
              (MergeOutcome{MergeOutcome::conflict{{"README"}}}));
    EXPECT_NO_THROW(Git::undoUnfinishedMerge(worktree));
    EXPECT_EQ(read(folder / "README"), "mine\n");
    EXPECT_FALSE(Git::hasChanges(Git::enter(worktree)));
}

TEST_F(GitUserSettings, AFileLargerThanTheEnginesBigFileSizeIsStreamedWhateverTheUsersThreshold) {
    // A blob held whole counts against git's memory bound: past the engine's size it is streamed into a pack,
    // never read whole and stored loose.
    userSettings("[core]\n\tbigFileThreshold = 1g\n");
    // One byte past the engine's size is the smallest file that has to be streamed. Under the
    // user's 1g a file of this size would be read whole.
    write(folder / "huge.txt", std::string(Git::bigFileSize + 1, 'x'));
    std::string saved = Git::snapshot(worktree, "huge");
    std::string blob = git(repo, {"rev-parse", saved + ":huge.txt"});
    // The line end must go: a loose object lies at objects/<first two digits>/<the rest>, and a
    // path with a newline in it would not exist whether or not the blob was stored loose.
    blob.erase(blob.find('\n'));
    EXPECT_FALSE(exists(repo / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2)))
        << "the file was read whole and stored loose";
}

TEST_F(GitUserSettings, TheEnginesCommitsAreUTF8WhateverTheEncodingSettings) {
    userSettings("[i18n]\n\tcommitEncoding = ISO-8859-1\n\tlogOutputEncoding = ISO-8859-1\n");
    write(folder / "README", "changed\n");
    std::string saved = Git::snapshot(worktree, "Café naïve");
    side("other", "hello\n");
    // The branch writes README as `base` already has it, so the task's side alone changed the file
    // and the merge completes, which is alternative 0.
    ASSERT_EQ(Git::merge(worktree, "other", "Combine: Café").value.index(), 0u);
    for (const std::string& commit : {saved, Git::head(Git::enter(worktree))}) {
        // The raw object is read because git log converts messages for output and would hide how
        // the commit was stored. A commit in another encoding carries an "encoding" header.
        std::string raw = git(repo, {"cat-file", "commit", commit});
        EXPECT_EQ(raw.find("\nencoding "), std::string::npos) << raw;
    }
    EXPECT_THAT(git(repo, {"cat-file", "commit", saved}), ::testing::EndsWith("\n\nCafé naïve\n"));
}

TEST_F(GitUserSettings, NewFilesAreChangesWhateverStatusAndSubmoduleIgnoresSay) {
    // The submodule must be checked out here, or nothing new could be left inside it.
    git(folder, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
    for (const char* settings :
         {"[status]\n\tshowUntrackedFiles = no\n", "[diff]\n\tignoreSubmodules = all\n",
          "[status]\n\tshowUntrackedFiles = no\n[diff]\n\tignoreSubmodules = all\n",
          "[status]\n\trenames = copies\n\trelativePaths = false\n"}) {
        SCOPED_TRACE(settings);
        userSettings(settings);
        write(folder / "new.txt", "new\n");
        EXPECT_TRUE(Git::hasChanges(Git::enter(worktree)));
        // Removed before the next step, so the two checks stay apart: first a new file in the
        // worktree itself, then one inside the submodule.
        fs::remove(folder / "new.txt");
        write(folder / "lib" / "new.txt", "new\n");
        EXPECT_THAT(Git::leftInSubmodules(worktree), ElementsAre("lib"));
        fs::remove(folder / "lib" / "new.txt");
    }
}

TEST_F(GitUserSettings, MessagesStayWholeUnderAStrippingCleanup) {
    // Every line beginning with "C" reads as a comment.
    userSettings("[commit]\n\tcleanup = strip\n[core]\n\tcommentChar = C\n");
    write(folder / "README", "changed\n");
    // The whole message is one line that begins with "C". Stripped as a comment it would be empty,
    // and git refuses to commit with an empty message.
    std::string saved = Git::snapshot(worktree, "Combine: the save");
    EXPECT_NE(saved, base);
    git(repo, {"checkout", "-q", "-b", "other", base});
    write(repo / "other.txt", "other\n");
    commitAll(repo, "other");
    git(repo, {"checkout", "-q", "main"});
    ASSERT_EQ(Git::merge(worktree, "other", "Combine: the merge").value.index(), 0u);
    EXPECT_EQ(git(folder, {"log", "-2", "--format=%B"}), "Combine: the merge\n\nCombine: the save\n\n");
}

TEST_F(GitUserSettings, TheEnginesCommitsTakeTheIdentityTheUserSet) {
    struct Case {
        const char* name;
        const char* settings;
        const char* author;
        const char* committer;
    };
    // The half of an identity the user set is kept and a missing half is filled in. With
    // useConfigOnly git fails instead of guessing, so a commit made without that filling would
    // throw. In the last case [author] and [committer] go before [user]: the author has a name of
    // its own and takes user.email, the committer has both of its own.
    const Case cases[] = {
        {"an e-mail alone, no guessing", "[user]\n\tuseConfigOnly = true\n\temail = ada@example.com\n",
         "Fern Bright <ada@example.com>", "Fern Bright <ada@example.com>"},
        {"a name alone, no guessing", "[user]\n\tuseConfigOnly\n\tname = Ada\n", "Ada <fernbright@localhost>",
         "Ada <fernbright@localhost>"},
        {"a name alone", "[user]\n\tname = Ada\n", "Ada <fernbright@localhost>",
         "Ada <fernbright@localhost>"},
        {"author and committer of their own, no guessing",
         "[user]\n\tuseConfigOnly = yes\n\temail = ada@example.com\n[author]\n\tname = Ada\n"
         "[committer]\n\tname = Bot\n\temail = bot@example.com\n",
         "Ada <ada@example.com>", "Bot <bot@example.com>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        userSettings(c.settings);
        // The counter gives each round new content, so there is something to save, and a new
        // branch name below, since `side` cannot create the same branch twice.
        write(folder / "README", "change " + std::to_string(++n) + "\n");
        std::string saved;
        ASSERT_NO_THROW(saved = Git::snapshot(worktree, "Save"));
        EXPECT_EQ(git(repo, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", saved}),
                  std::string(c.author) + "|" + c.committer + "\n");
        side("other" + std::to_string(n), "hello\n");
        ASSERT_EQ(Git::merge(worktree, "other" + std::to_string(n), "Combine").value.index(), 0u);
        EXPECT_EQ(git(folder, {"log", "-1", "--format=%an <%ae>|%cn <%ce>"}),
                  std::string(c.author) + "|" + c.committer + "\n");
    }
}

} // namespace
} // namespace fb::test
