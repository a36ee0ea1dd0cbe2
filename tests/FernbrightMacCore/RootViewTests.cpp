/*
 * Checks which page the main window shows, which commands its dialogs build, and what the first
 * page says about the background service. The page is worked out from the model's link and from
 * whether a host is known, so the tests set those fields directly and compare the result. Only the
 * last part, which starts the engine inside the app, needs a whole AppModel.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/Onboarding.hpp"
#include "FernbrightMac/Core/RootView.hpp"

namespace fb::testing_app {
namespace {

TEST(RootView, PageByLinkAndHost) {
    using K = RootPage::Kind;
    struct Case {
        const char* name;
        Link link;
        bool host;
        RootPage page;
    };
    // A known host outweighs a failed or unfinished connection: the workbench stays, and the
    // reason "gone" is dropped from the page. Only needsService brings the first page whether or
    // not there is a host.
    const Case cases[] = {
        {"needs service with host", Link{Link::needsService{true}}, true, {K::onboarding, true, {}}},
        {"needs service", Link{Link::needsService{false}}, false, {K::onboarding, false, {}}},
        {"failed, no host", Link{Link::failed{"gone"}}, false, {K::unreachable, false, "gone"}},
        {"failed with host", Link{Link::failed{"gone"}}, true, {K::workbench, false, {}}},
        {"connecting, no host", Link{Link::connecting{}}, false, {K::connecting, false, {}}},
        {"connecting with host", Link{Link::connecting{}}, true, {K::workbench, false, {}}},
        {"ready", Link{Link::ready{}}, false, {K::workbench, false, {}}},
    };
    for (const auto& c : cases) {
        // Each row gets a new harness, since a host set by one row would still be there for the
        // next.
        ScreenHarness h;
        h.model.link.set(c.link);
        if (c.host) h.model.host.set(HostInfo{});
        EXPECT_EQ(rootPage(h.model), c.page) << c.name;
    }
}

TEST(RootView, DialogCommands) {
    ScreenHarness h;
    auto t = task(1, TaskState::stopped);
    auto g = group(2, MinePhase::done);
    // The one flag fills both of the command's last two fields for a task, but a group's command
    // has a single field for it.
    EXPECT_EQ(deleteTask(t, false), (CommandOp{CommandOp::deleteTask{t.id, false, false}}));
    EXPECT_EQ(deleteTask(t, true), (CommandOp{CommandOp::deleteTask{t.id, true, true}}));
    EXPECT_EQ(deleteGroup(g, false), (CommandOp{CommandOp::groupDelete{g.id, false}}));
    // With no task being renamed there is no command, whatever the text field holds.
    EXPECT_EQ(renameTask(h.model), std::nullopt);
    h.model.renaming.set(t);
    h.model.renameText.set("");
    EXPECT_EQ(renameTask(h.model), (CommandOp{CommandOp::rename{t.id, ""}}))
        << "an empty title goes to the engine";
    h.model.renameText.set("  New title \n");
    EXPECT_EQ(renameTask(h.model), (CommandOp{CommandOp::rename{t.id, "  New title \n"}})) << "sent as typed";
}

TEST(Onboarding, TextsFollowTheApprovalAndRunInsideStoresTheChoiceFirst) {
    ScreenHarness h;
    EXPECT_EQ(onboarding(h.model, false).primary, Loc("Turn On Background Service"));
    auto waiting = onboarding(h.model, true);
    EXPECT_EQ(waiting.primary, Loc("Open Login Items Settings"));
    EXPECT_EQ(waiting.explanation,
              Loc("macOS is waiting for you to allow Fern Bright under Login Items & Extensions."));
    EXPECT_EQ(waiting.banner, std::nullopt);
    h.model.banner.set("macOS did not enable the background service: no");
    EXPECT_EQ(onboarding(h.model, false).banner, "macOS did not enable the background service: no");

    // runInside changes stored defaults and starts an engine, so it runs on an AppHarness, where
    // both can be looked at afterwards.
    AppHarness fresh;
    auto& model = fresh.make();
    fresh.await(model.runInside());
    EXPECT_EQ(fresh.defaults.strings["preferEmbedded"], "true");
    EXPECT_TRUE(model.engine()) << "the engine inside the app started";
}

} // namespace
} // namespace fb::testing_app
