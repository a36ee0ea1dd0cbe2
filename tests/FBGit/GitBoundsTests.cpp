// What bounds the engine's git where an agent planted files for it: no git runs over a link or special file
// in a worktree's Git folder, a git that reads a file without end stops at its memory bound, and every
// failure names the step and its reason.

#include "GitFixture.hpp"
#include "tests/Eventually.hpp"
#include "tests/Refusal.hpp"

#include "FBCore/ProcessTree.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string refusedLink =
    "A file Git reads in this repository is a link or a special file, so Fern Bright runs no git in it: ";

class GitBounds : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        worktree = addTaskWorktree(repo, headOf(repo));
        record = repo / ".git" / "worktrees" / "task";
        write(fs::path(worktree.path) / "notes.txt", "notes\n");
    }

    /// A regular file that holds nothing over `size` bytes (sparse), which no check of file types refuses.
    static void endless(const fs::path& file, std::uintmax_t size = std::uintmax_t(64) << 30) {
        fs::create_directories(file.parent_path());
        std::ofstream(file).close();
        fs::resize_file(file, size);
    }

    /// The refusal of `planted` in the task's Git folder, with the way out.
    std::string refused(const fs::path& planted) const {
        return refusedLink + planted.string() + ". Delete the task whose worktree is " + worktree.path +
               ", with its worktree, or remove that file.";
    }

    fs::path repo, record;
    Worktree worktree;
};

TEST_F(GitBounds, NoGitRunsOverALinkOrSpecialFileInTheWorktreesOwnGitFolder) {
    struct Case {
        const char* entry;
        enum { link, pipe, folderLink } kind;
    };
    const Case cases[] = {
        {"rebase-merge/head-name", Case::link},
        {"rebase-apply/onto", Case::link},
        {"HEAD", Case::link},
        {"ORIG_HEAD", Case::link},
        {"logs/HEAD", Case::link},
        {"sequencer/todo", Case::link},
        {"MERGE_MSG", Case::pipe},
        {"rebase-merge", Case::folderLink},
    };
    std::string head = read(record / "HEAD");
    for (const Case& c : cases) {
        fs::path planted = record / c.entry;
        fs::create_directories(planted.parent_path());
        fs::remove(planted);
        if (c.kind == Case::link) fs::create_symlink("/dev/zero", planted);
        if (c.kind == Case::folderLink) fs::create_directory_symlink("/dev", planted);
        if (c.kind == Case::pipe) {
            ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        }

        EXPECT_EQ(support::refusal([&] { Git::snapshot(worktree, "save"); }), refused(planted)) << c.entry;
        fs::remove(planted);
    }
    write(record / "HEAD", head);
    EXPECT_NE(Git::snapshot(worktree, "save"), headOf(repo));
}

TEST_F(GitBounds, NoGitRunsInTheRepositoryWhileAWorktreesGitFolderHoldsALink) {
    // What "worktree add" reads of every worktree: its HEAD, and the branch a rebase there works on.
    for (const char* entry : {"HEAD", "rebase-merge/head-name"}) {
        fs::path planted = record / entry;
        std::string kept = exists(planted) ? read(planted) : "";
        fs::create_directories(planted.parent_path());
        fs::remove(planted);
        fs::create_symlink("/dev/zero", planted);

        std::string other = (root.path / "trees" / "other").string();
        EXPECT_EQ(support::refusal([&] { Git::addWorktree(repo.string(), other, "fern/other", "HEAD"); }),
                  refused(planted))
            << entry;
        EXPECT_FALSE(exists(other)) << entry;

        fs::remove(planted);
        if (!kept.empty()) write(planted, kept);
    }
    Git::addWorktree(repo.string(), (root.path / "trees" / "other").string(), "fern/other", "HEAD");
}

TEST_F(GitBounds, WhatGitDoesNotReadInAWorktreesGitFolderStopsNoGit) {
    // The user's own linked worktree, where an editor writes the commit message and a submodule is set up.
    fs::path users = root.path / "users";
    git(repo, {"worktree", "add", "-q", "-b", "users", users.string()});
    fs::path usersRecord = repo / ".git" / "worktrees" / "users";
    struct Case {
        fs::path planted;
        enum { link, pipe } kind;
    };
    const Case cases[] = {
        {usersRecord / ".#COMMIT_EDITMSG", Case::link},
        {usersRecord / "modules" / "lib" / "hooks" / "pre-commit", Case::link},
        {record / "modules" / "lib" / "hooks" / "post-checkout", Case::link},
        {record / "info" / "exclude", Case::pipe},
        {record / "notes" / "deep" / "socket-like", Case::pipe},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.planted.parent_path());
        if (c.kind == Case::link) fs::create_symlink("user@host.1234:1700000000", c.planted);
        if (c.kind == Case::pipe) {
            ASSERT_EQ(::mkfifo(c.planted.c_str(), 0600), 0);
        }
    }
    EXPECT_EQ(Git::info(GitPlace(repo.string())).current, "main");
    Git::addWorktree(repo.string(), (root.path / "trees" / "other").string(), "fern/other", "HEAD");
    EXPECT_NE(Git::snapshot(worktree, "save"), headOf(repo));
    EXPECT_EQ(Git::head(GitPlace(users.string())), headOf(repo));
}

TEST_F(GitBounds, AGitReadingAFileWithoutEndStopsAtItsMemoryBoundAndSaysSo) {
    endless(record / "rebase-merge" / "head-name");
    // The status of the question whether anything changed reads the file a rebase there works on.
    EXPECT_EQ(support::refusal([&] { Git::hasChanges(Git::enter(worktree)); }),
              "git status: ran out of its memory bound of 1 GiB (a file it reads may have no end, such as a "
              "link to a device)");
}

TEST_F(GitBounds, AGitThatOutlivesItsTimeOutNamesItsStep) {
    // Listing the untracked files opens sub/.gitignore, a pipe no one writes.
    write(fs::path(worktree.path) / "sub" / "notes.txt", "notes\n");
    ASSERT_EQ(::mkfifo((fs::path(worktree.path) / "sub" / ".gitignore").c_str(), 0600), 0);
    EXPECT_EQ(support::refusal([&] { Git::changed(worktree, headOf(repo), 0.5); }),
              "git ls-files: timed out after 0.5 seconds");
}

TEST_F(GitBounds, AGitEndedWithoutAWordIsToldWithItsStatus) {
    write(fs::path(worktree.path) / "sub" / "notes.txt", "notes\n");
    ASSERT_EQ(::mkfifo((fs::path(worktree.path) / "sub" / ".gitignore").c_str(), 0600), 0);
    auto listing = std::async(std::launch::async, [&] {
        return support::refusal([&] {
            Git::must({"ls-files", "--others", "--exclude-standard"}, GitPlace(worktree.path));
        });
    });
    // Killed as the system kills a process that takes all memory.
    // This process's children are git and the keeper that outlives it.
    std::vector<pid_t> gits;
    auto running = [&] {
        gits = ProcessTree::descendants(::getpid());
        std::erase_if(gits, [](pid_t pid) {
            std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
            std::string comm;
            return !std::getline(name, comm) || comm != "git";
        });
        return !gits.empty();
    };
    ASSERT_TRUE(eventually(running, 4s, 5ms));
    for (pid_t git : gits)
        ::kill(git, SIGKILL);
    EXPECT_EQ(listing.get(), "git ls-files: ended with status 9 and no message");
}

TEST_F(GitBounds, AGitThatCannotStartNamesItsStep) {
    std::string gone = (root.path / "gone").string();
    EXPECT_EQ(support::refusal([&] {
                  Git::must({"status", "--porcelain"}, GitPlace(gone));
              }),
              "git status: " + gone + ": No such file or directory");
}

} // namespace
} // namespace fb::test
