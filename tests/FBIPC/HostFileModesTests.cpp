// The real FernbrightHost started under the user's file-creation mask: what its git writes into the
// user's repository and a task's worktree gets the user's modes, while its own data directory stays
// private to the user.

#include "HostProgramFixture.hpp"

#include "tests/TestRepository.hpp"

#include <sys/stat.h>

namespace fb {
namespace {

namespace fs = std::filesystem;
using support::gitText;

unsigned modeOf(const fs::path& path) {
    struct stat facts {};
    ::lstat(path.c_str(), &facts);
    return facts.st_mode & 0777;
}

class HostFileModesTest : public test::HostProgramFixture {};

TEST_F(HostFileModesTest, GitWritesWithTheUsersMaskAndTheDataDirectoryStaysPrivate) {
    fs::path repo = makeRepo();
    mode_t own = ::umask(022);
    launch();
    ::umask(own);
    firstSync();
    Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::addProject{repo.string()}}});
    ASSERT_TRUE(made.ok) << made.message;
    TaskRecord done =
        waitFor(createTask(*made.entity, "@write notes.txt=Hello\n@say Done."), TaskState::reviewReady);

    // The result's commit, a loose object git wrote into the user's repository, and its folder.
    std::string commit = gitText(repo, {"rev-parse", done.branch});
    fs::path object = repo / ".git" / "objects" / commit.substr(0, 2) / commit.substr(2);
    ASSERT_TRUE(fs::exists(object)) << object;
    EXPECT_EQ(modeOf(object), 0444u) << object;
    EXPECT_EQ(modeOf(object.parent_path()), 0755u);
    // Checked out by git when the worktree was made.
    EXPECT_EQ(modeOf(fs::path(done.worktree) / "README"), 0644u);
    EXPECT_EQ(modeOf(fs::path(done.worktree)), 0755u);

    std::error_code error;
    std::size_t seen = 0;
    for (auto it = fs::recursive_directory_iterator(data, error); !error && it != fs::end(it);
         it.increment(error)) {
        ++seen;
        EXPECT_EQ(modeOf(it->path()) & 077, 0u) << it->path() << " is open to others";
    }
    EXPECT_GT(seen, 2u);
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(terminate(), 0);
}

} // namespace
} // namespace fb
