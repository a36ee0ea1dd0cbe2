/*
 * Drives the engine's worktree steps against real repositories on disk: adding, removing and
 * discarding worktrees, deleting branches, checking that a worktree still belongs to its
 * repository before git enters it, and telling a user's commit from an agent's. Worktrees mostly
 * come from `made`, which starts a branch at the commit in `base`; errors pass through `failure`,
 * which turns them into text, so their wording is tested too. Loops whose cases damage a worktree
 * or its repository put things right before the next round. The last tests show what the origin of
 * a commit changes: whether missing blobs are fetched and whether the user's hooks run.
 */
#include "GitFixture.hpp"

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRecords.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One repository, with its first commit in `base`. A test may move `base` to a later commit, as
// the sparse checkout test does, and `made` then starts its worktrees there.
class GitWorktree : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        base = headOf(repo);
    }
    Worktree made(const std::string& name) {
        // The name is used for both the folder and the branch. Git also names its record after the
        // folder's last part, so "one" gets .git/worktrees/one, and tests below reach into the
        // record by that name.
        Worktree worktree{repo.string(), (root.path / "trees" / name).string(), "fern/" + name};
        Git::addWorktree(worktree.repo, worktree.path, worktree.branch, base);
        return worktree;
    }
    /// An upstream with a branch `feature` whose blob a blobless clone of it lacks, and the clone, whose
    /// remote logs every transport started to it.
    struct PartialClone {
        fs::path clone;
        fs::path transports;
        std::string feature;
    };
    PartialClone partialClone() {
        // Without this setting the serving side ignores the filter and sends every blob, and the
        // clone would lack nothing.
        git(repo, {"config", "uploadpack.allowFilter", "true"});
        git(repo, {"checkout", "-q", "-b", "feature"});
        write(repo / "feature.txt", "feature content\n");
        std::string feature = commitAll(repo, "feature");
        // A clone checks out the branch HEAD names here. Were that still `feature`, its blob would
        // be fetched during the clone and would not be missing later.
        git(repo, {"checkout", "-q", "main"});
        fs::path transports = root.path / "transports", uploadPack = root.path / "logged-upload-pack";
        // The wrapper adds a line to the log and then hands over to the real upload-pack, so
        // transports work as usual and the log's existence shows that one was started.
        write(uploadPack,
              "#!/bin/sh\necho started >> " + transports.string() + "\nexec git-upload-pack \"$@\"\n");
        fs::permissions(uploadPack, fs::perms::owner_all);
        git(root.path, {"clone", "-q", "--filter=blob:none", "-u", uploadPack.string(),
                        "file://" + repo.string(), "clone"});
        git(root.path / "clone", {"config", "remote.origin.uploadpack", uploadPack.string()});
        // The clone itself went through the wrapper and was logged. The log starts afresh, so if
        // it exists later, a later step started the transport.
        fs::remove(transports);
        return {root.path / "clone", transports, feature};
    }
    fs::path repo;
    std::string base;
};

// Gives the error's text, or "no failure" when the body returns, so a missing error shows up as a
// plain mismatch of strings. An exception that is not a HostError passes through and fails the
// test.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const HostError& error) {
        return error.description;
    }
    return "no failure";
}

TEST_F(GitWorktree, AddMakesMissingParentsAndRefusesWhatIsInTheWay) {
    Worktree worktree = made("one");
    EXPECT_EQ(read(fs::path(worktree.path) / "README"), "hello\n");
    EXPECT_EQ(Git::head(worktree.path), base);
    EXPECT_TRUE(Git::branchExists("fern/one", repo.string()));

    // A plain file at the worktree's own path. It serves twice: here it is in the way itself, and
    // below it stands where a parent folder is needed.
    std::string occupied = (root.path / "trees" / "occupied").string();
    write(occupied, "x");
    EXPECT_EQ(failure([&] { Git::addWorktree(repo.string(), occupied, "fern/two", base); }),
              "The worktree folder already exists: " + occupied);
    // The refusal comes without a branch left behind, so the same branch name can be used for
    // another try.
    EXPECT_FALSE(Git::branchExists("fern/two", repo.string()));

    // 300 characters are more than the 255 bytes common file systems allow for one name, so making
    // the folder fails with the system's own reason, which the message quotes.
    std::string tooLong = (root.path / "trees" / std::string(300, 'n')).string();
    EXPECT_EQ(failure([&] { Git::addWorktree(repo.string(), tooLong, "fern/long", base); }),
              "The worktree folder cannot be made (File name too long): " + tooLong);
    std::string underFile = occupied + "/inside";
    EXPECT_EQ(failure([&] { Git::addWorktree(repo.string(), underFile, "fern/under", base); }),
              "The worktree folder cannot be made (Not a directory): " + underFile);
    EXPECT_FALSE(Git::branchExists("fern/long", repo.string()));

    // The path is free this time and the branch name is taken, so the refusal is git's own, passed
    // on behind "git worktree: ". Cleaning up after it must not delete a branch this call did not
    // make.
    std::string taken = failure(
        [&] { Git::addWorktree(repo.string(), (root.path / "trees" / "x").string(), "fern/one", base); });
    EXPECT_THAT(taken, StartsWith("git worktree: "));
    EXPECT_THAT(taken, HasSubstr("fatal: a branch named 'fern/one' already exists"));
    EXPECT_TRUE(Git::branchExists("fern/one", repo.string())) << "a branch that was there before stays";
    // A start that begins with a dash would be read by git as an option; it is turned down as a
    // ref instead.
    EXPECT_EQ(failure([&] {
                  Git::addWorktree(repo.string(), (root.path / "trees" / "y").string(), "fern/y", "-b");
              }),
              "Invalid ref");
}

TEST_F(GitWorktree, AStartThatGitFailsAfterMakingTheWorktreeTakesAwayWhatItMade) {
    // The user's post-checkout hook refuses: git has made the worktree and the branch, and says it failed.
    fs::path hook = repo / ".git" / "hooks" / "post-checkout";
    // Git runs this hook after the checkout and ends `worktree add` with the hook's exit status,
    // so the command fails with its work already done.
    write(hook, "#!/bin/sh\necho 'refusing, run make setup first' >&2\nexit 1\n");
    fs::permissions(hook, fs::perms::owner_all);
    std::string path = (root.path / "trees" / "hooked").string();
    std::string refused = failure([&] { Git::addWorktree(repo.string(), path, "fern/hooked", base); });
    EXPECT_THAT(refused, StartsWith("git worktree: "));
    EXPECT_THAT(refused, HasSubstr("refusing, run make setup first"));
    // The four traces of a half-made worktree: its folder, its branch, its place in git's list and
    // its record. One left over could block the second try with the same names below.
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(Git::branchExists("fern/hooked", repo.string()));
    EXPECT_FALSE(Git::ownsWorktree(repo.string(), path));
    EXPECT_FALSE(exists(repo / ".git" / "worktrees" / "hooked"));

    // The same names work once the hook agrees.
    fs::remove(hook);
    Git::addWorktree(repo.string(), path, "fern/hooked", base);
    EXPECT_EQ(Git::head(path), base);
}

TEST_F(GitWorktree, ATaskWorktreeIsAWholeCheckoutWhateverSparseSettingsTheUsersCheckoutHas) {
    write(repo / "docs" / "guide.md", "guide\n");
    write(repo / "src" / "main.c", "int main;\n");
    base = commitAll(repo, "docs and src");
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> sparse; // git commands that make the user's checkout sparse
    };
    // Two places a sparse checkout can reach a new worktree from. core.sparseCheckout in the
    // shared config is read by linked worktrees as well, and read-tree applies the patterns to the
    // user's files. `sparse-checkout set` writes to the checkout's own config.worktree, which git
    // copies when it adds a worktree.
    const Case cases[] = {
        {"patterns, settings shared",
         {{"config", "core.sparseCheckout", "true"}, {"read-tree", "-mu", "HEAD"}}},
        {"cone mode, settings of its own", {{"sparse-checkout", "set", "--cone", "src"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(repo / ".git" / "info" / "sparse-checkout", "/src/\n");
        for (const auto& command : c.sparse)
            git(repo, command);
        // Makes sure the user's checkout really is sparse; otherwise the rest of the round would
        // pass without testing anything.
        ASSERT_FALSE(exists(repo / "docs"));
        // Takes a picture of the user's checkout to compare before and after: the index entries
        // with their skip marks, the bytes of the settings, patterns and index, and the paths
        // outside .git. A missing file adds nothing, so one that appears with content changes the
        // picture.
        auto users = [&] {
            std::string state = git(repo, {"ls-files", "-t"});
            for (const char* file : {"config", "config.worktree", "info/sparse-checkout", "index"})
                state += exists(repo / ".git" / file) ? read(repo / ".git" / file) : "";
            for (const auto& entry : fs::recursive_directory_iterator(repo))
                if (entry.path().string().find("/.git") == std::string::npos) state += entry.path().string();
            return state;
        };
        std::string before = users();

        Worktree worktree = made("sparse" + std::to_string(++n));
        fs::path folder = worktree.path;
        EXPECT_EQ(read(folder / "docs" / "guide.md"), "guide\n");
        // With the user's patterns in force, git add would turn down a file in docs. Finding it in
        // the saved commit shows that the worktree's index is not sparse either.
        write(folder / "docs" / "new.md", "outside the cone\n");
        write(folder / "src" / "new.c", "inside\n");
        std::string head = Git::snapshot(worktree, "Save");
        EXPECT_EQ(git(folder, {"show", head + ":docs/new.md"}), "outside the cone\n");
        EXPECT_EQ(git(folder, {"show", head + ":src/new.c"}), "inside\n");
        EXPECT_EQ(users(), before);

        // Brings docs back into the user's checkout, so the next case makes it sparse from a whole
        // one.
        git(repo, {"sparse-checkout", "disable"});
    }
}

TEST_F(GitWorktree, EveryNewWorktreeHasASettingsFileOfItsOwnBesideItsPointers) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> users; // git commands in the user's checkout
        std::string own;                             // what the new worktree's own settings hold
    };
    // The order counts: the second case's settings stay in the repository, so the case without any
    // must come first. There the file is expected to exist and be empty. In the second,
    // extensions.worktreeConfig makes `config --worktree` write to the checkout's own file, whose
    // content the new worktree's file then holds.
    const Case cases[] = {
        {"no settings of its own", {}, ""},
        {"the checkout's own settings, copied by git",
         {{"config", "extensions.worktreeConfig", "true"}, {"config", "--worktree", "user.name", "Own"}},
         "[user]\n\tname = Own\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& command : c.users)
            git(repo, command);
        Worktree worktree = made("own" + std::to_string(++n));
        fs::path settings = *Git::worktreeRecord(worktree.path) / "config.worktree";
        // symlink_status does not follow links, so a link to a regular file would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings)));
        EXPECT_EQ(read(settings), c.own);
    }
}

// The folder is compared as a resolved path. "alias/one" leads to the listed worktree and counts,
// and so does the repository's main checkout. "trees/on" is merely the beginning of the text
// "trees/one", and "trees" merely its parent, so neither does.
TEST_F(GitWorktree, OwnershipFollowsLinksButNotPrefixes) {
    Worktree worktree = made("one");
    fs::create_directory_symlink(root.path / "trees", root.path / "alias");
    EXPECT_TRUE(Git::ownsWorktree(repo.string(), (root.path / "alias" / "one").string()));
    EXPECT_TRUE(Git::ownsWorktree(repo.string(), repo.string()));
    EXPECT_FALSE(Git::ownsWorktree(repo.string(), (root.path / "trees" / "on").string()));
    EXPECT_FALSE(Git::ownsWorktree(repo.string(), (root.path / "trees").string()));
    // A folder git cannot list worktrees of owns none.
    EXPECT_FALSE(Git::ownsWorktree(root.path.string(), worktree.path));
    EXPECT_FALSE(Git::ownsWorktree((root.path / "gone").string(), worktree.path));
}

TEST_F(GitWorktree, RemovingFromARepositoryThatIsGoneLeavesEverythingAndDoesNotFail) {
    Worktree worktree = made("one");
    // The worktree's .git file now points to a path that is gone, and git cannot run for either
    // step. Even a forced removal then leaves the files, unlike `discardWorktree`, which takes the
    // folder away in the same state.
    fs::rename(repo, root.path / "moved");
    EXPECT_NO_THROW(Git::removeWorktree(repo.string(), worktree.path, true));
    EXPECT_NO_THROW(Git::deleteBranch(repo.string(), worktree.branch));
    EXPECT_TRUE(exists(fs::path(worktree.path) / "README"));
}

TEST_F(GitWorktree, RemovalNeedsForceForChangesAndOnlyPrunesUnlistedPaths) {
    Worktree worktree = made("one");
    write(fs::path(worktree.path) / "README", "changed\n");
    // Git itself refuses to remove a worktree with changed files unless forced; its message is
    // passed on and the folder stays for the forced try.
    EXPECT_THAT(failure([&] { Git::removeWorktree(repo.string(), worktree.path, false); }),
                StartsWith("git worktree: fatal: '"));
    Git::removeWorktree(repo.string(), worktree.path, true);
    EXPECT_FALSE(exists(worktree.path));

    Worktree vanished = made("two");
    // Deleting the folder behind git's back leaves its record, so git goes on listing the worktree
    // until the record is pruned. The removal below has to do that without a folder to remove.
    fs::remove_all(vanished.path);
    // This folder exists but was not made by git worktree. Asking to remove it must not delete
    // what it holds, even though the call does not fail.
    write(root.path / "trees" / "stranger" / "keep", "x");
    Git::removeWorktree(repo.string(), vanished.path, false);
    Git::removeWorktree(repo.string(), (root.path / "trees" / "stranger").string(), false);
    EXPECT_TRUE(exists(root.path / "trees" / "stranger" / "keep"));
    EXPECT_EQ(git(repo, {"worktree", "list", "--porcelain"}).find("two"), std::string::npos);
}

TEST_F(GitWorktree, DiscardingRemovesTheWorktreeFolderEvenWhenTheRepositoryNoLongerListsIt) {
    struct Case {
        const char* name;
        std::function<void(const Worktree&)> before;
    };
    for (const Case& c : {
             Case{"listed-with-changes",
                  [&](const Worktree& w) { write(fs::path(w.path) / "README", "changed\n"); }},
             Case{
                 "record-lost",
                 [&](const Worktree& w) {
                     // The folder's last part is also the record's name, so this takes away
                     // "record-lost" in .git/worktrees. The worktree's own .git file still points
                     // there, but git no longer lists the folder.
                     fs::remove_all(repo / ".git" / "worktrees" / fs::path(w.path).filename());
                 },
             },
             Case{"repository-gone", [&](const Worktree&) { fs::rename(repo, root.path / "moved"); }},
         }) {
        Worktree worktree = made(c.name);
        c.before(worktree);
        EXPECT_NO_THROW(Git::discardWorktree(repo.string(), worktree.path)) << c.name;
        EXPECT_FALSE(exists(worktree.path)) << c.name;
        EXPECT_NO_THROW(Git::deleteBranch(repo.string(), worktree.branch)) << c.name;
        // While the repository was away its branch could not be deleted nor its record pruned, so
        // the two checks below do not apply. It is moved back, since the last part of the test
        // needs it.
        if (exists(root.path / "moved")) {
            fs::rename(root.path / "moved", repo);
            continue;
        }
        EXPECT_FALSE(Git::branchExists(worktree.branch, repo.string())) << c.name;
        EXPECT_EQ(git(repo, {"worktree", "list", "--porcelain"}).find(c.name), std::string::npos) << c.name;
    }

    // A folder that is no worktree of any repository stays.
    write(root.path / "trees" / "stranger" / "keep", "x");
    Git::discardWorktree(repo.string(), (root.path / "trees" / "stranger").string());
    EXPECT_TRUE(exists(root.path / "trees" / "stranger" / "keep"));
}

// The agent can write the pointer, so following it when deleting would let one task remove
// another's record. The three spellings stand for another worktree's record and for the folder of
// all records, once ending in "." and once in a slash, where the last part of the path gives no
// worktree's name.
TEST_F(GitWorktree, DiscardingTakesOnlyTheWorktreesOwnGitFolderWhateverItsPointerSays) {
    // Another worktree's Git folder holds a link git must not read; the discarded worktree's ".git" file,
    // which its agent can write, points at that folder or at the folder of all worktree records.
    const fs::path records = repo / ".git" / "worktrees";
    const fs::path planted = records / "other" / "ORIG_HEAD";
    Worktree other = made("other");
    for (const std::string& pointer :
         {(records / "other").string(), (records / ".").string(), records.string() + "/"}) {
        Worktree discarded = made("discarded");
        fs::remove(planted);
        // Planted after `made`, because adding a worktree runs git in this repository and the link
        // can keep git out. For the same reason it is taken away again before the prune below.
        fs::create_symlink("/dev/zero", planted);
        write(fs::path(discarded.path) / ".git", "gitdir: " + pointer + "\n");
        try {
            Git::discardWorktree(repo.string(), discarded.path);
        } catch (const Git::GitFolderRefused&) {
            // The other folder's link keeps git out of the repository; it is named, not removed.
        }
        EXPECT_TRUE(fs::is_symlink(planted)) << pointer << ": another's folder stays";
        EXPECT_TRUE(exists(records / "other" / "gitdir")) << pointer;
        EXPECT_TRUE(exists(records / "discarded" / "gitdir"))
            << pointer << ": its own is found by its gitdir";
        fs::remove(planted);
        // The order counts: prune drops a record once its folder is gone, and git deletes a branch
        // only when no worktree has it checked out. After that the name "discarded" is free for
        // the next pointer.
        fs::remove_all(discarded.path);
        git(repo, {"worktree", "prune"});
        git(repo, {"branch", "-D", discarded.branch});
    }
}

TEST_F(GitWorktree, DeletingABranchIsQuietWhenItIsMissingAndFailsWhenItIsInUse) {
    Worktree worktree = made("one");
    git(repo, {"branch", "spare"});
    Git::deleteBranch(repo.string(), "spare");
    EXPECT_FALSE(Git::branchExists("spare", repo.string()));
    EXPECT_NO_THROW(Git::deleteBranch(repo.string(), "never"));
    // A missing branch is the state the caller wants, so it is no error. A branch a worktree has
    // checked out is one git refuses to delete, and that must reach the caller.
    EXPECT_THAT(failure([&] { Git::deleteBranch(repo.string(), worktree.branch); }),
                StartsWith("git branch: "));
}

TEST_F(GitWorktree, GitRunsOnlyInWorktreesThatStillPointHome) {
    Worktree worktree = made("one");
    made("two");
    fs::path folder(worktree.path);
    GitPlace place = Git::enter(worktree);
    EXPECT_TRUE(place.guarded);
    EXPECT_EQ(place.folder, worktree.path);

    std::string record = read(folder / ".git");
    // Cuts the path out of "gitdir: <path>" and its line end: 8 characters go in front, and 8 + 1
    // = 9 off the length. For "gitdir: /r" with its newline, 11 characters, substr(8, 2) gives
    // "/r".
    fs::path admin = fs::path(record.substr(8, record.size() - 9));
    std::string sentence = "This worktree no longer points at its repository and branch: " + worktree.path;
    struct Case {
        std::string name;
        std::function<void()> tamper;
        std::function<void()> undo;
    };
    fs::path evil = root.path / "evil";
    git(root.path, {"init", "-q", "evil"});
    // Each case breaks one link of the chain from the folder to its record, from the record to the
    // repository, or from HEAD to the task's branch. The record's commondir is normally "../..",
    // which leads from .git/worktrees/one back to .git. A change of branch counts too, even when
    // the commit stays the same.
    std::vector<Case> cases = {
        {"pointer to another repository",
         [&] { write(folder / ".git", "gitdir: " + (evil / ".git").string() + "\n"); },
         [&] { write(folder / ".git", record); }},
        {"pointer to another worktree's record",
         [&] { write(folder / ".git", "gitdir: " + (admin.parent_path() / "two").string() + "\n"); },
         [&] { write(folder / ".git", record); }},
        {"pointer replaced by a repository",
         [&] {
             fs::remove(folder / ".git");
             fs::copy(evil / ".git", folder / ".git", fs::copy_options::recursive);
         },
         [&] {
             // The tampering left a folder at .git, so it has to be removed whole before the
             // pointer file can be written there again.
             fs::remove_all(folder / ".git");
             write(folder / ".git", record);
         }},
        {"common folder moved", [&] { write(admin / "commondir", (evil / ".git").string() + "\n"); },
         [&] { write(admin / "commondir", "../..\n"); }},
        {"another branch checked out",
         [&] {
             git(folder, {"checkout", "-q", "-b", "elsewhere"});
         },
         [&] {
             git(folder, {"checkout", "-q", worktree.branch});
         }},
        {"detached",
         [&] {
             // HEAD still holds the same commit but names no branch, so comparing commits alone
             // would miss this.
             git(folder, {"checkout", "-q", "--detach"});
         },
         [&] {
             git(folder, {"checkout", "-q", worktree.branch});
         }},
    };
    // Entering must work again after each undo; that shows the refusal came from this case's
    // change and not from what an earlier one left.
    for (const Case& c : cases) {
        c.tamper();
        EXPECT_EQ(failure([&] { Git::enter(worktree); }), sentence) << c.name;
        c.undo();
        EXPECT_NO_THROW(Git::enter(worktree)) << c.name;
    }
    // A folder that is gone gives the same sentence as a tampered one, so callers have one failure
    // to handle.
    fs::remove_all(folder);
    EXPECT_EQ(failure([&] { Git::enter(worktree); }), sentence);
}

TEST_F(GitWorktree, AStartIsTheUsersWhenOneOfTheirBranchesOrTagsHoldsIt) {
    // The agent's result on an engine branch, one on a branch made under an earlier prefix, and a commit
    // no branch holds (a deleted task's).
    Worktree task = made("task");
    write(fs::path(task.path) / "a.txt", "a\n");
    std::string result = Git::snapshot(task, "result");
    git(repo, {"branch", "agents/old", result});
    // commit-tree writes a commit without moving any ref. It has the result as its parent, so refs
    // that hold the result still do not reach it.
    std::string dangling = git(repo, {"commit-tree", result + "^{tree}", "-p", result, "-m", "loose"});
    dangling.erase(dangling.find('\n'));
    // "agents/old" lies outside the "fern/" prefix and is therefore given by name. Counted as a
    // user's branch, it would make the result the user's, since it points straight at it.
    const Git::EngineBranches engine{"fern/", {"agents/old"}};
    auto origin = [&](const std::string& commit) { return Git::originOf(repo.string(), commit, engine); };

    // The task's branch reaches this commit too, as it started there. One ref of the user's is
    // enough, whatever engine branches hold it as well.
    EXPECT_EQ(origin(base), Git::Origin::user) << "main holds it";
    EXPECT_EQ(origin(result), Git::Origin::agent) << "only engine branches hold it";
    EXPECT_EQ(origin(dangling), Git::Origin::agent) << "nothing holds it";
    git(repo, {"tag", "reviewed", result});
    EXPECT_EQ(origin(result), Git::Origin::user) << "the user's tag holds it";
    git(repo, {"tag", "-d", "reviewed"});
    // The merge makes the result an ancestor of main, and holding means being reachable, not being
    // a tip. The loose commit is a child of the result, so main does not reach it and its answer
    // stays the same.
    git(repo, {"merge", "-q", "--no-ff", "-m", "take it", "fern/task"});
    EXPECT_EQ(origin(result), Git::Origin::user) << "the user merged it into main";
    EXPECT_EQ(origin(dangling), Git::Origin::agent);
    EXPECT_EQ(failure([&] { origin("-x"); }), "Invalid ref");
}

TEST_F(GitWorktree, AStartOnlyARemoteTrackingBranchOrTheCheckoutsHeadHoldsIsTheUsers) {
    // Neither is within an agent's reach: a remote-tracking branch, and HEAD detached at the user's commit.
    Worktree task = made("task");
    write(fs::path(task.path) / "a.txt", "a\n");
    std::string result = Git::snapshot(task, "result");
    write(repo / "b.txt", "b\n");
    std::string fetched = commitAll(repo, "fetched");
    git(repo, {"update-ref", "refs/remotes/origin/main", fetched});
    // Moves main back to `base`, so that the remote-tracking ref is what still holds the fetched
    // commit.
    git(repo, {"reset", "-q", "--hard", base});
    // HEAD is detached before the commit, so the new commit moves HEAD alone and no branch comes
    // to hold it.
    git(repo, {"checkout", "-q", "--detach"});
    write(repo / "c.txt", "c\n");
    std::string detached = commitAll(repo, "detached");
    const Git::EngineBranches engine{"fern/", {}};
    auto origin = [&](const std::string& commit) { return Git::originOf(repo.string(), commit, engine); };

    EXPECT_EQ(origin(fetched), Git::Origin::user) << "only origin/main holds it";
    EXPECT_EQ(origin(detached), Git::Origin::user) << "only the checkout's HEAD holds it";
    EXPECT_EQ(origin(result), Git::Origin::agent) << "only the engine's branch holds it";
}

TEST_F(GitWorktree, ACheckoutOfTheUsersWorkFetchesWhatAPartialCloneLacksOneOfAnAgentsStartsNoTransport) {
    PartialClone partial = partialClone();
    std::string clone = partial.clone.string();
    std::string agents = (root.path / "trees" / "agents").string(),
                users = (root.path / "trees" / "users").string();
    // The agent's try must come first: the user's checkout fetches the blob into the clone, and
    // from then on neither would need a transport. Without the blob git cannot write feature.txt,
    // so adding the worktree fails instead of fetching.
    EXPECT_THAT(
        failure([&] { Git::addWorktree(clone, agents, "fern/agents", partial.feature, Git::Origin::agent); }),
        StartsWith("git worktree: "));
    EXPECT_FALSE(exists(partial.transports))
        << "a transport started for an agent's work: " << read(partial.transports);
    EXPECT_FALSE(exists(agents));

    // Same clone and same commit with the other origin: the fetch is allowed, and the log shows
    // that the content came through the remote.
    Git::addWorktree(clone, users, "fern/users", partial.feature, Git::Origin::user);
    EXPECT_EQ(read(fs::path(users) / "feature.txt"), "feature content\n");
    EXPECT_TRUE(exists(partial.transports)) << "the missing blob came from nowhere";
}

TEST_F(GitWorktree, AWorktreeAtAnAgentsWorkRunsNoneOfTheUsersHooks) {
    fs::path log = root.path / "hook-log";
    fs::path hook = repo / ".git" / "hooks" / "post-checkout";
    // Git runs this hook inside the new worktree, so $PWD tells which one it ran for.
    write(hook, "#!/bin/sh\necho \"ran in $PWD\" >> " + log.string() + "\n");
    fs::permissions(hook, fs::perms::owner_all);
    std::string users = (root.path / "trees" / "users").string(),
                agents = (root.path / "trees" / "agents").string();
    Git::addWorktree(repo.string(), users, "fern/users", base, Git::Origin::user);
    Git::addWorktree(repo.string(), agents, "fern/agents", base, Git::Origin::agent);
    // The exact match proves both halves: one line for the user's worktree and none for the
    // agent's, although both were added from the same commit.
    EXPECT_EQ(read(log), "ran in " + users + "\n");
    EXPECT_EQ(read(fs::path(agents) / "README"), "hello\n");
}

} // namespace
} // namespace fb::test
