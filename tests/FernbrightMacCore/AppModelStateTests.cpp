/*
 * Checks which stored preferences the app model starts from, what its setters store, announce and
 * apply, and when it asks the host for a diff. A harness holds the preference strings, the
 * appearances handed to the platform and the requests sent to the host, so each effect can be read
 * back. Strings and host answers are put into the harness before make(), because the model starts
 * from them. The test that needs a selected task connects and polls first.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

TEST(AppModelState, ReadsStoredPreferencesExactlyAndWritesNothingAtStart) {
    struct Case {
        std::optional<std::string> viewMode, appearance;
        ViewMode mode;
        Appearance look;
        bool inspector;
    };
    // Stored words must match exactly: "Expert" with a capital and the unknown "advanced" both
    // fall back to simple. Only the expert row starts with the inspector shown.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ViewMode::simple, Appearance::system, false},
        {"Expert", "Dark", ViewMode::simple, Appearance::system, false},
        {"advanced", "", ViewMode::simple, Appearance::system, false},
        {"pro", "light", ViewMode::pro, Appearance::light, false},
        {"expert", "dark", ViewMode::expert, Appearance::dark, true},
    };
    for (const auto& c : cases) {
        AppHarness h;
        // A missing value leaves the key out of the store, so the first row tests absent
        // preferences and not unreadable ones.
        if (c.viewMode) h.defaults.strings["viewMode"] = *c.viewMode;
        if (c.appearance) h.defaults.strings["appearance"] = *c.appearance;
        // Copied before make(), so a fallback written back at start, such as "simple" in place of
        // "advanced", would show as a difference.
        const auto before = h.defaults.strings;
        auto& model = h.make();
        EXPECT_EQ(model.mode(), c.mode) << c.viewMode.value_or("none");
        EXPECT_EQ(model.appearance(), c.look) << c.appearance.value_or("none");
        EXPECT_EQ(model.showInspector(), c.inspector);
        EXPECT_EQ(h.defaults.strings, before);
        EXPECT_TRUE(h.platform.applied.empty());
        EXPECT_EQ(model.link(), Link{Link::connecting{}});
    }
}

TEST(AppModelState, NotifiesOnlyOnChangeButModeStepsRunOnEveryAssignment) {
    AppHarness h;
    auto& model = h.make();
    std::vector<int> told;
    auto observing = model.observe([&](int property) { told.push_back(property); });

    // The model is already in simple mode, so no observer is told, yet the word is still written
    // to a store that had no such key.
    model.setMode(ViewMode::simple);
    EXPECT_EQ(h.defaults.strings["viewMode"], "simple");
    EXPECT_TRUE(told.empty());

    model.banner.set("x");
    model.banner.set("x");
    EXPECT_EQ(told, std::vector<int>{AppModel::pBanner});

    // Cleared so that the next comparison sees the mode change alone. The order counts as well:
    // the mode is announced before the inspector it opens.
    told.clear();
    model.setMode(ViewMode::expert);
    EXPECT_TRUE(model.showInspector());
    EXPECT_EQ(told, (std::vector<int>{AppModel::pMode, AppModel::pShowInspector}));

    model.setMode(ViewMode::pro);
    EXPECT_TRUE(model.showInspector()) << "leaving expert keeps the inspector";
    EXPECT_EQ(h.defaults.strings["viewMode"], "pro");
}

TEST(AppModelState, EnteringExpertForcesADiffOfTheInspectedTask) {
    AppHarness h;
    // Every request except a diff gets the same sync reply with one running task, which becomes
    // the selection the diff is asked for.
    h.host->answer = [](const Request& r) {
        if (std::holds_alternative<Request::diff>(r.value)) return Response{Response::diff{DiffReply{}}};
        return syncResponse(reply({task(1, TaskState::running)}, true));
    };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    ASSERT_EQ(model.selection(), id(1));
    EXPECT_TRUE(h.host->sent<Request::diff>().empty()) << "the inspector is hidden";
    model.setMode(ViewMode::expert);
    h.settle();
    EXPECT_EQ(h.host->sent<Request::diff>().size(), 1u);
    model.setMode(ViewMode::expert);
    // Settling before the count matters here: a second diff still waiting to be sent would
    // otherwise be missed and the count of 1 would prove nothing.
    h.settle();
    EXPECT_EQ(h.host->sent<Request::diff>().size(), 1u) << "already expert: no forced reload";
}

TEST(AppModelState, AppearanceIsStoredAndAppliedEachTimeUnlessTakingSnapshots) {
    {
        AppHarness h;
        auto& model = h.make();
        model.setAppearance(Appearance::dark);
        // Unlike the banner, an equal value is not skipped: two calls with dark reach the platform
        // twice.
        model.setAppearance(Appearance::dark);
        EXPECT_EQ(h.platform.applied, (std::vector{Appearance::dark, Appearance::dark}));
        EXPECT_EQ(h.defaults.strings["appearance"], "dark");
    }
    {
        AppHarness h;
        // A snapshot path in the launch options keeps the appearance from the platform, while the
        // choice is stored as usual.
        auto& model = h.make(
            AppHarness::embedded([](LaunchOptions& o) { o.embedded = false, o.snapshot = "/tmp/shots"; }));
        model.setAppearance(Appearance::light);
        EXPECT_TRUE(h.platform.applied.empty());
        EXPECT_EQ(h.defaults.strings["appearance"], "light");
    }
}

TEST(AppModelState, ALanguageFromTheCommandLineIsForThisRunOnly) {
    AppHarness h;
    // The language from the options reaches the localizer, but nothing is written to the language
    // store, so the next start is not affected.
    h.make(AppHarness::embedded(
        [](LaunchOptions& o) { o.embedded = false, o.language = AppLanguage::japanese; }));
    EXPECT_EQ(h.localizer.language(), AppLanguage::japanese);
    EXPECT_FALSE(h.localizer.persists);
    EXPECT_TRUE(h.languageStore.strings.empty());
}

TEST(AppModelState, LinkValuesCompareByCaseAndValue) {
    // Two links of the same case still differ when the values they carry differ.
    EXPECT_NE(Link{Link::failed{"a"}}, Link{Link::failed{"b"}});
    EXPECT_NE(Link{Link::needsService{true}}, Link{Link::needsService{false}});
    EXPECT_EQ(Link{Link::connecting{}}, Link{Link::connecting{}});
}

} // namespace
} // namespace fb::testing_app
