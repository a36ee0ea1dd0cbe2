// Files git cannot compare in a short time (regenerated data: many lines drawn from a few) are left not
// counted and not shown, and never take the other files' counts and patches, nor fail the save's counts.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"

#include <gmock/gmock.h>

#include <map>

namespace fb::test {
namespace {

/// `count` lines each drawn from six short JSON lines: git's diff of two such files takes many seconds.
std::string drawnLines(int count, std::uint32_t seed) {
    static const std::array<std::string_view, 6> lines = {
        R"({"id":1,"ok":true})", R"({"id":2})", R"({"a":null})", R"({"b":[1,2]})", R"({"c":"x"})", "{}"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        text += lines[(seed >> 16) % lines.size()];
        text += '\n';
    }
    return text;
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " of a large file that git compares quickly\n";
    return text;
}

class GitDiffBudget : public GitFixture {};

TEST_F(GitDiffBudget, AFileGitCannotCompareInTimeIsNotCountedAndTheOthersAre) {
    std::filesystem::path repo = makeRepo("repo");
    std::string large = numberedLines(40'000);
    ASSERT_GT(large.size(), Git::DiffBudget{}.alone);
    write(repo / "data-1.jsonl", drawnLines(600'000, 1));
    write(repo / "data-2.jsonl", drawnLines(600'000, 2));
    write(repo / "a-large.txt", large);
    write(repo / "small.txt", "one\n");
    std::string base = commitAll(repo, "base");
    write(repo / "data-1.jsonl", drawnLines(600'000, 3));
    write(repo / "data-2.jsonl", drawnLines(600'000, 4));
    write(repo / "a-large.txt", large.replace(large.find("line 20000 "), 4, "LINE"));
    write(repo / "small.txt", "two\n");
    std::string head = commitAll(repo, "regenerated");

    // A short budget, yet many times what the large file's one-line change takes, even on a loaded machine;
    // the large file comes first in git's order, so the data files cannot spend its share.
    const Git::DiffBudget budget{.alone = Git::DiffBudget{}.alone, .total = 8, .quick = 2, .perFile = 4};
    GitPlace place(repo.string());
    std::map<std::string, FileDiff> files;
    for (FileDiff& file : Git::diff(place, base, head, 300, 160'000, 2'400'000, budget))
        files[file.path] = std::move(file);
    ASSERT_EQ(files.size(), 4u);
    for (const char* path : {"data-1.jsonl", "data-2.jsonl"}) {
        EXPECT_TRUE(files[path].uncounted) << path;
        EXPECT_TRUE(files[path].truncated) << path;
        EXPECT_EQ(files[path].patch, "") << path;
        EXPECT_EQ(files[path].additions, 0) << path;
        EXPECT_EQ(files[path].status, "M") << path;
    }
    EXPECT_EQ(files["small.txt"].patch, "@@ -1 +1 @@\n-one\n+two\n");
    EXPECT_FALSE(files["small.txt"].uncounted);
    const FileDiff& edited = files["a-large.txt"];
    EXPECT_FALSE(edited.uncounted);
    EXPECT_FALSE(edited.truncated);
    EXPECT_EQ(edited.additions, 1);
    EXPECT_EQ(edited.deletions, 1);
    EXPECT_THAT(edited.patch, testing::HasSubstr("\n-line 20000 of a large file"));
    EXPECT_THAT(edited.patch, testing::HasSubstr("\n+LINE 20000 of a large file"));

    std::vector<std::string> uncounted;
    EXPECT_EQ(Git::stat(place, base, head, &uncounted, budget), (ResultInfo{base, head, 4, 2, 2, 0}));
    EXPECT_THAT(uncounted, testing::ElementsAre("data-1.jsonl", "data-2.jsonl"));
}

/// One shape of change: each file before and after, and the budget it is compared in.
struct BudgetShape {
    const char* name;
    std::map<std::string, std::pair<std::string, std::string>> files;
    Git::DiffBudget budget;
};

/// `count` distinct lines, each with its number after `prefix`: git compares two such files quickly.
std::string prefixedLines(int count, const std::string& prefix) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

/// Ten numbered lines, and the same without the fourth and the fifth.
const std::pair<std::string, std::string> smallEdit = {prefixedLines(10, "line"),
                                                       prefixedLines(3, "line") + "line 5\nline 6\nline 7\n"
                                                                                  "line 8\nline 9\n"};

std::vector<BudgetShape> budgetShapes() {
    // Data files regenerated, each under the bytes a group of files holds at first, whose diffs together
    // take longer than the whole budget.
    BudgetShape regenerated{
        "RegeneratedDataUnderTheGroupSize",
        {{"small.txt", smallEdit}},
        {.alone = Git::DiffBudget{}.alone, .total = 2, .quick = 0.5, .perFile = 1, .patches = 0.5}};
    for (std::uint32_t i = 1; i <= 8; ++i)
        regenerated.files["data-" + std::to_string(i) + ".jsonl"] = {drawnLines(78'000, i),
                                                                     drawnLines(78'000, 100 + i)};
    // Slow files first in git's order, each more than a group's time, then one as large with a one-line
    // change: six first tries of the slow ones alone would take the whole budget.
    BudgetShape slowBeforeFast{
        "SlowFilesBeforeAFastOneOfTheSameSize",
        {},
        {.alone = Git::DiffBudget{}.alone, .total = 6, .quick = 1, .perFile = 1, .patches = 2}};
    for (std::uint32_t i = 1; i <= 6; ++i)
        slowBeforeFast.files["data-" + std::to_string(i) + ".jsonl"] = {drawnLines(250'000, i),
                                                                        drawnLines(250'000, 100 + i)};
    std::string fast = numberedLines(50'000);
    slowBeforeFast.files["z-fast.txt"] = {fast,
                                          std::string(fast).replace(fast.find("line 25000 "), 4, "LINE")};
    // Files rewritten whole, compared quickly, whose patches come before the small file's in git's order
    // and hold more than all that is read.
    BudgetShape longPatches{"LongPatchesBeforeASmallFile", {{"small.txt", smallEdit}}, {}};
    for (int i = 1; i <= 4; ++i)
        longPatches.files["data-" + std::to_string(i) + ".txt"] = {prefixedLines(40'000, "old entry"),
                                                                   prefixedLines(40'000, "new entry")};
    return {regenerated, slowBeforeFast, longPatches};
}

TEST_F(GitDiffBudget, ASmallOrFastFileIsCountedAndShownWhateverTheFilesBesideIt) {
    for (const BudgetShape& shape : budgetShapes()) {
        SCOPED_TRACE(shape.name);
        std::filesystem::path repo = makeRepo(shape.name);
        for (const auto& [path, text] : shape.files)
            write(repo / path, text.first);
        std::string base = commitAll(repo, "base");
        for (const auto& [path, text] : shape.files)
            write(repo / path, text.second);
        std::string head = commitAll(repo, "changed");

        GitPlace place(repo.string());
        std::map<std::string, FileDiff> files;
        for (FileDiff& file : Git::diff(place, base, head, 300, 160'000, 2'400'000, shape.budget))
            files[file.path] = std::move(file);
        ASSERT_EQ(files.size(), shape.files.size());
        if (shape.files.contains("small.txt")) {
            const FileDiff& small = files["small.txt"];
            EXPECT_FALSE(small.uncounted);
            EXPECT_EQ(small.deletions, 2);
            EXPECT_FALSE(small.truncated);
            EXPECT_THAT(small.patch, testing::HasSubstr("\n line 2\n-line 3\n-line 4\n line 5\n"));
        }
        if (shape.files.contains("z-fast.txt")) {
            const FileDiff& edited = files["z-fast.txt"];
            EXPECT_FALSE(edited.uncounted);
            EXPECT_EQ(edited.additions, 1);
            EXPECT_FALSE(edited.truncated);
            EXPECT_THAT(edited.patch, testing::HasSubstr("\n+LINE 25000 of a large file"));
        }
        for (const auto& [path, file] : files) {
            if (!path.ends_with(".txt") || path == "small.txt" || path == "z-fast.txt") continue;
            // Compared quickly, each long patch is shown cut.
            EXPECT_FALSE(file.uncounted) << path;
            EXPECT_EQ(file.additions, 40'000) << path;
            EXPECT_TRUE(file.truncated) << path;
            EXPECT_THAT(file.patch, testing::StartsWith("@@ -1,40000 +1,40000 @@\n-old entry 0\n")) << path;
        }

        // The save's counts likewise.
        if (shape.files.contains("small.txt")) {
            std::vector<std::string> uncounted;
            Git::stat(place, base, head, &uncounted, shape.budget);
            EXPECT_THAT(uncounted, testing::Not(testing::Contains("small.txt")));
        }
    }
}

} // namespace
} // namespace fb::test
