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
    const Git::DiffBudget budget{.alone = Git::DiffBudget{}.alone, .total = 4, .quick = 1, .perFile = 2};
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

} // namespace
} // namespace fb::test
