// A repository whose large files git-lfs keeps as pointers: wherever its filter is configured, a task's
// worktree is checked out through it and its result commits pointers, and the review shows what git shows.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitLfs.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

const std::string lfsFilter = "[filter \"lfs\"]\n"
                              "\tprocess = git-lfs filter-process\n"
                              "\trequired = true\n"
                              "\tclean = git-lfs clean -- %f\n"
                              "\tsmudge = git-lfs smudge -- %f\n";
const std::string pointerStart = "version https://git-lfs.github.com/spec/v1\n";

std::string content(int size, char seed) {
    std::string text;
    for (int i = 0; i < size; ++i)
        text += static_cast<char>('a' + (i * 7 + seed) % 26);
    return text;
}

class GitLfs : public GitFixture {
protected:
    /// The patches git itself shows between two commits, one per file.
    std::vector<std::string> gitsPatches(const fs::path& repo, const std::string& base,
                                         const std::string& head) {
        std::vector<std::string> out;
        for (Git::PatchPart& part :
             Git::split(git(repo, {"diff", "--no-color", "--no-ext-diff", "-M", "--unified=3", base, head})))
            out.push_back(std::move(part.text));
        return out;
    }
    static std::vector<std::string> patches(const std::vector<FileDiff>& files) {
        std::vector<std::string> out;
        for (const FileDiff& file : files)
            out.push_back(file.patch);
        return out;
    }
};

TEST_F(GitLfs, TheResultHoldsPointersWhereverTheFilterIsConfigured) {
    enum class Place { system, user, xdg, repository };
    struct Row {
        const char* name;
        Place place;
    };
    const fs::path home = root.path / "home", system = root.path / "system-gitconfig";
    for (const Row& row : {Row{"system", Place::system}, Row{"user", Place::user}, Row{"xdg", Place::xdg},
                           Row{"repository", Place::repository}}) {
        SCOPED_TRACE(row.name);
        // The system-wide file as Debian's git-lfs package writes it, here a stand-in.
        ScopedVariable noSystem("GIT_CONFIG_NOSYSTEM", std::nullopt);
        ScopedVariable systemFile("GIT_CONFIG_SYSTEM", system.string());
        write(system, row.place == Place::system ? lfsFilter : "");
        write(home / ".gitconfig", row.place == Place::user ? lfsFilter : "");
        write(root.path / "config" / "git" / "config", row.place == Place::xdg ? lfsFilter : "");
        fs::path repo = makeRepo(std::string("repo-") + row.name);
        if (row.place == Place::repository)
            write(repo / ".git" / "config", read(repo / ".git" / "config") + lfsFilter);

        git(repo, {"lfs", "track", "*.bin"});
        write(repo / "data1.bin", content(3000, 1));
        std::string base = commitAll(repo, "data");
        std::string pointer = git(repo, {"cat-file", "-p", base + ":data1.bin"});
        ASSERT_THAT(pointer, StartsWith(pointerStart));

        Worktree worktree = addTaskWorktree(repo, base);
        fs::path tree = worktree.path;
        EXPECT_EQ(read(tree / "data1.bin"), content(3000, 1)) << "checked out through the filter";
        // The agent wrote a note and a new tracked file, and wrote the old one again unchanged.
        write(tree / "notes.txt", "notes\n");
        write(tree / "data2.bin", content(4000, 2));
        write(tree / "data1.bin", content(3000, 1));

        auto live = Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160'000, 2'400'000);
        std::string result = Git::snapshot(worktree, "save");
        auto blob = [&](const std::string& commit, const char* file) {
            return git(repo, {"rev-parse", commit + ":" + file});
        };
        EXPECT_EQ(blob(result, "data1.bin"), blob(base, "data1.bin"));
        std::string added = git(repo, {"cat-file", "-p", blob(result, "data2.bin").substr(0, 40)});
        EXPECT_THAT(added.substr(0, 200), StartsWith(pointerStart));
        EXPECT_EQ(git(repo, {"diff", "--name-only", base, result}), "data2.bin\nnotes.txt\n");

        auto saved = Git::diff(GitPlace(repo.string()), base, result, 300, 160'000, 2'400'000);
        EXPECT_EQ(patches(saved), gitsPatches(repo, base, result));
        EXPECT_EQ(live, saved);
        Git::removeWorktree(repo.string(), worktree.path, true);
        Git::deleteBranch(repo.string(), worktree.branch);
    }
}

TEST_F(GitLfs, AnAgentsWorkIsCheckedOutWithTheObjectsTheRepositoryHoldsAndPointersForTheRest) {
    fs::path repo = makeRepo("repo");
    // The user's own transfer program for git-lfs, and downloads that must not fail.
    const fs::path transfer = root.path / "transfer", transferRan = root.path / "transfer-ran";
    write(transfer, "#!/bin/sh\ntouch " + transferRan.string() + "\nexit 1\n");
    fs::permissions(transfer, fs::perms::owner_all);
    write(repo / ".git" / "config",
          read(repo / ".git" / "config") + lfsFilter +
              "[lfs]\n\tstandalonetransferagent = mine\n\tskipdownloaderrors = false\n"
              "[lfs \"customtransfer.mine\"]\n\tpath = " +
              transfer.string() + "\n");
    std::string base = headOf(repo);
    // The agent's result names a host for git-lfs (nothing listens there), an object its save stored, and
    // one that exists nowhere.
    Worktree agent = addTaskWorktree(repo, base);
    const std::string missing = pointerStart + "oid sha256:" + std::string(64, 'e') + "\nsize 4000\n";
    write(fs::path(agent.path) / ".gitattributes", "*.dat filter=lfs diff=lfs merge=lfs -text\n");
    write(fs::path(agent.path) / ".lfsconfig", "[lfs]\n\turl = http://127.0.0.1:9/agent/info/lfs\n");
    write(fs::path(agent.path) / "present.dat", content(3000, 1));
    write(fs::path(agent.path) / "missing.dat", missing);
    // Another in a folder, and a pointer's text in a file git-lfs does not keep.
    write(fs::path(agent.path) / "sub dir" / "missing 2.dat", missing);
    write(fs::path(agent.path) / "pointer.txt", missing);
    std::string result = Git::snapshot(agent, "result");

    // A dependent task's start from the result, and a Combine merging it.
    Worktree dependent{repo.string(), (root.path / "trees" / "dependent").string(), "fern/dependent"};
    Git::addWorktree(dependent.repo, dependent.path, dependent.branch, result, Git::Origin::agent);
    Worktree combine{repo.string(), (root.path / "trees" / "combine").string(), "fern/combine"};
    Git::addWorktree(combine.repo, combine.path, combine.branch, base, Git::Origin::user);
    EXPECT_TRUE(Git::lfsPointers(combine).empty());
    MergeOutcome merged = Git::merge(combine, result, "Combine: agent");
    EXPECT_TRUE(std::holds_alternative<MergeOutcome::merged>(merged.value));
    for (const Worktree& worktree : {dependent, combine}) {
        SCOPED_TRACE(worktree.branch);
        EXPECT_EQ(read(fs::path(worktree.path) / "present.dat"), content(3000, 1));
        EXPECT_EQ(read(fs::path(worktree.path) / "missing.dat"), missing);
        EXPECT_EQ(Git::lfsPointers(worktree),
                  (std::vector<std::string>{"missing.dat", "sub dir/missing 2.dat"}));
    }
    EXPECT_FALSE(exists(transferRan)) << "git-lfs ran the user's transfer program for the agent's pointers";
}

} // namespace
} // namespace fb::test
