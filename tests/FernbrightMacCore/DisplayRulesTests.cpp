/*
 * Pins down the rules that turn a task or group into what is displayed: its tone, its stage, the
 * actions it allows and its translated title. Most tests walk through tables or all states with
 * fresh records, and change one field at a time to show which one decides. The title test needs a
 * small catalog and a localizer, because the result depends on the language.
 */
#include "FernbrightMac/Core/DisplayRules.hpp"

#include "MemoryStore.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(DisplayRules, EveryStateHasItsToneActionsAndStage) {
    using S = TaskState::Value;
    using enum Tone;
    struct Case {
        S state;
        Tone tone;
        bool canStop, isLive, resumable;
        int stage;
    };
    const Case cases[] = {
        {S::queued, accent, true, false, false, 0},     {S::starting, accent, true, true, false, 0},
        {S::running, accent, true, true, false, 1},     {S::waitingApproval, warn, true, false, false, 1},
        {S::stopping, secondary, true, true, false, 1}, {S::stopped, secondary, false, false, true, 1},
        {S::finalizing, accent, false, true, false, 1}, {S::verifying, accent, true, true, false, 2},
        {S::reviewReady, warn, false, false, false, 3}, {S::accepted, secondary, false, false, false, 3},
        {S::failed, bad, false, false, true, 1},        {S::cancelled, secondary, false, false, true, 1},
        {S::attention, warn, false, false, true, 1},
    };
    // A state added to the enum without a row here fails at once, instead of going untested.
    ASSERT_EQ(std::size(cases), allCases<S>().size());
    for (const auto& c : cases) {
        TaskRecord task;
        task.state = c.state;
        std::string name(rawValue(c.state));
        EXPECT_EQ(tone(task), c.tone) << name;
        EXPECT_EQ(canStop(task), c.canStop) << name;
        EXPECT_EQ(isLive(task), c.isLive) << name;
        EXPECT_EQ(stage(task), c.stage) << name;
        // Resuming needs both a suitable state and a worktree, so it is refused in every state
        // until the path is set below.
        EXPECT_FALSE(canResume(task)) << name << ": no worktree";
        task.worktree = "/tmp/wt";
        EXPECT_EQ(canResume(task), c.resumable) << name;
    }
}

// A failed task stands at stage 1 in the table above. A result moves it to 2, as the work itself
// got done, but the tone remains bad.
TEST(DisplayRules, FailedTaskWithAResultStandsAtVerify) {
    TaskRecord task;
    task.state = TaskState::failed;
    task.result = ResultInfo{"a", "b"};
    EXPECT_EQ(stage(task), 2);
    EXPECT_EQ(tone(task), Tone::bad);
}

TEST(DisplayRules, SwitchBackNeedsAnAgentTaskWithAHandoff) {
    for (auto state : allCases<TaskState::Value>()) {
        TaskRecord task;
        task.state = state;
        EXPECT_FALSE(canSwitchBack(task));
        task.handoff = Handoff{};
        // With a handoff any state will do except the two in which the agent is just starting or
        // stopping. An integration task is refused in all of them.
        EXPECT_EQ(canSwitchBack(task), state != TaskState::starting && state != TaskState::stopping)
            << rawValue(state);
        task.kind = TaskKind::integration;
        EXPECT_FALSE(canSwitchBack(task));
    }
}

TEST(DisplayRules, GroupTones) {
    struct Case {
        MinePhase phase;
        bool paused;
        Tone tone;
    };
    // Pausing changes the tone only while mining, from accent to warn. A finished group stays
    // secondary though paused, and one in user review is a warning either way.
    const Case cases[] = {{MinePhase::done, true, Tone::secondary},
                          {MinePhase::userReview, false, Tone::warn},
                          {MinePhase::userReview, true, Tone::warn},
                          {MinePhase::mining, true, Tone::warn},
                          {MinePhase::mining, false, Tone::accent}};
    for (const auto& c : cases) {
        MineGroup group;
        group.phase = c.phase;
        group.paused = c.paused;
        EXPECT_EQ(tone(group), c.tone) << rawValue(c.phase);
    }
}

TEST(DisplayRules, SeatTitlesAreLookedUpAsMemberTitles) {
    std::vector<std::string_view> sections(Catalog::sectionCount, "// empty");
    // Holds the whole title as an entry of its own, with GENERAL as its other lines. Looking the
    // title up as plain text would show that word, so the expected titles prove that the member
    // pattern is used.
    sections[0] = "Docs · Miner 2\nGENERAL\nGENERAL";
    // The pattern splits "Docs · Miner 2" into "Docs" and "2" and puts both into the line of the
    // current language, giving "Docs · マイナー 2".
    sections[12] = "%@ · Miner %@\n%@ · マイナー %@\n%@ · 마이너 %@";
    Catalog catalog(sections);
    MemoryStore store;
    Localizer localizer(store, catalog);
    TaskRecord task;
    task.title = "Docs · Miner 2";
    EXPECT_EQ(shownTitle(task, localizer), "Docs · Miner 2");
    localizer.setLanguage(AppLanguage::japanese);
    EXPECT_EQ(shownTitle(task, localizer), "Docs · Miner 2") << "no group: the stored title";
    task.group = UUID::random();
    EXPECT_EQ(shownTitle(task, localizer), "Docs · マイナー 2");
    // This title fits no pattern in the catalog, so it is shown as stored even within a group.
    task.title = "Docs · Lead";
    EXPECT_EQ(shownTitle(task, localizer), "Docs · Lead");
    localizer.setLanguage(AppLanguage::english);
    task.title = "Docs · Miner 2";
    EXPECT_EQ(shownTitle(task, localizer), "Docs · Miner 2");
}

} // namespace
} // namespace fb
