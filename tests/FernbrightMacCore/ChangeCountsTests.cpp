// Every place that shows a change's counts says which files they leave out: a file git did not count is
// never shown as +0 −0, whether it is the change's only file or one beside counted ones.

#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ChangesPaneView.hpp"
#include "FernbrightMac/Core/CombineView.hpp"
#include "FernbrightMac/Core/InspectorTabs.hpp"
#include "FernbrightMac/Core/StateCards.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"

namespace fb::testing_app {
namespace {

// Deletions are left at their default, which is why each expected text that shows counts ends them
// in −0. An uncounted file is marked truncated as well.
FileDiff changedFile(std::string path, std::int64_t added, bool uncounted) {
    FileDiff made;
    made.path = std::move(path);
    made.status = "M";
    made.additions = added;
    made.uncounted = uncounted;
    made.truncated = uncounted;
    return made;
}

// Joins the parts a view gives separately into one text to compare. Empty parts are skipped, so a
// part the view leaves out causes no double space.
std::string spaced(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (word.empty()) continue;
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

TEST(ChangeCounts, EachPlaceSaysWhichFilesItsCountsLeaveOut) {
    struct Case {
        const char* what;
        std::vector<FileDiff> files;
        std::string row, card, head, fold, combine;
    };
    // The texts are in the order row, card, head, fold, combine. In the second case three files
    // less one uncounted leaves "the 2 counted", and their additions, 1 and 1, make +2. With
    // nothing counted the numbers go away altogether, since +0 −0 would read as a change without
    // lines.
    const std::vector<Case> cases{
        {"only an uncounted file",
         {changedFile("data.txt", 0, true)},
         "lines not counted",
         "1 file, lines not counted",
         "1 file lines not counted",
         "1 file · lines not counted",
         "lines not counted"},
        {"one uncounted beside counted ones",
         {changedFile("a.txt", 1, false), changedFile("data.txt", 0, true), changedFile("b.txt", 1, false)},
         "+2 \u22120 1 file not counted",
         "3 files, +2 \u22120 in the 2 counted",
         "3 files +2 \u22120 1 file not counted",
         "3 files · +2 \u22120 · 1 file not counted",
         "+2 \u22120 · 1 file not counted"},
        {"two uncounted beside a counted one",
         {changedFile("a.txt", 5, false), changedFile("data.txt", 0, true), changedFile("more.txt", 0, true)},
         "+5 \u22120 2 files not counted",
         "3 files, +5 \u22120 in the 1 counted",
         "3 files +5 \u22120 2 files not counted",
         "3 files · +5 \u22120 · 2 files not counted",
         "+5 \u22120 · 2 files not counted"},
    };
    ScreenHarness h;
    h.model.setMode(ViewMode::pro);
    for (const Case& c : cases) {
        // The task's result is added up from the same files that go into the diff. Some places are
        // handed only the task and others only the diff, so the two must agree for all five texts
        // to tell the same story.
        ResultInfo result{"a", "b"};
        for (const FileDiff& one : c.files) {
            ++result.files;
            result.additions += one.additions;
            result.uncounted += one.uncounted ? 1 : 0;
        }
        auto t = task(1, TaskState::reviewReady);
        t.worktree = "/w";
        t.result = result;
        DiffReply diff;
        diff.base = "a";
        diff.head = "b";
        diff.files = c.files;
        h.model.diff.set(diff);

        for (AppLanguage language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
            h.localizer.setLanguage(language);
            // The row's origin must be there before its counts can be read, so the test stops here
            // if it is missing.
            auto origin = taskRow(h.model, t, h.localizer).origin;
            ASSERT_TRUE(origin) << c.what;
            std::vector<std::string> row;
            // The pair of counts is absent when no file was counted, and then the row consists of
            // the left-out note alone. The sign before the deletions is the true minus, U+2212, as
            // in the expected texts, and not a hyphen.
            if (origin->changes)
                row = {"+" + std::to_string(origin->changes->first),
                       "\u2212" + std::to_string(origin->changes->second)};
            if (origin->leftOut) row.push_back(origin->leftOut->resolve(h.localizer));
            ChangesSummary summary = changesView(h.model, t, false, 0, h.localizer).summary;
            // Keep this order in step with the fields of Case, as the checks below go by index.
            const std::string words[] = {
                spaced(row),
                changesLine(t, h.localizer),
                spaced({summary.count, summary.additions, summary.deletions, summary.leftOut}),
                changesNote(h.model.diff(), h.localizer),
                combineRow(t, h.localizer).size,
            };
            if (language == AppLanguage::english) {
                EXPECT_EQ(words[0], c.row) << c.what << ": the task row";
                EXPECT_EQ(words[1], c.card) << c.what << ": the review card";
                EXPECT_EQ(words[2], c.head) << c.what << ": the head of the file list";
                EXPECT_EQ(words[3], c.fold) << c.what << ": the Expert fold";
                EXPECT_EQ(words[4], c.combine) << c.what << ": a Combine's list";
            } else {
                // Each of the expected English texts contains "counted", so finding that word in
                // another language means some part was not translated. The exact wording is not
                // checked here.
                for (const std::string& text : words)
                    EXPECT_EQ(text.find("counted"), std::string::npos) << c.what << ": " << text;
            }
        }
    }
}

// A note arrives as one finished English sentence, so its numbers have to be found in it and put
// back into the translation. The second note has a further sentence after the counts, and both
// must be translated, not just the first.
TEST(ChangeCounts, AMinersNoteWithUncountedFilesIsTranslatedWhole) {
    ScreenHarness h;
    h.localizer.setLanguage(AppLanguage::japanese);
    EXPECT_EQ(ViewText::engine("Merged: 3 files, +2 \u22120 in the 2 counted").resolve(h.localizer),
              "マージ済み：3 ファイル、+2 −0（数えたのは 2 ファイル）");
    EXPECT_EQ(
        ViewText::engine("Merged: 1 file, lines not counted. Its budget is used up").resolve(h.localizer),
        "マージ済み：1 ファイル、行は数えていません。予算を使い切りました");
    h.localizer.setLanguage(AppLanguage::korean);
    EXPECT_EQ(ViewText::engine("Merged: 2 files, lines not counted").resolve(h.localizer),
              "병합됨: 파일 2개, 줄은 세지 않음");
}

} // namespace
} // namespace fb::testing_app
