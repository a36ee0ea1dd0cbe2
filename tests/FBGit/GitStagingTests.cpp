// What a staging leaves out: the files git would read beyond what it can take in, found before git reads
// them, in the save and in a live diff alike; the rest is saved and shown as usual.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitStaging.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t GB = std::uint64_t(1) << 30;

struct Selection {
    const char* name;
    std::vector<Git::StagedFile> files;
    std::vector<std::string> leftOut;
};

void PrintTo(const Selection& selection, std::ostream* out) {
    *out << selection.name;
}

class StagingSelection : public ::testing::TestWithParam<Selection> {};

TEST_P(StagingSelection, TakesTheSmallestFirstWithinTheBound) {
    EXPECT_EQ(Git::leftOut(GetParam().files), GetParam().leftOut);
}

const Selection selections[] = {
    {"nothing", {}, {}},
    {"all within", {{"a", 1}, {"b", GB - 1}}, {}},
    {"one over the bound alone", {{"small", 10}, {"huge.bin", 400 * GB}}, {"huge.bin"}},
    {"exactly the bound", {{"whole", GB}}, {}},
    {"the largest left out, then the rest by name",
     {{"c", GB / 2}, {"a", GB / 2}, {"b", GB / 2}, {"d", 1}},
     {"b", "c"}},
    {"many within the bound each, not together", {{"x1", GB}, {"x2", GB}, {"x0", GB}}, {"x1", "x2"}},
};
INSTANTIATE_TEST_SUITE_P(Files, StagingSelection, ::testing::ValuesIn(selections),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(StagingLimit, MoreFilesToLeaveOutThanGitCanMatchIsAClearError) {
    std::vector<Git::StagedFile> files;
    for (std::size_t i = 0; i <= Git::leftOutLimit + 1; ++i)
        files.push_back({"f" + std::to_string(i), GB});
    EXPECT_THAT([&] { Git::leftOut(files); },
                ::testing::ThrowsMessage<HostError>(
                    "Too many files are too large for Git to take in: 1001. Remove them, or list them in "
                    ".gitignore."));
}

class GitStaging : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        write(repo / "grows.txt", "small\n");
        base = commitAll(repo, "base");
        worktree = addTaskWorktree(repo, base);
        folder = worktree.path;
    }
    /// Makes `file` a sparse file of `size` bytes: no disk used.
    static void sparse(const fs::path& file, std::uintmax_t size) {
        if (!fs::exists(file)) write(file, "");
        fs::resize_file(file, size);
    }
    fs::path repo, folder;
    std::string base;
    Worktree worktree;
};

TEST_F(GitStaging, ANewAndAGrownSparseFileAreLeftOutOfTheSaveAndNamed) {
    sparse(folder / "huge.bin", 400 * GB);
    sparse(folder / "grows.txt", 2 * GB);
    write(folder / "small.txt", "small\n");
    fs::create_symlink("/dev/zero", folder / "zero");
    std::vector<std::string> leftOut;
    std::string saved = Git::snapshot(worktree, "save", &leftOut);
    EXPECT_THAT(leftOut, ElementsAre("grows.txt", "huge.bin"));
    // The link is saved as a link; the grown file keeps what it held before.
    EXPECT_EQ(git(repo, {"ls-tree", "--name-only", "-r", saved}), "README\ngrows.txt\nsmall.txt\nzero\n");
    EXPECT_EQ(git(repo, {"show", saved + ":grows.txt"}), "small\n");
    EXPECT_EQ(fs::file_size(folder / "huge.bin"), 400 * GB);
}

TEST_F(GitStaging, ALiveDiffLeavesOutWhatTheSaveWouldAndKeepsTheIndexAlone) {
    sparse(folder / "huge.bin", 400 * GB);
    write(folder / "small.txt", "small\n");
    std::vector<FileDiff> files =
        Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160'000, 2'400'000);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "small.txt");
    EXPECT_THAT(git(folder, {"diff", "--cached", "--name-only"}), IsEmpty());
}

TEST_F(GitStaging, ALiveDiffsGitGetsTheTimeWhatItReadsNeedsAndNoMore) {
    write(folder / "small.txt", "small\n");
    GitPlace place = Git::enter(worktree);
    Git::Staging live = Git::liveStaging(place, {});
    EXPECT_LT(live.timeout, 20);
    EXPECT_EQ(Git::saveStaging(place).timeout, Git::defaultTimeout);
}

TEST_F(GitStaging, ALiveDiffSeesWhatAFlagOfTheWorktreesOwnIndexHides) {
    write(folder / "grows.txt", "grown\n");
    write(folder / "hidden.txt", "new\n");
    git(folder, {"add", "hidden.txt"});
    git(folder, {"update-index", "--assume-unchanged", "grows.txt"});
    git(folder, {"update-index", "--skip-worktree", "hidden.txt"});
    std::vector<std::string> paths;
    for (const FileDiff& file : Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160'000, 2'400'000))
        paths.push_back(file.path);
    EXPECT_THAT(paths, ElementsAre("grows.txt", "hidden.txt"));
}

/// A repository whose own files add up to more than a staging takes in: what a live diff leaves out is
/// decided from the files that changed, not from every file it tracks.
class LargeRepository : public GitFixture {
protected:
    /// Commits `count` sparse files of `size` bytes under `folder` in `repo`.
    void trackSparse(const fs::path& repo, const std::string& folder, int count, std::uintmax_t size) {
        fs::create_directories(repo / folder);
        for (int i = 0; i < count; ++i) {
            fs::path file = repo / folder / ("f" + std::to_string(i) + ".bin");
            write(file, "");
            fs::resize_file(file, size);
        }
    }
    /// Commits all of `repo`: gigabytes to hash, which a loaded machine takes minutes over.
    std::string commitLarge(const fs::path& repo) {
        git(repo, {"add", "-A"}, {}, 240);
        git(repo, {"commit", "-q", "-m", "large"}, {}, 240);
        return headOf(repo);
    }
    static std::vector<std::string> liveDiffPaths(const fs::path& repo, const std::string& base) {
        std::vector<std::string> paths;
        for (const FileDiff& file :
             Git::diff(GitPlace(repo.string()), base, std::nullopt, 300, 160'000, 2'400'000))
            paths.push_back(file.path);
        return paths;
    }
};

TEST_F(LargeRepository, AChangedFileLargerThanEachUnchangedOneIsShown) {
    constexpr std::uintmax_t MB = 1 << 20;
    fs::path repo = makeRepo("repo");
    trackSparse(repo, "kept", 2, 320 * MB);
    write(repo / "changed.bin", "");
    fs::resize_file(repo / "changed.bin", 400 * MB);
    std::string base = commitLarge(repo);
    ASSERT_GT(2 * 320 * MB + 400 * MB, Git::stagingBound);
    {
        std::fstream changed(repo / "changed.bin", std::ios::in | std::ios::out | std::ios::binary);
        changed << "changed";
    }
    EXPECT_THAT(liveDiffPaths(repo, base), ElementsAre("changed.bin"));
}

TEST_F(LargeRepository, AThousandFilesPastTheBoundThatDidNotChangeFailNothing) {
    fs::path repo = makeRepo("repo");
    trackSparse(repo, "data", 2'100, 1 << 20);
    write(repo / "small.txt", "one\n");
    std::string base = commitLarge(repo);
    write(repo / "small.txt", "two\n");
    EXPECT_THAT(liveDiffPaths(repo, base), ElementsAre("small.txt"));
}

} // namespace
} // namespace fb::test
