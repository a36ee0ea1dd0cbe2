#include "SettingsFixture.hpp"

#include "FernbrightMac/Core/SettingsGeneral.hpp"
#include "FernbrightMac/Core/SettingsTabs.hpp"
#include "FernbrightMac/Core/Symbols.hpp"

// The settings window's size, the draft that each settings pane keeps, and the General pane.

namespace fb::testing_app {
namespace {

/// A General pane shown on a settings harness, following the model's settings as the pane does.
struct GeneralPaneHarness : SettingsHarness {
    // Declared before the subscription, so it is destroyed after it: the callback below refers to
    // the pane and must not outlive it.
    GeneralSettings pane{model};
    Subscription following;
    // Only a change of the settings property reaches the draft; other model changes leave typing
    // alone. The callback holds this harness's address, so the harness has to stay where it was
    // built.
    GeneralPaneHarness() {
        following = model.observe([this](int property) {
            if (property == AppModel::pSettings) pane.draft.follow();
        });
    }
    std::vector<std::string> limitTitles() {
        std::vector<std::string> titles;
        for (const auto& row : pane.view(localizer).limits)
            titles.push_back(row.title);
        return titles;
    }
};

TEST(SettingsTabs, SizeByTab) {
    for (auto tab : allCases<SettingsTab>())
        EXPECT_EQ(settingsSize(tab), (Size{600, tab == SettingsTab::agents ? 640.0 : 580.0}))
            << rawValue(tab);
    // A height passed in replaces the tab's own for every tab: with 2100 the agents tab gives 600
    // by 2100, not 600 by 640.
    for (auto tab : allCases<SettingsTab>())
        EXPECT_EQ(settingsSize(tab, 2100), (Size{600, 2100})) << rawValue(tab);
    EXPECT_EQ(tabTitle(SettingsTab::phone).key, "Phone");
    EXPECT_EQ(tabSymbol(SettingsTab::host), "server.rack");
    for (auto tab : allCases<SettingsTab>())
        EXPECT_TRUE(symbolGlyph(tabSymbol(tab))) << rawValue(tab);
    // The loop above reaches only the names that tabSymbol() returns, so these are looked up by
    // name.
    for (auto name :
         {"macwindow", "checkmark.circle.fill", "exclamationmark.triangle", "chevron.up.chevron.down"})
        EXPECT_TRUE(symbolGlyph(name)) << name;
}

TEST(SettingsDraft, FollowsTheModelAndSendsOnlyADifference) {
    SettingsHarness h;
    HostSettings engine;
    engine.maxActive = 3;
    engine.branchPrefix = "team/";
    // The model gets these settings before the draft exists, so the checks below can tell a draft
    // that was merely constructed from one that has appeared.
    h.elsewhere(engine);
    SettingsDraft draft(h.model);
    std::vector<bool> changes;
    // The flag is true when the whole draft was replaced from the model and false for a local
    // edit.
    draft.changed = [&](bool replaced) { changes.push_back(replaced); };
    EXPECT_EQ(draft.value(), HostSettings{}) << "the defaults until the pane appears";
    draft.appear();
    EXPECT_EQ(draft.value(), engine);
    EXPECT_EQ(changes, (std::vector<bool>{true})) << "replaced from the model";
    draft.commit();
    EXPECT_TRUE(h.fresh().empty()) << "a draft equal to the model's settings sends nothing";

    // An edit is sent whole, every field with it; the engine's normalised value comes back.
    EXPECT_TRUE(draft.edit([](HostSettings& s) {
        s.worktreeRoot = " \t";
        s.branchPrefix = "../x";
        s.queuePaused = true;
    }));
    // queuePaused is already true from the edit before, so edit() returns false and changed is not
    // called: the list stays at two entries.
    EXPECT_FALSE(draft.edit([](HostSettings& s) { s.queuePaused = true; })) << "no change";
    EXPECT_EQ(changes, (std::vector<bool>{true, false})) << "one edit";
    // Copied before commit(), because the engine's normalised value overwrites the draft once the
    // answer is in.
    const HostSettings edited = draft.value();
    draft.commit();
    // Reading the commands also lets everything they started run, so the draft checks further down
    // see the engine's answer. Nothing here calls follow(): the commit itself has to bring that
    // answer back.
    auto sent = h.updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], edited);
    // No edit touched this field; its 3 shows that the draft began from the model's settings and
    // travels complete.
    EXPECT_EQ(sent[0].maxActive, 3);
    EXPECT_EQ(draft.value().worktreeRoot, "~/.fernbright/worktrees");
    // The refused "../x" falls back to the default "fern/", not to the "team/" that the engine
    // held before.
    EXPECT_EQ(draft.value().branchPrefix, "fern/");
    EXPECT_FALSE(draft.value().queuePaused) << "the engine keeps its own queue pause";
    EXPECT_EQ(draft.value(), h.model.settings());
    draft.commit();
    EXPECT_TRUE(h.fresh().empty());

    // A change made elsewhere replaces the whole draft, an edit not yet sent included.
    draft.edit([](HostSettings& s) { s.worktreeRoot = "/half/typ"; });
    // engine still holds "team/" and 3 from the start of the test, and elsewhere() stores it
    // without normalising, so the draft can be compared with it field for field.
    engine.approvalMinutes = 30;
    h.elsewhere(engine);
    draft.follow();
    EXPECT_EQ(draft.value(), engine);
    // Appearing again drops an edit that was not sent.
    draft.edit([](HostSettings& s) { s.turnTimeoutMinutes = 60; });
    // appear() reads the model again and does not commit first, so the 60 is lost and no command
    // goes out.
    draft.appear();
    EXPECT_EQ(draft.value(), engine);
    EXPECT_TRUE(h.fresh().empty());
}

// Three outcomes of a commit: the answer is shown if the draft was not touched meanwhile, ignored
// if it was, and a refusal changes nothing in the draft.
TEST(SettingsDraft, AnUntouchedDraftShowsWhatTheEngineKept) {
    SettingsHarness h;
    SettingsDraft draft(h.model);
    draft.appear();
    // Refused over the default it already holds: the model's settings do not change, the draft does.
    draft.edit([](HostSettings& s) { s.branchPrefix = "-x/"; });
    // "-x/" becomes "fern/", which the model already has. With no change to announce, an observer
    // would never be told, so the draft must take the kept value when its own command is answered.
    draft.commit();
    h.settle();
    EXPECT_EQ(draft.value().branchPrefix, "fern/");

    // An edit made while the command is on its way stays.
    h.host->hold = true;
    draft.edit([](HostSettings& s) { s.branchPrefix = "../"; });
    draft.commit();
    // Lets the command get as far as the held reply, so the next edit falls between sending and
    // answering.
    h.settle();
    draft.edit([](HostSettings& s) { s.worktreeRoot = "/typing"; });
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    // One later edit, to another field, protects the whole draft: "../" stays although the engine
    // kept "fern/", as fields are not merged one by one.
    EXPECT_EQ(draft.value().branchPrefix, "../");
    EXPECT_EQ(draft.value().worktreeRoot, "/typing");

    // A refused command leaves the draft as the user left it.
    h.host->answer = [&](const Request& request) {
        // Only commands are refused. Other requests still go to the harness, so syncing works as
        // before.
        if (std::holds_alternative<Request::command>(request.value)) return receiptResponse(false, "No.");
        return h.answer(request);
    };
    draft.edit([](HostSettings& s) { s.branchPrefix = "-y/"; });
    draft.commit();
    h.settle();
    EXPECT_EQ(draft.value().branchPrefix, "-y/");
    EXPECT_EQ(h.model.banner(), "No.");
}

// Steps each limit by clicks and compares the final value and the number of commands. A click at
// the end of a range changes nothing and sends nothing.
TEST(GeneralSettings, LimitsStepWithinTheEngineRanges) {
    GeneralPaneHarness h;
    h.pane.draft.appear();
    EXPECT_EQ(h.limitTitles(),
              (std::vector<std::string>{"Agents working at once: 2", "Approvals expire after 15 min",
                                        "Stop a turn after 30 min", "Stop checks after 15 min"}));
    struct Case {
        Limit limit;
        std::int64_t from;
        int direction, clicks;
        std::int64_t to;
        std::size_t sent;
    };
    // Turn timeouts move by 5: from 470, three clicks give 475, 480 and 480 again, so two
    // commands. Approvals move by 1: from 118, four clicks reach 120 after two. Agents stay within
    // 1 to 3.
    const Case cases[] = {
        {Limit::maxActive, 2, +1, 3, 3, 1},
        {Limit::maxActive, 2, -1, 3, 1, 1},
        {Limit::approvalMinutes, 118, +1, 4, 120, 2},
        {Limit::approvalMinutes, 2, -1, 2, 1, 1},
        {Limit::turnTimeoutMinutes, 30, +1, 1, 35, 1},
        {Limit::turnTimeoutMinutes, 470, +1, 3, 480, 2},
        {Limit::turnTimeoutMinutes, 10, -1, 3, 5, 1},
        {Limit::verifyTimeoutMinutes, 239, +1, 2, 240, 1},
    };
    for (const auto& c : cases) {
        HostSettings start;
        switch (c.limit) {
        case Limit::maxActive:
            start.maxActive = c.from;
            break;
        case Limit::approvalMinutes:
            start.approvalMinutes = c.from;
            break;
        case Limit::turnTimeoutMinutes:
            start.turnTimeoutMinutes = c.from;
            break;
        case Limit::verifyTimeoutMinutes:
            start.verifyTimeoutMinutes = c.from;
            break;
        }
        // The harness's subscription carries the start value into the draft, which is what the
        // clicks then step from.
        h.elsewhere(start);
        h.fresh();
        // Nothing settles between clicks, so each has to build on the one before without waiting
        // for the engine.
        for (int i = 0; i < c.clicks; ++i)
            h.pane.step(c.limit, c.direction);
        EXPECT_EQ(limitValue(h.pane.draft.value(), c.limit), c.to) << c.from;
        auto sent = h.updates();
        EXPECT_EQ(sent.size(), c.sent) << c.from << " one command per click that changes the value";
        EXPECT_EQ(limitValue(h.model.settings(), c.limit), c.to);
    }
}

TEST(GeneralSettings, PickersSendAtOnceAndNotesFollowTheDraft) {
    GeneralPaneHarness h;
    h.pane.draft.appear();
    h.pane.setAgent(AgentKind::mock);
    auto sent = h.updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].defaultAgent, AgentKind::mock);
    h.pane.setAgent(AgentKind::mock);
    EXPECT_TRUE(h.updates().empty()) << "the same choice again";

    h.pane.draft.edit([](HostSettings& s) { s.defaultAccess = AccessMode::readOnly; });
    EXPECT_EQ(h.pane.view(h.localizer).accessNote, "Reads and plans only. Cannot change files.")
        << "the note follows the draft before the engine answers";
    // The readOnly edit above was never committed, so the single command counted below is this
    // choice's own.
    h.pane.setAccess(AccessMode::askAlways);
    EXPECT_EQ(h.pane.view(h.localizer).accessNote, "Asks before every command and every edit.");
    EXPECT_EQ(h.updates().size(), 1u);

    // The app's own choices go to the model and send nothing to the engine.
    h.model.setMode(ViewMode::pro);
    h.model.setAppearance(Appearance::dark);
    h.localizer.setLanguage(AppLanguage::japanese);
    auto view = h.pane.view(h.localizer);
    EXPECT_EQ(view.mode.value, ViewMode::pro);
    EXPECT_EQ(view.appearance.value, Appearance::dark);
    EXPECT_EQ(view.limits[0].title, "同時に作業するエージェント：2");
    EXPECT_EQ(view.access.options[1].title, "毎回確認");
    // Back to English before the note and agent titles are compared; each view() call builds its
    // texts in the localizer's current language.
    h.localizer.setLanguage(AppLanguage::english);
    EXPECT_EQ(h.pane.view(h.localizer).modeNote,
              "Pro adds every command and edit, agent and branch controls, and the inspector's details.");
    EXPECT_TRUE(h.fresh().empty());

    // Leaving after the answer came back sends nothing again.
    h.pane.disappear();
    EXPECT_TRUE(h.fresh().empty());
    std::vector<std::string> agents;
    for (const auto& option : h.pane.view(h.localizer).agent.options)
        agents.push_back(option.title);
    EXPECT_EQ(agents, (std::vector<std::string>{"Codex", "Claude Code", "R-Odez", "DeepSeek Harness",
                                                "OpenCode", "Demo agent"}));
}

} // namespace
} // namespace fb::testing_app
