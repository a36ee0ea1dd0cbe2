// Files git cannot compare in a short time (regenerated data: many lines drawn from a few) are left not
// counted and not shown, and never take the other files' counts and patches, nor fail the save's counts; a
// file's patch is the same wherever and whenever it is read.

#include "GitFixture.hpp"
#include "tests/DrawnLines.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitOutput.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>

namespace fb::test {
namespace {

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
    const Git::DiffBudget budget{.alone = Git::DiffBudget{}.alone, .processor = 4};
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
    EXPECT_EQ(Git::stat(place, base, head, &uncounted, budget), (ResultInfo{base, head, 4, 2, 2, 0, 2}));
    EXPECT_THAT(uncounted, testing::ElementsAre("data-1.jsonl", "data-2.jsonl"));
}

/// One shape of change: each file before and after, the budget it is compared in, and the file whose
/// counts and patch must be those it has when changed alone (the last in git's order).
struct BudgetShape {
    const char* name;
    std::map<std::string, std::pair<std::string, std::string>> files;
    Git::DiffBudget budget;
    std::string watched;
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

/// Data files regenerated, each under the bytes a group of files holds at first, whose diffs together take
/// longer than the whole budget.
BudgetShape regeneratedData() {
    BudgetShape shape{"RegeneratedDataUnderTheGroupSize",
                      {{"small.txt", smallEdit}},
                      {.alone = Git::DiffBudget{}.alone, .processor = 2},
                      "small.txt"};
    for (std::uint32_t i = 1; i <= 8; ++i)
        shape.files["data-" + std::to_string(i) + ".jsonl"] = {drawnLines(78'000, i),
                                                               drawnLines(78'000, 100 + i)};
    return shape;
}

/// Slow files first in git's order, each more than a group's time, then one as large with a one-line change:
/// six first tries of the slow ones alone would take the whole budget.
BudgetShape slowBeforeFast() {
    BudgetShape shape{"SlowFilesBeforeAFastOneOfTheSameSize",
                      {},
                      {.alone = Git::DiffBudget{}.alone, .processor = 6},
                      "z-fast.txt"};
    for (std::uint32_t i = 1; i <= 6; ++i)
        shape.files["data-" + std::to_string(i) + ".jsonl"] = {drawnLines(250'000, i),
                                                               drawnLines(250'000, 100 + i)};
    std::string fast = numberedLines(50'000);
    shape.files["z-fast.txt"] = {fast, std::string(fast).replace(fast.find("line 25000 "), 4, "LINE")};
    return shape;
}

/// Files rewritten whole, compared quickly, whose patches come before the small file's in git's order and
/// hold more than all that is read.
BudgetShape longPatches() {
    BudgetShape shape{"LongPatchesBeforeASmallFile", {{"small.txt", smallEdit}}, {}, "small.txt"};
    for (int i = 1; i <= 4; ++i)
        shape.files["data-" + std::to_string(i) + ".txt"] = {prefixedLines(40'000, "old entry"),
                                                             prefixedLines(40'000, "new entry")};
    return shape;
}

/// Fast files of about the same size before four slow ones (about a second each on an idle machine), then a
/// larger fast one, in the default budget.
BudgetShape fastThenSlow() {
    BudgetShape shape{"FastFilesThenSlowOnesBeforeALargerFastOne", {}, {}, "z-fast.txt"};
    std::string mid = numberedLines(21'000);
    for (int i = 1; i <= 5; ++i)
        shape.files["fast-" + std::to_string(i) + ".txt"] = {
            mid, std::string(mid).replace(mid.find("line 10000 "), 4, "LINE")};
    for (std::uint32_t i = 1; i <= 4; ++i)
        shape.files["slow-" + std::to_string(i) + ".jsonl"] = {drawnLines(160'000, i),
                                                               drawnLines(160'000, 100 + i)};
    std::string large = numberedLines(50'000);
    shape.files["z-fast.txt"] = {large, std::string(large).replace(large.find("line 25000 "), 4, "LINE")};
    return shape;
}

/// Two files rewritten whole, each patch longer than its limit: the first must not take the second's bytes.
BudgetShape twoRewritten() {
    BudgetShape shape{"TwoFilesRewrittenWhole", {}, {}, "x.txt"};
    for (const char* path : {"w.txt", "x.txt"})
        shape.files[path] = {prefixedLines(8'800, "old entry"), prefixedLines(8'800, "new entry")};
    return shape;
}

/// One row of the shapes: each is made only by its own row.
struct BudgetRow {
    const char* name;
    BudgetShape (*make)();
};

void PrintTo(const BudgetRow& row, std::ostream* out) {
    *out << row.name;
}

const BudgetRow budgetRows[] = {
    {"RegeneratedDataUnderTheGroupSize", regeneratedData},
    {"SlowFilesBeforeAFastOneOfTheSameSize", slowBeforeFast},
    {"LongPatchesBeforeASmallFile", longPatches},
    {"FastFilesThenSlowOnesBeforeALargerFastOne", fastThenSlow},
    {"TwoFilesRewrittenWhole", twoRewritten},
};

class BesideOtherFiles : public GitFixture, public ::testing::WithParamInterface<BudgetRow> {};

TEST_P(BesideOtherFiles, ASmallOrFastFileIsCountedAndShownWhateverTheFilesBesideIt) {
    const BudgetShape shape = GetParam().make();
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
        if (!path.starts_with("data-") || !path.ends_with(".txt")) continue;
        // Compared quickly, each long patch is shown cut.
        EXPECT_FALSE(file.uncounted) << path;
        EXPECT_EQ(file.additions, 40'000) << path;
        EXPECT_TRUE(file.truncated) << path;
        EXPECT_THAT(file.patch, testing::StartsWith("@@ -1,40000 +1,40000 @@\n-old entry 0\n")) << path;
    }

    // Its counts and patch are those it has alone.
    std::filesystem::path alone = makeRepo(std::string(shape.name) + "-alone");
    const auto& watched = shape.files.at(shape.watched);
    write(alone / shape.watched, watched.first);
    std::string aloneBase = commitAll(alone, "base");
    write(alone / shape.watched, watched.second);
    std::string aloneHead = commitAll(alone, "changed");
    auto byItself = Git::diff(GitPlace(alone.string()), aloneBase, aloneHead, 300, 160'000, 2'400'000);
    ASSERT_EQ(byItself.size(), 1u);
    EXPECT_FALSE(byItself[0].uncounted);
    EXPECT_EQ(files[shape.watched], byItself[0]);

    // The save's counts likewise.
    std::vector<std::string> uncounted;
    Git::stat(place, base, head, &uncounted, shape.budget);
    EXPECT_THAT(uncounted, testing::Not(testing::Contains(shape.watched)));
}
INSTANTIATE_TEST_SUITE_P(GitDiffBudget, BesideOtherFiles, ::testing::ValuesIn(budgetRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GitDiffBudget, AChangeWhoseRenamesTakeTooLongToFindIsCountedWithoutThem) {
    // Each file moved and edited: git compares every old file with every new one to pair them.
    constexpr int moved = 600;
    std::filesystem::path repo = makeRepo("repo");
    std::filesystem::create_directories(repo / "old");
    for (int i = 0; i < moved; ++i)
        write(repo / "old" / (std::to_string(i) + ".txt"), prefixedLines(4'000, "file " + std::to_string(i)));
    std::string base = commitAll(repo, "base");
    std::filesystem::remove_all(repo / "old");
    std::filesystem::create_directories(repo / "new");
    for (int i = 0; i < moved; ++i)
        write(repo / "new" / (std::to_string(i) + ".txt"),
              prefixedLines(3'999, "file " + std::to_string(i)) + "the last line\n");
    std::string head = commitAll(repo, "moved");

    // A budget far short of what pairing them takes: the save's counts still answer, each file deleted
    // or added.
    std::vector<std::string> uncounted;
    ResultInfo info;
    ASSERT_NO_THROW(info = Git::stat(GitPlace(repo.string()), base, head, &uncounted,
                                     {.alone = Git::DiffBudget{}.alone, .processor = 0.5, .wall = 1}));
    EXPECT_EQ(info.files, 2 * moved);
    EXPECT_EQ(info.uncounted, static_cast<std::int64_t>(uncounted.size()));
}

/// Text as people and agents write it: tabs, accented letters and Japanese, six lines over and over.
std::string prose(std::size_t bytes) {
    static const std::array<std::string_view, 6> lines = {
        "Add a dark mode to the settings page and keep the user's choice.\n",
        "The \"Appearance\" section should offer Light, Dark and System.\n",
        "Use the colours in src/theme/palette.ts; don't hard-code them.\t(see #412)\n",
        "Make sure the caf\u00e9 menu still renders \u2013 the tests in tests/ui/menu.spec.ts cover it.\n",
        "Na\u00efve approach first, then measure: \u8868\u793a\u304c\u9045\u3044\u5834\u5408.\n",
        "Run `npm test` and fix what fails; report anything you could not fix.\n",
    };
    std::string text;
    for (std::size_t n = 0; text.size() < bytes; ++n)
        text += lines[n % lines.size()];
    return text;
}

/// A change as users make them every day: its files before and after (an empty text before: a new file),
/// and the files it may leave not counted (regenerated data).
struct OrdinaryChange {
    const char* name;
    std::map<std::string, std::pair<std::string, std::string>> files;
    std::set<std::string> mayBeLeft;
};

OrdinaryChange manyMedium() {
    OrdinaryChange change{"ThreeHundredFilesOf70KB", {}, {}};
    for (int i = 0; i < 300; ++i) {
        std::string text = prefixedLines(2'500, "line of file " + std::to_string(i) + " number");
        std::string changed = text;
        changed.replace(changed.find("number 1250\n"), 11, "number twelve fifty");
        change.files["src/file-" + std::to_string(1000 + i) + ".txt"] = {text, changed};
    }
    return change;
}

OrdinaryChange manySmall() {
    OrdinaryChange change{"TwoThousandSmallFiles", {}, {}};
    for (int i = 0; i < 2'000; ++i)
        change.files["small/" + std::to_string(10'000 + i) + ".txt"] = {prefixedLines(30, "a"),
                                                                        prefixedLines(31, "a")};
    return change;
}

OrdinaryChange changedAndNew() {
    OrdinaryChange change{"AThousandChangedAndAThousandNew", {}, {}};
    for (int i = 0; i < 1'000; ++i) {
        std::string text = prefixedLines(40, "line of " + std::to_string(i));
        change.files["old/" + std::to_string(10'000 + i) + ".txt"] = {
            text, std::string(text).replace(text.find(" 20\n"), 3, " twenty")};
        change.files["new/" + std::to_string(10'000 + i) + ".txt"] = {
            "", prefixedLines(30, "new line of " + std::to_string(i))};
    }
    return change;
}

OrdinaryChange oneLine() {
    std::string large = prose(20'000'000);
    return {
        "OneLineIn20MB",
        {{"large.txt",
          {large, std::string(large).insert(large.find('\n', large.size() / 2) + 1, "One line more.\n")}}},
        {}};
}

OrdinaryChange fastBesideSlow() {
    OrdinaryChange change{"SixFastFilesBesideFourSlowOnes", {}, {}};
    std::string mid = numberedLines(21'000);
    for (int i = 1; i <= 5; ++i)
        change.files["fast-" + std::to_string(i) + ".txt"] = {
            mid, std::string(mid).replace(mid.find("line 10000 "), 4, "LINE")};
    for (std::uint32_t i = 1; i <= 4; ++i) {
        std::string path = "slow-" + std::to_string(i) + ".jsonl";
        change.files[path] = {drawnLines(160'000, i), drawnLines(160'000, 100 + i)};
        change.mayBeLeft.insert(path);
    }
    std::string larger = numberedLines(50'000);
    change.files["z-fast.txt"] = {larger, std::string(larger).replace(larger.find("line 25000 "), 4, "LINE")};
    return change;
}

/// One row of the ordinary changes: each is made only by its own row.
struct OrdinaryRow {
    const char* name;
    OrdinaryChange (*make)();
};

void PrintTo(const OrdinaryRow& row, std::ostream* out) {
    *out << row.name;
}

const OrdinaryRow ordinaryRows[] = {
    {"ThreeHundredFilesOf70KB", manyMedium},
    {"TwoThousandSmallFiles", manySmall},
    {"AThousandChangedAndAThousandNew", changedAndNew},
    {"OneLineIn20MB", oneLine},
    {"SixFastFilesBesideFourSlowOnes", fastBesideSlow},
};

/// What plain git says of a file: its counts and its patch.
struct Plain {
    std::int64_t additions = 0, deletions = 0;
    std::string patch;
};

class OrdinaryChangeBudget : public GitFixture, public ::testing::WithParamInterface<OrdinaryRow> {};

TEST_P(OrdinaryChangeBudget, EveryFileIsCountedAndShownAsPlainGitShowsIt) {
    const OrdinaryChange change = GetParam().make();
    std::filesystem::path repo = makeRepo(change.name);
    for (const auto& [path, text] : change.files) {
        if (text.first.empty()) continue;
        std::filesystem::create_directories((repo / path).parent_path());
        write(repo / path, text.first);
    }
    std::string base = commitAll(repo, "base");
    for (const auto& [path, text] : change.files) {
        std::filesystem::create_directories((repo / path).parent_path());
        write(repo / path, text.second);
    }
    std::string head = commitAll(repo, "changed");

    // Plain git's counts, and its patch cut into each file's part.
    std::map<std::string, Plain> plain;
    for (const std::string& line : Git::pieces(git(repo, {"diff", "--numstat", base, head}), '\n')) {
        auto parts = Git::fields(line, '\t', 3);
        ASSERT_EQ(parts.size(), 3u) << line;
        plain[std::string(parts[2])] = {Git::count(parts[0]), Git::count(parts[1]), ""};
    }
    ASSERT_EQ(plain.size(), change.files.size());
    for (const Git::PatchPart& part : Git::split(git(repo, {"diff", "--no-color", base, head}))) {
        std::string path = part.header.substr(part.header.rfind(" b/") + 3);
        plain.at(path).patch = part.text;
    }

    std::vector<std::string> uncounted;
    ResultInfo saved = Git::stat(GitPlace(repo.string()), base, head, &uncounted);
    EXPECT_EQ(saved.files, static_cast<std::int64_t>(change.files.size()));
    std::int64_t additions = 0, deletions = 0;
    for (const auto& [path, counts] : plain) {
        if (std::find(uncounted.begin(), uncounted.end(), path) != uncounted.end()) continue;
        additions += counts.additions;
        deletions += counts.deletions;
    }
    EXPECT_EQ(saved.additions, additions);
    EXPECT_EQ(saved.deletions, deletions);
    for (const std::string& path : uncounted)
        EXPECT_TRUE(change.mayBeLeft.contains(path)) << path << " was not counted";

    auto files = Git::diff(GitPlace(repo.string()), base, head, 300, 160'000, 2'400'000);
    EXPECT_EQ(files.size(), std::min<std::size_t>(300, change.files.size()));
    std::size_t wrong = 0;
    for (const FileDiff& file : files) {
        if (change.mayBeLeft.contains(file.path)) continue;
        const Plain& expected = plain.at(file.path);
        bool same = !file.uncounted && !file.truncated && file.additions == expected.additions &&
                    file.deletions == expected.deletions && file.patch == expected.patch;
        // One line of failure for the first few files that differ, not thousands.
        if (!same && ++wrong <= 3)
            ADD_FAILURE() << file.path << ": uncounted " << file.uncounted << ", truncated " << file.truncated
                          << ", +" << file.additions << " -" << file.deletions << " (plain git +"
                          << expected.additions << " -" << expected.deletions << "), patch of "
                          << file.patch.size() << " bytes (plain git " << expected.patch.size() << ")";
    }
    EXPECT_EQ(wrong, 0u) << "files not counted and shown as plain git shows them";
}
INSTANTIATE_TEST_SUITE_P(Changes, OrdinaryChangeBudget, ::testing::ValuesIn(ordinaryRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GitDiffBudget, AFilesPatchIsTheSameOnEveryPassThatReadsIt) {
    std::filesystem::path repo = makeRepo("repo");
    const std::map<std::string, std::pair<std::string, std::string>> changed = {
        // Rewritten whole: its patch is cut at a low limit and takes the bytes of the files read with it.
        {"a-long.txt", {prefixedLines(3'000, "old entry"), prefixedLines(3'000, "new entry")}},
        // Small files read with others after them in git's order, or alone.
        {"b-target.txt", smallEdit},
        {"b-w.txt", {"one\n", "two\n"}},
        // Of another size: compared by a git of its own, and the last in git's order.
        {"c-large.txt", {prefixedLines(20'000, "line"), prefixedLines(19'999, "line")}},
    };
    for (const auto& [path, text] : changed)
        write(repo / path, text.first);
    std::string base = commitAll(repo, "base");
    for (const auto& [path, text] : changed)
        write(repo / path, text.second);
    // Committed: the live pass compares the same files.
    std::string head = commitAll(repo, "changed");
    GitPlace place(repo.string());

    struct Pass {
        const char* name;
        std::size_t patchLimit;
        Git::DiffBudget budget;
        bool live = false;
    };
    const Pass passes[] = {
        {"together", 160'000, {}},
        {"after a long patch took the group's bytes", 2'000, {}},
        {"each alone", 160'000, {.alone = 0}},
        {"on a short budget", 160'000, {.processor = 1}},
        {"live", 160'000, {}, true},
        {"saved", 160'000, {}},
    };
    std::map<std::string, std::map<std::string, FileDiff>> read;
    for (const Pass& pass : passes) {
        auto files = Git::diff(place, base, pass.live ? std::optional<std::string>() : head, 300,
                               pass.patchLimit, 2'400'000, pass.budget);
        ASSERT_EQ(files.size(), changed.size()) << pass.name;
        for (FileDiff& file : files)
            read[file.path][pass.name] = std::move(file);
    }
    for (const auto& [path, byPass] : read) {
        if (path == "a-long.txt") continue;
        const FileDiff& first = byPass.at(passes[0].name);
        EXPECT_FALSE(first.truncated) << path;
        for (const auto& [name, file] : byPass)
            EXPECT_EQ(file.patch, first.patch) << path << " read " << name;
    }
    EXPECT_THAT(read["b-target.txt"]["together"].patch, testing::EndsWith("\n line 7"));
    EXPECT_THAT(read["c-large.txt"]["together"].patch, testing::EndsWith("-line 19999\n"));
    EXPECT_TRUE(read["a-long.txt"]["after a long patch took the group's bytes"].truncated);
}

} // namespace
} // namespace fb::test
