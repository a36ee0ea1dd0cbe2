// The task track's stop, tone, pulse and caption by state, and what accessibility reads for it.
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/FernTrackView.hpp"

namespace fb::testing_app {
namespace {

TEST(StageTrack, TheCaptionAndStopFollowTheState) {
    struct Case {
        TaskState state;
        bool saved;
        int stage;
        Tone tone;
        bool live;
        Loc caption;
    };
    // Failed is listed twice because its stop depends on the saved result: without one the track
    // stays at stop 1, with one it moves on to stop 2. Waiting for approval shares stop 1 with
    // running but is not live, so the tone and caption have to tell the two apart.
    const Case cases[] = {
        {TaskState::queued, false, 0, Tone::accent, false, "Queued"},
        {TaskState::starting, false, 0, Tone::accent, true, "In progress"},
        {TaskState::running, false, 1, Tone::accent, true, "In progress"},
        {TaskState::waitingApproval, false, 1, Tone::warn, false, "Your decision"},
        {TaskState::stopping, false, 1, Tone::secondary, true, "Stopping"},
        {TaskState::stopped, false, 1, Tone::secondary, false, "Stopped"},
        {TaskState::finalizing, false, 1, Tone::accent, true, "In progress"},
        {TaskState::verifying, false, 2, Tone::accent, true, "In progress"},
        {TaskState::reviewReady, true, 3, Tone::warn, false, "Your review"},
        {TaskState::accepted, true, 3, Tone::secondary, false, "Accepted"},
        {TaskState::failed, false, 1, Tone::bad, false, "Failed"},
        {TaskState::failed, true, 2, Tone::bad, false, "Failed"},
        {TaskState::cancelled, false, 1, Tone::secondary, false, "Cancelled"},
        {TaskState::attention, false, 1, Tone::warn, false, "Needs you"},
    };
    for (const auto& c : cases) {
        auto t = task(1, c.state);
        if (c.saved) t.result = ResultInfo{"a", "b", 1, 2, 3};
        const auto view = fernTrack(t);
        const std::string name(rawValue(c.state));
        EXPECT_EQ(view.stage, c.stage) << name;
        EXPECT_EQ(view.tone, c.tone) << name;
        EXPECT_EQ(view.live, c.live) << name;
        EXPECT_EQ(view.caption, c.caption) << name;
        // stageCaption gets the state and nothing else, so a caption that came to depend on the
        // saved result would break this agreement with the full view.
        EXPECT_EQ(stageCaption(c.state), c.caption) << name;
    }
}

TEST(StageTrack, AccessibilityReadsTheStopNumberItsNameAndTheStatus) {
    ScreenHarness h;
    // The stage is counted from zero and read out from one: running is stage 1 in the view and
    // "Stage 2 of 4" here.
    EXPECT_EQ(fernTrack(task(1, TaskState::running), h.localizer).accessibility,
              Loc("Stage %@ of 4, %@: %@", 2, "Run", "Running"));
    h.localizer.setLanguage(AppLanguage::japanese);
    const auto view = fernTrack(task(1, TaskState::running), h.localizer);
    // "Run" is also the start of "Running", so one search catches either argument left in English
    // inside a translated sentence.
    EXPECT_EQ(h.localizer.tr(view.accessibility).find("Run"), std::string::npos) << "all of it translated";
}

} // namespace
} // namespace fb::testing_app
