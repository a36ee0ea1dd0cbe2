/*
 * Builds sample tasks, timeline items, settings, host details and groups, and joins them into one
 * full sync reply. The values are chosen to strain an encoder: quotes, control characters, UTF-8
 * bytes, empty strings, negative and large numbers, and fractions with no exact binary form. Many
 * ids are random, so two calls give unequal records; a test must build a record once and encode
 * that same object each time.
 */
#pragma once
// Records with every part filled in, escapes and non-ASCII text included, for tests that compare
// encoders over real data.

#include "FBCore/WireRequests.hpp"

#include <string>
#include <vector>

namespace fb::samples {

inline const Date at{700000000.25};

// The order of the assignments matters in places: the approval reads the worktree, the result
// reads the base SHA, and the verification dereferences the result, so each must be set after what
// it uses.
inline TaskRecord fullTask() {
    auto t = TaskRecord::make(UUID::random(), UUID::random(), TaskKind::agent, "Add \"dark\" mode",
                              "Make it dark.\nKeep the caf\xc3\xa9 menu \xe2\x80\x93 and src/theme.ts",
                              AgentKind::claude, "opus", AccessMode::askAlways, at);
    t.state = TaskState::reviewReady;
    t.revision = 7;
    t.version = 1234;
    t.startedAt = at.adding(5);
    t.endedAt = at.adding(600.125);
    t.dependsOn = {UUID::random(), UUID::random()};
    t.sources = {UUID::random()};
    t.baseRef = "main";
    t.baseSHA = std::string(40, 'a');
    t.branch = "fern/add-dark-mode";
    t.worktree = "/home/user/.fernbright/worktrees/add-dark-mode";
    t.sessionID = "session-1";
    t.turns = 3;
    t.approval =
        Approval::make(ApprovalKind::command, "rm -rf build/", t.worktree, "clean", {"a.txt", "b/c.txt"},
                       "detail\twith tab", at.adding(900), 2, UUID::random(), at);
    t.result = ResultInfo{t.baseSHA, std::string(40, 'b'), 12, 340, 56};
    t.verification = Verification::make("npm test", t.result->head, "/data/logs/x.log", at.adding(610));
    t.verification->exitCode = 1;
    t.verification->tail = "FAIL \x1b[31mred\x1b[0m\n";
    t.usage = Usage{1000, 200, 300, 1500, 200000};
    t.activity = "Working";
    t.note = "The result was saved.";
    t.unread = true;
    // The empty second entry checks that an empty string stays in the list rather than being
    // dropped.
    t.queued = {"And the settings page too.", ""};
    t.history = {PastAttempt{1, "fern/add-dark-mode-1", "/wt/1", "Stopped"}};
    t.handoff = Handoff{AgentKind::codex, "gpt-5", at.adding(100), Handoff::Reason::limit, "thread-9"};
    t.budget = UsageBudget{10, 2.5, at.adding(700)};
    t.spend = SpendBudget::make(5);
    // Neither this value nor 0.1 is exact in binary, so they show whether an encoder writes enough
    // digits to read the same double back.
    t.spend->spent = 0.3333333333333333;
    t.spend->carried = 0.1;
    t.comeback = Comeback{AgentKind::gcode, "ollama:qwen3", true};
    t.group = UUID::random();
    t.seat = UUID::random();
    t.effort = "high";
    return t;
}

// Gives one item for each kind that `allCases` lists, with the extra parts that fit commands, file
// changes and plans. Items of other kinds keep those parts as `make` left them.
inline std::vector<TimelineItem> itemsOfEveryKind(const UUID& task) {
    std::vector<TimelineItem> items;
    std::int64_t seq = 0;
    for (ItemKind kind : allCases<ItemKind>()) {
        auto item = TimelineItem::make(
            task, 1, kind, ItemStatus::running, "text of \"" + std::string(rawValue(kind)) + "\"",
            "detail\n\xe8\xa1\xa8", "native-" + std::to_string(seq), at.adding(seq * 0.001));
        // The number goes up only after the item is made, so the native id and time use the old
        // value. The first item has "native-0", a time offset of 0, seq 1 and version 10; the
        // second has "native-1", 0.001, seq 2 and version 20.
        item.seq = ++seq;
        item.version = seq * 10;
        if (kind == ItemKind::command) {
            // A negative code makes the encoder write a sign.
            item.exitCode = -1;
            item.durationMs = 1234567;
        }
        if (kind == ItemKind::fileChange)
            item.files = {{"a.txt", FileChangeKind::add}, {"b.txt", FileChangeKind::erase}};
        if (kind == ItemKind::plan)
            item.plan = {{"first", PlanStep::Status::completed}, {"second", PlanStep::Status::inProgress}};
        items.push_back(std::move(item));
    }
    return items;
}

inline HostSettings settings() {
    HostSettings s;
    AgentConfig codex;
    codex.path = "/usr/local/bin/codex";
    codex.extraArgs = {"--flag", "value with space"};
    // Covers a value with colons and slashes, an empty value and a key with a non-ASCII letter.
    codex.environment = {{"HTTPS_PROXY", "http://proxy:8080"}, {"Z", ""}, {"A\xc3\xa9", "1"}};
    codex.models = {"gpt-5", "gpt-5-mini"};
    codex.hosts = {"example.com"};
    codex.autoAllow = true;
    s.agents["codex"] = codex;
    // A default configuration stands beside the filled one, so empty parts are encoded too.
    s.agents["mock"] = AgentConfig{};
    s.defaultBudget = 12.5;
    s.defaultSpend = 0.75;
    return s;
}

inline HostInfo hostInfo() {
    HostInfo info;
    info.hostID = "host-1";
    info.epoch = UUID::random();
    info.build = "1.2.1";
    info.agents.push_back(AgentStatus::make(AgentKind::codex, "/bin/codex", "0.9", std::nullopt, std::nullopt,
                                            "Sign in", "codex login"));
    UsageLimit limit;
    limit.reached = false;
    limit.usedPercent = 42.5;
    limit.resetsAt = at.adding(3600);
    limit.windows = {UsageWindow{"w", "weekly", 12.25, at.adding(7200), 10080}};
    // The optional arguments mirror those of the codex entry above: what is given there is absent
    // here, and the other way round. Between them each one is encoded both present and absent.
    auto claude = AgentStatus::make(AgentKind::claude, std::nullopt, std::nullopt, "Checking\xe2\x80\xa6",
                                    limit, std::nullopt, std::nullopt);
    claude.models = std::vector<std::string>{"opus", "sonnet"};
    info.agents.push_back(claude);
    info.dataDirectory = "/home/user/.local/share/Fern Bright/Host";
    info.name = "user's \"laptop\"";
    info.remote = RemoteBrief{true, 2, 1, false};
    return info;
}

inline MineGroup group(const UUID& project) {
    auto g = MineGroup::make(UUID::random(), project, "Refactor", "Split the module.",
                             {MineSeat::make(MineRole::lead, 0, AgentKind::claude, "opus", "high", 20),
                              MineSeat::make(MineRole::miner, 1, AgentKind::codex, "gpt-5", "", 0.5)},
                             15, AccessMode::supervised, at);
    // Index 1 is the miner's seat from the list above. The lead's seat keeps the task and past it
    // was made with, so both forms occur.
    g.seats[1].task = UUID::random();
    g.seats[1].past = {UUID::random()};
    g.reports = {MineReport::make(MineReport::Kind::plan, 1, "Lead", "# Plan\n1. split", at.adding(30))};
    g.lastReportAt = at.adding(30);
    g.result = ResultInfo{"a", "b", 1, 2, 3};
    return g;
}

// The parts refer to each other only in places: the fresh task and the group belong to `project`,
// and the timeline to the full task, whose own project id is random and matches no project in the
// reply.
inline SyncReply fullReply() {
    SyncReply reply;
    reply.epoch = UUID::random();
    reply.version = 987654321;
    reply.full = true;
    reply.host = hostInfo();
    reply.settings = settings();
    auto project = Project::make(UUID::random(), "app", "/home/user/app", "npm test", "npm ci", at);
    project.version = 3;
    // The copy differs from `project` only in its id and progress, which gives one project without
    // progress and one with it.
    Project noted = project;
    noted.id = UUID::random();
    noted.progress = "## Progress\n- done";
    reply.projects = {project, noted};
    TaskRecord full = fullTask();
    // Little is set beyond what `make` needs, with an empty title and model, as a contrast to the
    // full task beside it.
    auto fresh = TaskRecord::make(UUID::random(), project.id, TaskKind::integration, "", "p", AgentKind::mock,
                                  "", AccessMode::readOnly, at);
    reply.tasks = {full, fresh};
    reply.removed = {UUID::random(), UUID::random()};
    TimelineDelta delta;
    delta.task = full.id;
    delta.items = itemsOfEveryKind(full.id);
    delta.itemVersion = 55;
    delta.live = LiveState{"writing \xe2\x80\xa6", "$ make\n"};
    delta.reset = true;
    delta.hasEarlier = true;
    reply.timeline = delta;
    reply.groups = {group(project.id)};
    return reply;
}

} // namespace fb::samples
