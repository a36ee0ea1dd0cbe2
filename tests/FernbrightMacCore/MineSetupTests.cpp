/*
 * Checks the sheet that sets up a new Mine group, from its first seats to the command that starts
 * it. MineSetup holds the state being edited and works on the harness's model and defaults;
 * `seatRow` and `mineSetupView` turn that state into texts and flags. Seats depend on the agents
 * the model knows, so these are reported before `fresh()` fills in default seats or `shown()`
 * tries the stored setup. `start()` stores the setup without its prompt and sends it; an accepted
 * group closes the sheet, and a refusal leaves it open with the reason.
 */
#include "MineFixture.hpp"

#include "FernbrightMac/Core/MineSetupView.hpp"

#include "FBCore/Coding.hpp"

namespace fb::testing_app {
namespace {

using A = AgentKind;

struct MineSetupTest : testing::Test {
    MineHarness h;
    // Must stay declared after the harness: it is built from the harness's model and defaults, and
    // members are destroyed in reverse order, so it goes first.
    std::unique_ptr<MineSetup> setup = std::make_unique<MineSetup>(h.model, h.defaults);

    std::vector<AgentKind> agents() const {
        std::vector<AgentKind> kinds;
        for (const auto& seat : setup->state().seats)
            kinds.push_back(seat.agent);
        return kinds;
    }
    MineSetupView view() { return mineSetupView(*setup, h.localizer); }
    // Picks the createGroup commands out of all that was sent. A refused one counts too, since it
    // did reach the engine.
    std::vector<NewGroup> created() {
        std::vector<NewGroup> groups;
        for (const auto& op : h.sent())
            if (auto* c = std::get_if<CommandOp::createGroup>(&op.value)) groups.push_back(c->_0);
        return groups;
    }
    /// Stores a setup as the sheet saves it, after `change` altered it.
    void store(std::function<void(NewGroup&)> change = nullptr) {
        NewGroup group;
        group.projectID = id(200);
        // Three seats, 60 minutes and "ask always" all differ from the defaults of four seats, 30
        // minutes and supervised, so a test can tell a restored setup from a fresh one.
        group.seats = {{MineRole::lead, A::codex, "", "high", 0},
                       {MineRole::foreman, A::codex, "", "low", 0},
                       {MineRole::miner, A::codex, "", "medium", 5}};
        group.reportMinutes = 60;
        group.access = AccessMode::askAlways;
        if (change) change(group);
        h.defaults.bytes[MineSetup::storedKey] = toJsonText(group, DateChannel::store);
    }
};

TEST_F(MineSetupTest, DefaultSeatsTakeTheFirstUsableAgentOfEachList) {
    struct Case {
        std::vector<AgentKind> usable;
        std::vector<AgentKind> seats;
    };
    // Each seat goes through a list of its own, so with five agents usable all four seats differ.
    // With R-Odez alone, the second miner gets the demo agent, because only one miner may use
    // R-Odez. With nothing usable, the demo agent fills each seat.
    const std::vector<Case> cases{
        {{A::gcode, A::claude}, {A::claude, A::claude, A::gcode, A::claude}},
        {{}, {A::mock, A::mock, A::mock, A::mock}},
        {{A::codex, A::claude, A::gcode, A::dsh, A::opencode}, {A::claude, A::codex, A::dsh, A::gcode}},
        {{A::opencode}, {A::opencode, A::opencode, A::opencode, A::opencode}},
        {{A::gcode}, {A::gcode, A::gcode, A::gcode, A::mock}},
    };
    for (const auto& c : cases) {
        h.usable(c.usable);
        setup->fresh();
        EXPECT_EQ(agents(), c.seats) << testing::PrintToString(c.usable);
    }
}

TEST_F(MineSetupTest, ANewSeatStartsWithTheAgentsModelEffortAndBudget) {
    h.usable({A::dsh, A::gcode, A::codex});
    // A model or effort set for the agent is taken over by the new seat. What is not set falls
    // back: R-Odez gets medium effort, and Codex an empty model, meaning the agent's own default.
    h.configure(A::gcode, [](AgentConfig& c) { c.model = "openrouter:qwen"; });
    h.configure(A::codex, [](AgentConfig& c) { c.effort = "high"; });
    auto dsh = setup->seat(MineRole::miner, {A::dsh});
    EXPECT_EQ(dsh.effort, "high");
    EXPECT_EQ(dsh.budget, 5);
    EXPECT_FALSE(dsh.model.empty()); // the first model the agent offers
    EXPECT_EQ(setup->seat(MineRole::lead, {A::gcode}).model, "openrouter:qwen");
    EXPECT_EQ(setup->seat(MineRole::lead, {A::gcode}).effort, "medium");
    EXPECT_EQ(setup->seat(MineRole::lead, {A::codex}).effort, "high");
    EXPECT_EQ(setup->seat(MineRole::lead, {A::codex}).model, "");
    // Claude was not reported as usable, so the seat goes to the demo agent, which has no effort.
    EXPECT_EQ(setup->seat(MineRole::lead, {A::claude}).agent, A::mock);
    EXPECT_EQ(setup->seat(MineRole::lead, {A::claude}).effort, "");

    // The budget of 5 above depends on this setting. With it off, the same seat starts at 0,
    // without a budget.
    h.settings([](HostSettings& s) { s.defaultOutputLimit = false; });
    EXPECT_EQ(setup->seat(MineRole::miner, {A::dsh}).budget, 0);
}

TEST_F(MineSetupTest, AStoredSetupComesBackOnlyWhenItIsStillSound) {
    h.usable({A::codex, A::claude});
    // One unsound part is enough to drop the whole stored setup: with an interval of 3 minutes,
    // the seats and the access mode go back to their defaults as well.
    struct Case {
        const char* name;
        std::function<void(MineSetupTest&)> arrange;
        bool restored;
    };
    const std::vector<Case> cases{
        {"sound", [](MineSetupTest& t) { t.store(); }, true},
        {"interval of 3 minutes", [](MineSetupTest& t) { t.store([](NewGroup& g) { g.reportMinutes = 3; }); },
         false},
        {"an agent no longer available",
         [](MineSetupTest& t) { t.store([](NewGroup& g) { g.seats[2].agent = A::opencode; }); }, false},
        {"a missing key",
         [](MineSetupTest& t) {
             t.store();
             // A reference to the stored text, so writing to it below replaces what `shown()` will
             // read.
             auto& text = t.h.defaults.bytes[MineSetup::storedKey];
             auto json = parseJson(text);
             json.erase("baseRef");
             text = jsonText(json);
         },
         false},
        {"not JSON", [](MineSetupTest& t) { t.h.defaults.bytes[MineSetup::storedKey] = "{"; }, false},
        {"nothing stored", [](MineSetupTest& t) { t.h.defaults.bytes.clear(); }, false},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that no state is carried over. The text is stored only
        // afterwards, which works because `shown()` does the reading, not the constructor.
        setup = std::make_unique<MineSetup>(h.model, h.defaults);
        c.arrange(*this);
        setup->shown();
        const auto& s = setup->state();
        if (c.restored) {
            EXPECT_EQ(agents(), (std::vector<AgentKind>{A::codex, A::codex, A::codex})) << c.name;
            EXPECT_EQ(s.minutes, 60) << c.name;
            EXPECT_EQ(s.access, AccessMode::askAlways) << c.name;
            EXPECT_EQ(s.seats[2].budget, 5) << c.name;
        } else {
            EXPECT_EQ(agents(), (std::vector<AgentKind>{A::claude, A::codex, A::codex, A::codex})) << c.name;
            EXPECT_EQ(s.minutes, 30) << c.name;
            EXPECT_EQ(s.access, AccessMode::supervised) << c.name;
        }
        EXPECT_EQ(s.prompt, "") << c.name;
    }
}

TEST_F(MineSetupTest, AStoredSetupWithoutAccessRestoresSupervisedAndSnapshotsNeverReadIt) {
    h.usable({A::codex});
    // Unlike the missing key in the test above, a missing access mode does not spoil the setup:
    // the 60 minutes come back and access falls to supervised.
    store([](NewGroup& g) { g.access.reset(); });
    setup->shown();
    EXPECT_EQ(setup->state().minutes, 60);
    EXPECT_EQ(setup->state().access, AccessMode::supervised);

    LaunchOptions options;
    options.snapshot = "/tmp/shots";
    ScreenHarness snap(options);
    // Gives the snapshot harness the very setup that was just restored with 60 minutes. Four seats
    // and 30 minutes below show that it was passed over.
    snap.defaults.bytes = h.defaults.bytes;
    snap.model.projects.set({project(200, "web")});
    HostInfo info;
    info.agents = {agentStatus(A::codex)};
    snap.model.host.set(info);
    MineSetup shot(snap.model, snap.defaults);
    shot.shown();
    EXPECT_EQ(shot.state().seats.size(), 4u);
    EXPECT_EQ(shot.state().minutes, 30);
}

TEST_F(MineSetupTest, EveryNamesTheReportInterval) {
    // Whole hours are named as hours and everything else in minutes: 120 is "2 hours", but 90
    // stays "90 min". Zero means that there are no reports.
    const std::vector<std::pair<std::int64_t, std::string>> cases{{0, "No progress reports"},
                                                                  {60, "Report every hour"},
                                                                  {90, "Report every 90 min"},
                                                                  {120, "Report every 2 hours"},
                                                                  {15, "Report every 15 min"}};
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(h.localizer.tr(MineSetup::every(minutes)), text) << minutes;
}

TEST_F(MineSetupTest, SeatCellsSayWhatEachAgentOffers) {
    h.usable({A::codex, A::claude, A::gcode, A::dsh, A::opencode, A::mock});
    struct Case {
        AgentKind agent;
        std::string model, effort, budget;
        bool budgetFixed;
    };
    // The test's settings offer suggested models for every agent but the demo agent.
    const std::vector<Case> cases{
        {A::codex, "Agent default", "Medium", "No budget", false},
        {A::claude, "Agent default", "Medium", "No budget", false},
        // OpenCode's own default model is paid for by the request.
        {A::opencode, "Agent default", "Medium", "No budget", false},
        {A::dsh, "", "High", "Max output", false},
        {A::mock, "Built in", "—", "—", true},
    };
    setup->fresh();
    for (const auto& c : cases) {
        setup->edit(0, {SeatEdit::Kind::agent, c.agent, {}, 0});
        const auto row = seatRow(*setup, 0, h.localizer);
        EXPECT_EQ(row.agent.text, std::string(label(c.agent)));
        // An empty model in the table means that the text is not compared. The DeepSeek harness
        // starts with the first model on offer, and its name is left open here.
        if (!c.model.empty()) {
            EXPECT_EQ(row.model.text, c.model) << label(c.agent);
        }
        EXPECT_EQ(row.effort.text, c.effort) << label(c.agent);
        EXPECT_EQ(row.budget.text, c.budget) << label(c.agent);
        EXPECT_EQ(row.budget.fixed, c.budgetFixed) << label(c.agent);
        EXPECT_EQ(row.role, "Lead");
    }
    // Codex's budget is a share of the allowance; a paid OpenCode model's is money.
    setup->edit(0, {SeatEdit::Kind::agent, A::codex, {}, 0});
    // The agent in this edit is only a filler. A budget edit takes the number alone, so the seat
    // stays with Codex and reads "5%", not the demo agent's dash.
    setup->edit(0, {SeatEdit::Kind::budget, A::mock, {}, 5});
    EXPECT_EQ(seatRow(*setup, 0, h.localizer).budget.text, "5%");
    setup->edit(0, {SeatEdit::Kind::agent, A::opencode, {}, 0});
    setup->edit(0, {SeatEdit::Kind::model, A::mock, "openrouter/anthropic/claude", 0});
    setup->edit(0, {SeatEdit::Kind::budget, A::mock, {}, 5});
    EXPECT_EQ(seatRow(*setup, 0, h.localizer).budget.text, "$5");
    // A free model has no cost to limit, so the cell says "Free" and cannot be changed.
    setup->edit(0, {SeatEdit::Kind::model, A::mock, "openrouter/qwen/qwen3-coder:free", 0});
    EXPECT_EQ(seatRow(*setup, 0, h.localizer).budget.text, "Free");
    EXPECT_TRUE(seatRow(*setup, 0, h.localizer).budget.fixed);
    EXPECT_EQ(setup->state().seats[0].budget, 5); // kept, and sent as it is
    // Choosing the agent again resets the seat.
    setup->edit(0, {SeatEdit::Kind::agent, A::opencode, {}, 0});
    EXPECT_EQ(setup->state().seats[0].model, "");
    EXPECT_EQ(setup->state().seats[0].budget, 0);

    setup->edit(0, {SeatEdit::Kind::agent, A::codex, {}, 0});
    std::vector<std::string> efforts;
    for (const auto& item : seatRow(*setup, 0, h.localizer).effort.items)
        efforts.push_back(item.text);
    EXPECT_EQ(efforts, (std::vector<std::string>{"Low", "Medium", "High"}));
}

TEST_F(MineSetupTest, RODezTakesOneMinerAtMostAndUnavailableAgentsStayChoosable) {
    h.report({agentStatus(A::gcode), agentStatus(A::claude), agentStatus(A::codex, "Not signed in.")});
    setup->fresh(); // lead, foreman, miner 1 on R-Odez, miner 2
    // Finds an agent's entry in the menu of one row. If the agent is not listed it returns a blank
    // item, so a check on the text fails instead of reading something that is not there.
    auto item = [&](std::size_t row, AgentKind agent) {
        for (const auto& each : seatRow(*setup, row, h.localizer).agent.items)
            if (each.edit.agent == agent) return each;
        return SetupItem{};
    };
    // Row 3 is the second miner, and the first already has R-Odez, so the entry is off there and
    // says why. It stays on in row 2, which holds it, and in row 0, since the limit is for miners
    // and not for the lead.
    EXPECT_EQ(item(3, A::gcode).text, "R-Odez — one miner at most");
    EXPECT_FALSE(item(3, A::gcode).enabled);
    EXPECT_TRUE(item(2, A::gcode).enabled);
    EXPECT_TRUE(item(0, A::gcode).enabled);
    // An agent that is not signed in is marked but can still be chosen.
    EXPECT_EQ(item(0, A::codex).text, "Codex — not available");
    EXPECT_TRUE(item(0, A::codex).enabled);
}

TEST_F(MineSetupTest, MinersAreAddedUpToFiveAndRenumberedWhenOneGoes) {
    h.usable({A::codex});
    setup->fresh();
    EXPECT_EQ(view().minersNote,
              "Up to 5 miners. They work at the same time, each in a worktree of its own.");
    // The fresh setup already has two miners, so five more would make seven. The calls past the
    // limit of five change nothing.
    for (int i = 0; i < 5; ++i)
        setup->addMiner();
    EXPECT_EQ(setup->miners(), 5u);
    EXPECT_FALSE(view().canAddMiner);
    EXPECT_EQ(view().minersNote, "5 miners is the most a group takes.");
    // Lead and foreman take rows 0 and 1, which puts miner 5 in row 6.
    EXPECT_EQ(view().rows[6].role, "Miner 5");
    EXPECT_EQ(view().rows[6].removeAccessibility, "Remove miner 5");
    // `remove` takes the index of the row, not the miner's number, so 2 is the first miner. The
    // others move up and are numbered again, and the last of the four is in row 5.
    setup->remove(2);
    EXPECT_EQ(view().rows[2].role, "Miner 1");
    EXPECT_EQ(view().rows[5].role, "Miner 4");
    while (setup->miners() > 1)
        setup->remove(2);
    // A group keeps at least one miner, so the last one cannot be removed, and neither can the
    // lead.
    EXPECT_FALSE(view().rows[2].removable);
    EXPECT_FALSE(view().rows[0].removable);
}

TEST_F(MineSetupTest, TheProblemLineWaitsForAPromptAndNamesTheFirstProblem) {
    h.usable({A::codex, A::claude});
    setup->fresh();
    // Without a prompt Start is off, yet no problem is named. A prompt of blanks alone counts as
    // none.
    EXPECT_EQ(view().problem, std::nullopt);
    EXPECT_FALSE(view().canStart);
    setup->setPrompt("  \n ");
    EXPECT_EQ(view().problem, std::nullopt);
    EXPECT_FALSE(view().canStart);
    setup->setPrompt("Add a cache");
    EXPECT_EQ(view().problem, std::nullopt);
    EXPECT_TRUE(view().canStart);
    setup->edit(2, {SeatEdit::Kind::agent, A::opencode, {}, 0});
    EXPECT_EQ(view().problem, "A miner is set to OpenCode, which is not available.");

    // A missing project is the exception: it is named even while the prompt is empty.
    h.model.projects.set({});
    setup->setPrompt("");
    EXPECT_EQ(view().problem, "Add a repository first.");
    EXPECT_EQ(view().project.text, "Choose project");
    EXPECT_TRUE(view().project.items.empty());
}

TEST_F(MineSetupTest, ARemovedDraftProjectFallsBackToTheFirst) {
    h.model.projects.set({project(200, "web"), project(201, "api")});
    h.model.draftProject.set(id(201));
    EXPECT_EQ(setup->project()->name, "api");
    // No project has this id, so the first in the list is used.
    h.model.draftProject.set(id(77));
    EXPECT_EQ(setup->project()->name, "web");
    // The choice is written to the model's draft project and read back from there.
    setup->chooseProject(id(201));
    EXPECT_EQ(h.model.draftProject(), id(201));
}

TEST_F(MineSetupTest, StartSavesTheSetupWithoutItsPromptAndSendsThePromptAsTyped) {
    h.usable({A::codex, A::claude});
    h.model.miningSetup.set(true);
    setup->shown();
    setup->setMinutes(120);
    setup->setPrompt("  Add a cache \n");
    setup->start();
    // Right after `start()` the answer has not been taken in, so the setup still counts as
    // starting and Start is off, which prevents a second press. The checks on the outcome come
    // after `created()`; keep that order.
    EXPECT_TRUE(setup->state().starting);
    EXPECT_FALSE(view().canStart);
    auto groups = created();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].prompt, "  Add a cache \n");
    EXPECT_EQ(groups[0].reportMinutes, 120);
    EXPECT_EQ(groups[0].access, AccessMode::supervised);
    // Read with the same date channel that `store()` writes with. The prompt is left out of the
    // stored copy, while the seats are kept exactly.
    auto saved = fromJsonText<NewGroup>(h.defaults.bytes.at(MineSetup::storedKey), DateChannel::store);
    EXPECT_EQ(saved.prompt, "");
    EXPECT_EQ(saved.seats, setup->state().seats);
    EXPECT_FALSE(h.model.miningSetup());
    EXPECT_FALSE(setup->state().starting);
}

TEST_F(MineSetupTest, ARefusedStartKeepsTheSheetOpenWithItsInputAndSaysWhyOnIt) {
    h.usable({A::codex, A::claude});
    h.model.miningSetup.set(true);
    h.groupRefusal = "Choose a project first.";
    setup->shown();
    setup->setPrompt("Add a cache");
    setup->start();
    EXPECT_EQ(created().size(), 1u);
    EXPECT_TRUE(h.model.miningSetup());
    EXPECT_FALSE(setup->state().starting);
    EXPECT_EQ(setup->state().prompt, "Add a cache");
    EXPECT_EQ(view().problem, "Choose a project first.") << "on the sheet, which covers the banner";
    EXPECT_EQ(h.model.banner(), std::nullopt) << "and not twice";
    EXPECT_TRUE(view().canStart) << "Start can be pressed again";
    // The setup is stored even though the engine refused the group, so saving does not wait for an
    // accepted answer.
    EXPECT_TRUE(h.defaults.bytes.contains(MineSetup::storedKey));
    setup->setPrompt("Add a cache to the API");
    EXPECT_EQ(view().problem, std::nullopt) << "an edit clears it";
    setup->cancel();
    EXPECT_FALSE(h.model.miningSetup());
}

} // namespace
} // namespace fb::testing_app
