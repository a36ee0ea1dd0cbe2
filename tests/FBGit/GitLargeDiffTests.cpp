// The review diff of large files: a short patch of a large file is shown whole, a long one cut at the patch
// limit and marked, and only a file git does not diff as text is listed without a patch, while the files
// around them keep theirs.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitRunner.hpp"

#include <gmock/gmock.h>

#include <map>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// Sits between two patches of files that are each over 4,000 bytes: the edited first line of
// e-moved.txt needs about 260 bytes and stays whole, while the 100 new lines of b-big.txt need
// about 5,000 and are cut.
constexpr std::size_t smallPatchLimit = 1000;

std::string lines(int count, const std::string& word) {
    std::string text;
    for (int line = 0; line < count; ++line)
        text += word + " " + std::to_string(line * 7919 % 1000) + " of a file larger than its patch may be\n";
    return text;
}

// Holds one repository with a base commit and, on top of it, uncommitted changes of each kind the
// diff must tell apart. The test can therefore compare the base first with the working tree and
// then with a commit of the same content.
class GitLargeDiff : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        write(repo / "a-small.txt", "one\n");
        // Has to be in the base commit: its removal below and the nearly equal e-moved.txt then
        // pair up as a rename.
        write(repo / "old-big.txt", lines(100, "line"));
        write(repo / "g-script.txt", lines(100, "step"));
        base = commitAll(repo, "base");

        write(repo / "a-small.txt", "two\n");
        write(repo / "b-big.txt", lines(100, "entry"));
        // A NUL byte near the start is what makes git treat a file as binary.
        write(repo / "c-image.bin", std::string(5000, '\0'));
        write(repo / "d-after.txt", "hello\n");
        // A large file whose content stays: nothing of it is too large to show.
        fs::permissions(repo / "g-script.txt", fs::perms::owner_exec, fs::perm_options::add);
        std::string moved = lines(100, "line");
        moved.replace(0, 4, "LINE");
        fs::remove(repo / "old-big.txt");
        write(repo / "e-moved.txt", moved);
        // Over the size above which git never holds a blob whole: not counted, not known to be binary.
        write(repo / "f-huge.txt", std::string(Git::bigFileSize + 1, 'x'));
    }

    // Keyed by the new path, so a renamed file is found under its present name. Two entries for
    // one path would collapse into one, which the size checks in the tests would show.
    static std::map<std::string, FileDiff> byPath(const std::vector<FileDiff>& files) {
        std::map<std::string, FileDiff> found;
        for (const FileDiff& file : files)
            found[file.path] = file;
        return found;
    }

    fs::path repo;
    std::string base;
};

TEST_F(GitLargeDiff, AOneLineEditInAFileLargerThanItsPatchMayBeShowsItsPatchWhole) {
    fs::path other = makeRepo("other");
    std::string text = lines(4200, "entry");
    // Keeps the premise true: the file must be larger than the 160,000 bytes allowed for its patch
    // below, or the test would prove nothing.
    ASSERT_GT(text.size(), 200'000u);
    write(other / "big.c", text);
    std::string before = commitAll(other, "big");
    // replace() edits text in place and returns it. Only the first line changes, so the hunk
    // covers that line and three lines of context: "-1,4 +1,4".
    write(other / "big.c", text.replace(text.find("entry 0 "), 5, "ENTRY"));
    std::string after = commitAll(other, "edit");

    // With no head the diff reads the working tree, which here equals the second commit, so both
    // rounds must give the same patch.
    for (const std::optional<std::string>& head :
         {std::optional<std::string>(after), std::optional<std::string>()}) {
        auto files = Git::diff(GitPlace(other.string()), before, head, 300, 160'000, 2'400'000);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_THAT(files[0].patch, testing::StartsWith("@@ -1,4 +1,4 @@\n-entry 0 of a file"));
        EXPECT_THAT(files[0].patch, testing::HasSubstr("\n+ENTRY 0 of a file"));
        EXPECT_FALSE(files[0].truncated);
        EXPECT_EQ(files[0].additions, 1);
        EXPECT_EQ(files[0].deletions, 1);
    }
}

TEST_F(GitLargeDiff, APatchLongerThanItsLimitIsCutAndMarkedAndAFileGitDoesNotDiffHasNone) {
    auto check = [&](const std::vector<FileDiff>& diff, const char* which) {
        auto files = byPath(diff);
        // The rename counts as one file. Checked first because operator[] below would quietly add
        // an empty entry for a missing path; a failure leaves only this lambda, not the test.
        ASSERT_EQ(files.size(), 7u) << which;
        EXPECT_THAT(files["a-small.txt"].patch, testing::HasSubstr("+two")) << which;
        EXPECT_FALSE(files["a-small.txt"].truncated) << which;
        EXPECT_THAT(files["d-after.txt"].patch, testing::StartsWith("@@ -0,0 +1 @@\n+hello")) << which;
        EXPECT_FALSE(files["d-after.txt"].truncated) << which;

        struct Row {
            const char* path;
            const char* status;
            std::int64_t additions, deletions;
            bool binary;
            const char* patchStart;
            bool truncated;
        };
        for (const Row& row :
             {Row{"b-big.txt", "A", 100, 0, false, "@@ -0,0 +1,100 @@\n+entry 0 of a file", true},
              Row{"c-image.bin", "A", 0, 0, true, "Binary files /dev/null and b/c-image.bin differ", false},
              Row{"e-moved.txt", "R", 1, 1, false, "@@ -1,4 +1,4 @@\n-line 0 of a file", false},
              Row{"f-huge.txt", "A", 0, 0, false, "", true}}) {
            const FileDiff& file = files[row.path];
            EXPECT_EQ(file.status, row.status) << which << " " << row.path;
            EXPECT_EQ(file.additions, row.additions) << which << " " << row.path;
            EXPECT_EQ(file.deletions, row.deletions) << which << " " << row.path;
            EXPECT_EQ(file.binary, row.binary) << which << " " << row.path;
            EXPECT_THAT(file.patch, testing::StartsWith(row.patchStart)) << which << " " << row.path;
            EXPECT_EQ(file.truncated, row.truncated) << which << " " << row.path;
        }
        // The row's empty patchStart matches any patch, so emptiness needs a check of its own.
        EXPECT_EQ(files["f-huge.txt"].patch, "") << which;
        // The mark comes on top of the limit: 1000 bytes plus 4 for the newline and the three-byte
        // ellipsis in UTF-8.
        EXPECT_LE(files["b-big.txt"].patch.size(), smallPatchLimit + std::string_view("\n…").size()) << which;
        EXPECT_THAT(files["b-big.txt"].patch, testing::EndsWith("\n…")) << which;
        EXPECT_EQ(files["e-moved.txt"].oldPath, "old-big.txt") << which;
        // Only the mode changed: listed as modified, with no patch and nothing cut.
        EXPECT_EQ(files["g-script.txt"].status, "M") << which;
        EXPECT_EQ(files["g-script.txt"].patch, "") << which;
        EXPECT_FALSE(files["g-script.txt"].truncated) << which;
    };

    // Runs before the commit, while the new files are still untracked, so these must be listed
    // too.
    check(Git::diff(GitPlace(repo.string()), base, std::nullopt, 300, smallPatchLimit, 2'400'000), "live");
    std::string head = commitAll(repo, "result");
    check(Git::diff(GitPlace(repo.string()), base, head, 300, smallPatchLimit, 2'400'000), "saved");

    ResultInfo result = Git::stat(GitPlace(repo.string()), base, head);
    EXPECT_EQ(result.files, 7);
    // In order: a-small.txt, b-big.txt, d-after.txt and e-moved.txt. The binary, the huge and the
    // mode-only file add no lines but are among the 7 files.
    EXPECT_EQ(result.additions, 1 + 100 + 1 + 1);
    EXPECT_EQ(result.deletions, 1 + 1);
}

// Over the big-file size git takes a file for binary without reading it and prints no counts: such a text
// file is not counted, never counted as +0 −0, whether one line of it changed or the whole of it is new.
TEST_F(GitLargeDiff, ATextFileOverTheBigFileSizeIsNotCountedBesideOnesThatAre) {
    fs::path other = makeRepo("other");
    std::string numbered;
    for (int line = 0; line < 2'700'000; ++line)
        numbered += "line " + std::to_string(10'000'000 + line) + "\n";
    ASSERT_GT(numbered.size(), Git::bigFileSize);
    // Pads to exactly 40,000,000 bytes with one last line of 2,199,999 x's. The numbered part must
    // stay below that total, or the unsigned subtraction wraps.
    std::string forty = numbered + std::string(40'000'000 - numbered.size() - 1, 'x') + "\n";
    write(other / "data.txt", forty);
    write(other / "small.txt", "one\n");
    std::string before = commitAll(other, "data");
    // Same length in and out, so the size stays; one line in 2.7 million differs.
    write(other / "data.txt", forty.replace(forty.find("line 10001000"), 4, "LINE"));
    write(other / "generated.txt", numbered);
    write(other / "small.txt", "two\n");

    auto check = [&](const std::vector<FileDiff>& diff, const char* which) {
        auto files = byPath(diff);
        ASSERT_EQ(files.size(), 3u) << which;
        for (const char* path : {"data.txt", "generated.txt"}) {
            EXPECT_TRUE(files[path].uncounted) << which << " " << path;
            // Git's own verdict of binary must not be passed on for these.
            EXPECT_FALSE(files[path].binary) << which << " " << path;
            EXPECT_EQ(files[path].additions + files[path].deletions, 0) << which << " " << path;
        }
        EXPECT_FALSE(files["small.txt"].uncounted) << which;
        EXPECT_EQ(files["small.txt"].additions, 1) << which;
    };
    GitPlace place(other.string());
    check(Git::diff(place, before, std::nullopt, 300, 160'000, 2'400'000), "live");
    std::string after = commitAll(other, "edit");
    check(Git::diff(place, before, after, 300, 160'000, 2'400'000), "saved");

    std::vector<std::string> uncounted;
    // The last argument collects the paths behind the uncounted number. Such files still count in
    // files, while the line totals come from small.txt alone.
    ResultInfo result = Git::stat(place, before, after, &uncounted);
    EXPECT_EQ(result.files, 3);
    EXPECT_EQ(result.uncounted, 2);
    EXPECT_EQ(result.additions, 1);
    EXPECT_EQ(result.deletions, 1);
    EXPECT_EQ(uncounted, (std::vector<std::string>{"data.txt", "generated.txt"}));

    // Moved as it is, the file is the same blob: nothing to read, and nothing changed in it.
    git(other, {"mv", "generated.txt", "moved.txt"});
    std::string moved = commitAll(other, "move");
    // Starts from the previous result commit, so the move is the only change between the two.
    result = Git::stat(place, after, moved);
    EXPECT_EQ(result.files, 1);
    EXPECT_EQ(result.uncounted, 0);
}

} // namespace
} // namespace fb::test
