/*
 * Checks what a diff gives for each changed file, from its status and counts to its patch, between
 * two commits or from a commit to a live worktree. Tests change the repository that SetUp
 * committed, commit again where they need a second side, and compare the two. A live diff must
 * also leave the worktree's index and status as they were and no temporary index behind. Others
 * cover limits, names git quotes, errors that must reach the caller, and the splitting of one
 * patch text into parts.
 */
#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <functional>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Large enough to cut nothing here: shared among the 301 files of the largest test it still leaves
// each over 3,000, and a patch there is at most 17 bytes.
constexpr std::size_t unlimited = 1'000'000;

class GitDiff : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        write(repo / "gone", "bye\n");
        write(repo / "moved", "one\ntwo\nthree\nfour\nfive\nsix\n");
        base = commitAll(repo, "base");
    }
    // base is read at the time of the call, so a test that commits a new starting point and
    // assigns it to base changes the left side of later comparisons.
    std::vector<FileDiff> between(const std::string& head, std::size_t files = unlimited,
                                  std::size_t patch = unlimited, std::size_t total = unlimited) {
        return Git::diff(repo.string(), base, head, files, patch, total);
    }
    bool indexLeftBehind() {
        for (const auto& entry : fs::directory_iterator(temp))
            if (entry.path().filename().string().starts_with("fernbright-index-")) return true;
        return false;
    }
    fs::path repo;
    std::string base;
};

/// A regular file's entry: no mode before an add, none after a delete.
FileDiff file(std::string path, std::string status, std::int64_t additions, std::int64_t deletions,
              std::string patch, std::string oldPath = {}) {
    std::string oldMode = status == "A" ? "" : "100644", newMode = status == "D" ? "" : "100644";
    return {
        std::move(path), std::move(oldPath), std::move(status), additions, deletions, false, std::move(patch),
        false,           std::move(oldMode), std::move(newMode)};
}

TEST_F(GitDiff, LiveDiffCoversTheWorktreeAndLeavesItsIndexAndStatusAlone) {
    Worktree worktree = addTaskWorktree(repo, base);
    fs::path folder = worktree.path;
    write(folder / "README", "hello\nworld\n");
    git(folder, {"add", "README"});
    // The staged README has two lines and the one on disk three, so the expected two additions
    // show that the diff reads the disk and not the index.
    write(folder / "README", "hello\nworld\nagain\n");
    fs::remove(folder / "gone");
    write(folder / "fresh", "new\n");
    write(folder / "ignored.log", "x\n");
    write(folder / ".gitignore", "*.log\n");
    // Status may refresh and rewrite the index, so it runs before the index's bytes are read for
    // comparison.
    std::string before = git(folder, {"status", "--porcelain"});
    std::string indexPath = git(folder, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
    indexPath.pop_back();
    std::string index = read(indexPath);
    // A task's worktree's record holds the index git reads there; the main worktree has no record, so the
    // live index of a place asks git.
    std::optional<fs::path> record = Git::verifiedRecord(worktree);
    ASSERT_TRUE(record);
    EXPECT_TRUE(fs::equivalent(*record / "index", indexPath));
    EXPECT_FALSE(Git::verifiedRecord(Worktree{repo.string(), repo.string(), "main"}));

    // With no head commit, base is compared with the files on disk. Both ways must give the same
    // list, and the second also runs after the first.
    const std::vector<std::pair<const char*, std::function<std::vector<FileDiff>()>>> ways = {
        {"from the place",
         [&] { return Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160000, 2400000); }},
        {"from the worktree",
         [&] { return Git::diff(Git::LiveIndex(worktree), base, 300, 160000, 2400000); }}};
    for (const auto& [name, live] : ways) {
        SCOPED_TRACE(name);
        EXPECT_THAT(live(), ElementsAre(file(".gitignore", "A", 1, 0, "@@ -0,0 +1 @@\n+*.log"),
                                        file("README", "M", 2, 0, "@@ -1 +1,3 @@\n hello\n+world\n+again"),
                                        file("fresh", "A", 1, 0, "@@ -0,0 +1 @@\n+new"),
                                        file("gone", "D", 0, 1, "@@ -1 +0,0 @@\n-bye\n")));
        EXPECT_EQ(git(folder, {"status", "--porcelain"}), before);
        EXPECT_EQ(read(indexPath), index);
        EXPECT_FALSE(indexLeftBehind());
    }
}

TEST_F(GitDiff, RenamesBinariesAndModesBetweenCommits) {
    git(repo, {"mv", "moved", "renamed"});
    write(repo / "renamed", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end; that byte also makes git treat the file as binary.
    write(repo / "picture.bin", std::string("\0\1\2\3", 4));
    chmod((repo / "README").c_str(), 0755);
    std::string head = commitAll(repo, "head");

    auto files = between(head);
    ASSERT_EQ(files.size(), 3u);
    FileDiff chmodded = file("README", "M", 0, 0, "");
    chmodded.newMode = "100755";
    EXPECT_EQ(files[0], chmodded);
    EXPECT_TRUE(files[0].modeChanged());
    FileDiff binary = file("picture.bin", "A", 0, 0, "Binary files /dev/null and b/picture.bin differ");
    binary.binary = true;
    EXPECT_EQ(files[1], binary);
    EXPECT_EQ(files[2],
              file("renamed", "R", 1, 0, "@@ -4,3 +4,4 @@ three\n four\n five\n six\n+seven\n", "moved"));

    ResultInfo counts = Git::stat(repo.string(), base, head);
    // The one addition comes from the rename and the one mode change from README; the binary file
    // counts as a file but adds no lines, and its first mode is not a change.
    EXPECT_EQ(counts, (ResultInfo{base, head, 3, 1, 0, 1}));
    EXPECT_EQ(Git::stat(repo.string(), head, head), (ResultInfo{head, head, 0, 0, 0, 0}));
}

TEST_F(GitDiff, ALinksNewTargetAndALinkMadeAFileShowTheirModes) {
    fs::create_symlink("moved", repo / "link");
    fs::create_symlink("moved", repo / "became");
    base = commitAll(repo, "links");
    fs::remove(repo / "link");
    fs::create_symlink("gone", repo / "link");
    std::string retargeted = commitAll(repo, "retargeted");
    fs::remove(repo / "became");
    write(repo / "became", "text\n");
    std::string head = commitAll(repo, "a file");

    auto files = between(retargeted);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "link");
    EXPECT_TRUE(files[0].isLink());
    EXPECT_FALSE(files[0].modeChanged());
    // Git stores a link's target as its content, so a new target is an ordinary line change with
    // the mode 120000 on both sides.
    EXPECT_THAT(files[0].patch, ::testing::HasSubstr("\n+gone"));

    files = Git::diff(repo.string(), retargeted, head, unlimited, unlimited, unlimited);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "became");
    // A link turned into a regular file under the same name is a type change, which counts among
    // the modes, unlike the new target.
    EXPECT_EQ(files[0].status, "T");
    EXPECT_EQ(files[0].oldMode, "120000");
    EXPECT_EQ(files[0].newMode, "100644");
    EXPECT_TRUE(files[0].modeChanged());
    EXPECT_EQ(Git::stat(repo.string(), retargeted, head).modes, 1);
    EXPECT_EQ(Git::stat(repo.string(), base, retargeted).modes, 0);
}

TEST_F(GitDiff, FileAndPatchLimits) {
    // Names run from f1000 to f1300, all with four digits, so git's byte order is also the number
    // order and a limit of 300 drops only f1300.
    for (int i = 0; i < 301; ++i)
        write(repo / "many" / ("f" + std::to_string(1000 + i)), "x\n");
    std::string head = commitAll(repo, "many");
    auto kept = between(head, 300);
    ASSERT_EQ(kept.size(), 300u);
    EXPECT_EQ(kept.front().path, "many/f1000");
    EXPECT_EQ(kept.back().path, "many/f1299");

    std::string piece = between(head, 1).front().patch; // "@@ -0,0 +1 @@\n+x"
    auto exact = between(head, 1, piece.size());
    EXPECT_EQ(exact.front().patch, piece);
    EXPECT_FALSE(exact.front().truncated);
    auto cut = between(head, 1, piece.size() - 1);
    // The patch is 16 bytes: a limit of 16 keeps it whole and 15 drops the x. The mark that
    // follows the cut is added on top of the limit.
    EXPECT_EQ(cut.front().patch, piece.substr(0, piece.size() - 1) + "\n…");
    EXPECT_TRUE(cut.front().truncated);
}

TEST_F(GitDiff, EachFileIsSureOfAnEqualShareOfTheTotalLimit) {
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "line " + std::to_string(i) + "\n";
    write(repo / "a", lines);
    write(repo / "b", "b\n");
    write(repo / "c", "c\n");
    std::string head = commitAll(repo, "three");

    // The long patch first in git's order is cut at its share, and takes none of the others'.
    auto files = between(head, unlimited, unlimited, 3 * 40);
    ASSERT_EQ(files.size(), 3u);
    // 120 for three files is 40 each: the header line takes 18 bytes, two lines take 8 each, and
    // the last 6 go to "+line ".
    EXPECT_EQ(files[0].patch, "@@ -0,0 +1,100 @@\n+line 0\n+line 1\n+line \n…");
    EXPECT_TRUE(files[0].truncated);
    EXPECT_EQ(files[1].patch, "@@ -0,0 +1 @@\n+b");
    EXPECT_FALSE(files[1].truncated);
    EXPECT_EQ(files[2].patch, "@@ -0,0 +1 @@\n+c\n");
    EXPECT_FALSE(files[2].truncated);

    // A share is the same for each file, whatever the others leave unused.
    auto exactly = between(head, unlimited, unlimited, 3 * 16);
    EXPECT_EQ(exactly[1].patch, "@@ -0,0 +1 @@\n+b");
    EXPECT_FALSE(exactly[1].truncated);
    // With 16 each, b's patch fits exactly, while c's, last in the output and so still ending in a
    // newline, has 17 and loses it.
    EXPECT_EQ(exactly[2].patch, "@@ -0,0 +1 @@\n+c\n…");
    EXPECT_TRUE(exactly[2].truncated);
    EXPECT_FALSE(between(head, unlimited, unlimited, 3 * 17)[2].truncated);
}

TEST_F(GitDiff, EachPatchGoesToItsFileWhateverCharactersItsNameHolds) {
    // The names hold characters git quotes in its headers by default, and the last holds " b/",
    // the same characters that part the two names in a header line.
    const std::vector<std::string> names = {"a \"quoted\" name", "back\\slash", "bell\a", "del\x7f",
                                            "tab\tname",         "line\nbreak", "naïve",  "sp ace b/x"};
    const std::string lines = "1\n2\n3\n4\n5\n6\n7\n8\n";
    for (const std::string& name : names)
        write(repo / name, lines + "before\n");
    base = commitAll(repo, "names");
    // Each file's new line ends in its place in names, so a patch given to the wrong file is seen.
    for (std::size_t i = 0; i < names.size(); ++i)
        write(repo / names[i], lines + "after " + std::to_string(i) + "\n");
    git(repo, {"mv", "naïve", "naïve moved"});
    std::string head = commitAll(repo, "edits");

    auto files = between(head);
    ASSERT_EQ(files.size(), names.size());
    for (const FileDiff& file : files) {
        // The renamed file is looked up by its old name.
        auto name = std::find(names.begin(), names.end(), file.oldPath.empty() ? file.path : file.oldPath);
        ASSERT_NE(name, names.end()) << file.path;
        EXPECT_THAT(file.patch,
                    ::testing::EndsWith("\n 8\n-before\n+after " + std::to_string(name - names.begin()) +
                                        (&file == &files.back() ? "\n" : "")))
            << file.path;
        EXPECT_FALSE(file.truncated) << file.path;
    }
    EXPECT_EQ(files[5].path, "naïve moved");
    EXPECT_EQ(files[5].status, "R");
}

TEST_F(GitDiff, NamesThatAreNotUTF8StayApartEachWithItsOwnCountsAndPatch) {
    // Latin-1 names, as old archives hold: decoded as UTF-8, both would read "lat\uFFFD.txt".
    write(repo / "lat\xe9.txt", "e acute\n");
    write(repo / "lat\xe8.txt", "e grave\n");
    write(repo / "ok.txt", "ok\n");
    std::string head = commitAll(repo, "names");

    auto files = between(head);
    ASSERT_EQ(files.size(), 3u);
    // Such a name is shown quoted, with the byte as an octal escape: 0xe8 is \350 and sorts before
    // 0xe9, which is \351. The valid name stays plain.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"\"lat\\350.txt\"", "@@ -0,0 +1 @@\n+e grave"},
        {"\"lat\\351.txt\"", "@@ -0,0 +1 @@\n+e acute"},
        {"ok.txt", "@@ -0,0 +1 @@\n+ok\n"}};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(files[i].path, shown[i].first);
        EXPECT_EQ(files[i].patch, shown[i].second) << shown[i].first;
        EXPECT_EQ(files[i].additions, 1) << shown[i].first;
        EXPECT_FALSE(files[i].uncounted) << shown[i].first;
        EXPECT_FALSE(files[i].truncated) << shown[i].first;
    }

    std::vector<std::string> uncounted;
    EXPECT_EQ(Git::stat(repo.string(), base, head, &uncounted), (ResultInfo{base, head, 3, 3, 0, 0}));
    EXPECT_THAT(uncounted, ::testing::IsEmpty());
}

TEST_F(GitDiff, AFailedReadTreeLeavesNoIndexBehind) {
    // A new repository's HEAD names no commit, so git read-tree has no tree to read and fails.
    git(root.path, {"init", "-q", "empty"});
    try {
        Git::diff((root.path / "empty").string(), "HEAD", std::nullopt, 300, 160000, 2400000);
        FAIL() << "no error";
    } catch (const HostError& error) {
        EXPECT_THAT(error.description, StartsWith("git read-tree: fatal: "));
    }
    EXPECT_FALSE(indexLeftBehind());
    EXPECT_THROW(Git::diff(repo.string(), "--cached", std::nullopt, 1, 1, 1), HostError);
}

TEST_F(GitDiff, AListingGitFailsIsAFailureNotListedAgainWithoutRenames) {
    // A file renamed with a change whose earlier content is missing: finding the rename reads it and fails,
    // a listing without renames reads no file and would hide the loss.
    std::string blob = git(repo, {"rev-parse", base + ":moved"});
    blob.pop_back();
    fs::remove(repo / "moved");
    write(repo / "renamed", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
    std::string head = commitAll(repo, "renamed");
    // A loose object lies under the first two digits of its id, in a file named by the rest. The
    // removal is asserted, since the test proves nothing if the object stays.
    ASSERT_TRUE(fs::remove(repo / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2)));
    for (const auto& compare : std::vector<std::function<void()>>{
             [&] { Git::stat(GitPlace(repo.string()), base, head); }, [&] { between(head); }}) {
        try {
            compare();
            ADD_FAILURE() << "no error";
        } catch (const HostError& error) {
            EXPECT_THAT(error.description, StartsWith("git diff: "));
            EXPECT_THAT(error.description, HasSubstr(blob));
        }
    }
}

TEST(GitSplit, PartsHoldEachFilesHunksWithoutItsHeaders) {
    struct Case {
        std::string patch;
        std::vector<Git::PatchPart> parts;
    };
    // Text without a header gives no part, and a change of mode gives a part with no text. Inside
    // a hunk, a removed "-- a/kept" and an added "+++ kept" look like file headers and must stay.
    std::vector<Case> cases = {
        {"", {}},
        {"no header\n", {}},
        {"diff --git a/x b/x\nold mode 100644\nnew mode 100755\n", {{"diff --git a/x b/x", ""}}},
        {"diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n--- a/kept\n++++ kept\n"
         "diff --git a/y b/z\nsimilarity index 90%\nrename from y\nrename to z\n@@ -1 +1 @@\n-a\n+b\n",
         {{"diff --git a/x b/x", "@@ -1 +1 @@\n--- a/kept\n++++ kept"},
          {"diff --git a/y b/z", "@@ -1 +1 @@\n-a\n+b\n"}}},
        {"diff --git a/p b/p\nnew file mode 100644\nBinary files /dev/null and b/p differ\n",
         {{"diff --git a/p b/p", "Binary files /dev/null and b/p differ\n"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Git::split(c.patch), c.parts) << c.patch;
}

} // namespace
} // namespace fb::test
