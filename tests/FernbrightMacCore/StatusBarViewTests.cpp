/*
 * Checks the texts of the status bar: the line of counts, one item for each agent, and the engine,
 * phones, sync and folder entries. counts() and statusBar() read the model of a ScreenHarness,
 * while agentItem() works from an agent's kind, its optional status and a time. That time is
 * passed in, so a test can place a usage limit exactly on either side of its expiry.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/StatusBarView.hpp"

namespace fb::testing_app {
namespace {

const Date barStart = Date::fromUnixSeconds(1'800'000'000);

// Expected numbers: one running task against a limit of 2, three queued ones, one in attention,
// and 1 + 3 + 1 + 7 = 12 tasks in all. The archived queued task is missing from both the queued
// count and the total. A finished group still counts as a group.
TEST(StatusBar, CountsLine) {
    ScreenHarness h;
    HostSettings settings;
    settings.queuePaused = true;
    h.model.settings.set(settings);
    auto archivedQueued = task(9, TaskState::queued);
    archivedQueued.archived = true;
    std::vector<TaskRecord> tasks{task(1, TaskState::running),   task(2, TaskState::queued),
                                  task(3, TaskState::queued),    task(4, TaskState::queued),
                                  task(5, TaskState::attention), archivedQueued};
    for (int n = 10; n < 17; ++n)
        tasks.push_back(task(n, TaskState::stopped));
    h.put(tasks);
    h.put({group(30, MinePhase::mining), group(31, MinePhase::done)});
    EXPECT_EQ(counts(h.model), "1/2 working · 3 queued · 1 need you · 12 tasks · 2 groups · queue paused");
    // Putting a new list replaces the old one, so two groups become one and twelve tasks become
    // one. "group" has a singular form here, while "tasks" keeps its plural even for 1.
    h.put({group(30, MinePhase::mining)});
    h.model.settings.set(HostSettings{});
    h.put({task(1, TaskState::stopped)});
    EXPECT_EQ(counts(h.model), "0/2 working · 0 queued · 0 need you · 1 tasks · 1 group");
}

TEST(StatusBar, AgentItems) {
    // Makes a limit observed the given number of seconds before barStart, the time at which
    // agentItem() is asked.
    auto limit = [](bool reached, double observedAgo) {
        UsageLimit value;
        value.reached = reached;
        value.observedAt = Date{barStart.sinceReference - observedAgo};
        return value;
    };
    struct Case {
        const char* what;
        AgentKind kind;
        std::optional<AgentStatus> status;
        std::string symbol;
        Ink ink;
        std::string name, detail, help;
    };
    // A reached limit holds for less than 900 seconds after it was observed: at 899 it replaces
    // the version with "out of usage", at 900 the agent is ready again. A problem outranks a
    // notice, so the item gets the cross and no detail, and the help text lists the problem first
    // and then the notice.
    const Case cases[] = {
        {"not reported", AgentKind::codex, std::nullopt, "xmark", Ink::secondary, "Codex", "",
         "Not checked yet"},
        {"ready", AgentKind::codex, AgentStatus::make(AgentKind::codex, "/bin/codex", "0.41", {}, {}, {}, {}),
         "checkmark", Ink::accent, "Codex", "0.41", "/bin/codex"},
        {"out of usage", AgentKind::codex,
         AgentStatus::make(AgentKind::codex, "/bin/codex", "0.41", {}, limit(true, 899), {}, {}),
         "pause.fill", Ink::warn, "Codex", "out of usage", "/bin/codex\nOut of usage"},
        {"usage over after 900 s", AgentKind::codex,
         AgentStatus::make(AgentKind::codex, "/bin/codex", "0.41", {}, limit(true, 900), {}, {}), "checkmark",
         Ink::accent, "Codex", "0.41", "/bin/codex"},
        {"notice", AgentKind::claude,
         AgentStatus::make(AgentKind::claude, "/bin/claude", "2.0", {}, {},
                           "Not signed in. Run claude login.", {}),
         "exclamationmark", Ink::warn, "Claude Code", "not signed in",
         "/bin/claude\nNot signed in. Run claude login."},
        {"problem and notice", AgentKind::opencode,
         AgentStatus::make(AgentKind::opencode, "/bin/opencode", {}, "It crashed.", {}, "See the log.", {}),
         "xmark", Ink::secondary, "OpenCode", "", "It crashed.\nSee the log."},
        {"demo", AgentKind::mock, AgentStatus::make(AgentKind::mock, {}, "built in", {}, {}, {}, {}),
         "checkmark", Ink::accent, "Demo agent", "built in", "Built in"},
    };
    for (const auto& c : cases) {
        auto item = agentItem(c.kind, c.status, barStart);
        EXPECT_EQ(item.symbol, c.symbol) << c.what;
        EXPECT_EQ(item.ink, c.ink) << c.what;
        EXPECT_EQ(item.name, c.name) << c.what;
        EXPECT_EQ(item.detail, c.detail) << c.what;
        EXPECT_EQ(item.help, c.help) << c.what;
    }
}

TEST(StatusBar, EngineItemPhonesSyncAndFolder) {
    ScreenHarness h;
    // Before the host has reported, the engine shows a dash in place of its version, and phones
    // and folder are absent. All six agents are listed even though none has a status.
    auto view = statusBar(h.model, barStart, "/home/ann");
    EXPECT_EQ(view.engine, "— · background service");
    EXPECT_EQ(view.agents.size(), 6u);
    EXPECT_EQ(view.phones, std::nullopt);
    EXPECT_EQ(view.folder, std::nullopt);
    HostInfo host;
    host.build = "1.2.1";
    host.dataDirectory = "/home/ann/.local/share/Fern Bright/Host";
    // Turning remote access on is enough for the phones entry to appear, with 0/0 while no phone
    // is known.
    host.remote.enabled = true;
    h.model.host.set(host);
    h.model.cursor.set(SyncCursor{id(1), 4021, std::nullopt, 0});
    view = statusBar(h.model, barStart, "/home/ann");
    EXPECT_EQ(view.engine, "Host 1.2.1 · background service");
    EXPECT_EQ(view.phones, "phones 0/0 connected");
    EXPECT_EQ(view.sync, "sync 4021");
    EXPECT_EQ(view.shownFolder, "~/.local/share/Fern Bright/Host");
    // This path starts with the same characters as the home folder but is another user's, so it
    // must not be shortened to a tilde. The home folder has to match as whole path components.
    host.dataDirectory = "/home/annabel/Host";
    h.model.host.set(host);
    EXPECT_EQ(statusBar(h.model, barStart, "/home/ann").shownFolder, "/home/annabel/Host");
}

} // namespace
} // namespace fb::testing_app
