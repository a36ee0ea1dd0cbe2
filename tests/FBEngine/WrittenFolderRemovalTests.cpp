// Every folder an agent or a run wrote goes whatever rights an agent took from its folders, and never
// through a link it left there.

#include "FBCore/TmuxFolder.hpp"
#include "FBEngine/Engine.hpp"
#include "FBGit/GitWorktree.hpp"
#include "tests/AsTheUser.hpp"
#include "tests/TempFolder.hpp"
#include "tests/TestRepository.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// Each row makes one folder and names the call that must remove it. The loop plants the same
// locked folder and link in all of them, so a new kind of removal needs only a row.
TEST(WrittenFolders, EachRemovalTakesLockedFoldersAndNothingALinkNames) {
    TempFolder root;
    isolateHome(root.path);
    // Given mode 0400 next, so a removal that changes rights through the planted link would show
    // as another mode.
    fs::path outside = root.write("outside.txt", "the user's");
    ::chmod(outside.c_str(), 0400);
    fs::path repo = support::makeRepository(root.path);
    std::string base = support::gitText(repo, {"rev-parse", "HEAD"});
    auto worktree = [&](const std::string& name) {
        std::string path = (root.path / "trees" / name).string();
        Git::addWorktree(repo.string(), path, "fern/" + name, base);
        return path;
    };
    fs::path records = repo / ".git" / "worktrees";
    fs::path data = root.path / "data";
    // Outside the rows because `made` fills it and `removal` lets it go; resetting this pointer is
    // what removes the folder.
    std::shared_ptr<const TmuxFolder> tmux;
    std::string discarded;

    struct Row {
        const char* name;
        /// Makes the folder the removal takes; its path.
        std::function<fs::path()> made;
        std::function<void()> removal;
    };
    const Row rows[] = {
        {"a child's tmux folder",
         [&] {
             tmux = TmuxFolder::make();
             return fs::path(tmux->path());
         },
         [&] { tmux.reset(); }},
        {"objects an earlier engine's sessions left",
         [&] {
             fs::create_directories(data / "agents" / "objects");
             return data / "agents" / "objects";
         },
         [&] {
             // The engine is built and destroyed within this call, so the folder must be gone by
             // the end of its short life.
             EngineFront engine(EngineOptions{data, false, "test"});
         }},
        {"a discarded worktree its repository no longer lists",
         [&] {
             discarded = worktree("unlisted");
             // Without this record Git no longer knows the worktree, so the removal cannot rely on
             // Git's own list.
             fs::remove_all(records / "unlisted");
             return fs::path(discarded);
         },
         [&] { Git::discardWorktree(repo.string(), discarded); }},
        {"a discarded worktree's Git folder holding a link",
         [&] {
             discarded = worktree("linked");
             // Creating a link fails where a file already exists; removing one that is absent is
             // no error.
             fs::remove(records / "linked" / "ORIG_HEAD");
             fs::create_symlink(outside, records / "linked" / "ORIG_HEAD");
             return records / "linked";
         },
         [&] { Git::discardWorktree(repo.string(), discarded); }},
    };
    for (const Row& row : rows) {
        fs::path folder = row.made();
        // A folder with mode 0 can't be listed or emptied by its owner, so the file inside forces
        // the removal to restore rights first.
        fs::create_directories(folder / "locked");
        std::ofstream(folder / "locked" / "file") << "x";
        fs::create_symlink(outside, folder / "outside");
        ::chmod((folder / "locked").c_str(), 0);

        // Root is not held back by permission bits, so run as root the locked folder would prove
        // nothing.
        asTheUser([&] { EXPECT_NO_THROW(row.removal()) << row.name; });

        // Looks at the path itself without following it, so even a dangling link left there counts
        // as not removed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << row.name;
        struct stat info {};
        EXPECT_EQ(::stat(outside.c_str(), &info), 0) << row.name;
        EXPECT_EQ(info.st_mode & 07777, 0400u) << row.name;
        EXPECT_EQ(root.read("outside.txt"), "the user's") << row.name;
        std::error_code ignored;
        // Clears what a failed row left; the error code keeps a second failure from throwing and
        // ending the remaining rows.
        fs::remove_all(folder, ignored);
    }
}

} // namespace
} // namespace fb::test
