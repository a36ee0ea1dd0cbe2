// The pure pieces of remote control: reachable addresses, typed digits, the command budget and the phone's
// view of a sync reply.

#include "FBEngine/Remote.hpp"

#include "FBCore/Mine.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(RemoteAddresses, EthernetAndWifiFirstWithoutRepeatsLinkLocalOrLoopback) {
    std::vector<InterfaceAddress> listed = {
        {"bridge0", "192.168.1.20"},      {"en10", "10.0.0.5"},   {"en0", "192.168.1.20"},
        {"lo", "127.0.0.1", true, true},  {"en5", "169.254.3.4"}, {"wlan0", "10.1.1.1"},
        {"docker0", "172.17.0.1", false}, {"eth1", "10.2.2.2"},
    };
    struct Case {
        std::string hostName;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {
        {"studio", {"studio.local", "192.168.1.20", "10.0.0.5", "10.2.2.2", "10.1.1.1"}},
        {"", {"192.168.1.20", "10.0.0.5", "10.2.2.2", "10.1.1.1"}},
        // A name a phone cannot read is left out rather than spoiling the link.
        {"my_box", {"192.168.1.20", "10.0.0.5", "10.2.2.2", "10.1.1.1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteState::addresses(listed, c.hostName), c.expected) << c.hostName;
}

TEST(RemoteAddresses, DigitsKeepOnlyAsciiDigits) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"123 456", "123456"}, {"", ""}, {"\uFF11\uFF12\uFF13", ""}, {"1-2\t3a", "123"}};
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(RemoteState::digits(typed), expected) << typed;
}

TEST(CommandBudget, BurstThenRefillAndNoRefillWhenTheClockGoesBack) {
    Date start = Date::fromUnixSeconds(1'800'000'000);
    CommandBudget budget{CommandBudget::limit, start};
    int passed = 0;
    for (int i = 0; i < 21; ++i)
        passed += budget.take(start.adding(0.05));
    EXPECT_EQ(passed, 20);
    EXPECT_FALSE(budget.take(start.adding(0.1)));
    // A clock set back an hour gives nothing, and the budget goes on from the new stamp.
    EXPECT_FALSE(budget.take(start.adding(-3600)));
    passed = 0;
    for (int i = 0; i < 6; ++i)
        passed += budget.take(start.adding(-3599));
    EXPECT_EQ(passed, 5);
}

TEST(ForPhone, SyncRepliesLoseWhatPhonesMustNotSee) {
    SyncReply reply;
    reply.host.dataDirectory = "/home/ada/.local/share/Fern Bright/Host";
    reply.groups.push_back(MineGroup{});
    auto task = [](AgentKind agent) {
        TaskRecord record;
        record.id = UUID::random();
        record.agent = agent;
        return record;
    };
    TaskRecord plain = task(AgentKind::codex);
    TaskRecord grouped = task(AgentKind::claude);
    grouped.group = UUID::random();
    TaskRecord opencode = task(AgentKind::opencode);
    TaskRecord handedFromDsh = task(AgentKind::gcode);
    handedFromDsh.handoff = Handoff{};
    handedFromDsh.handoff->from = AgentKind::dsh;
    TaskRecord comingBackToCodex = task(AgentKind::gcode);
    comingBackToCodex.comeback = Comeback{};
    comingBackToCodex.comeback->from = AgentKind::codex;
    reply.tasks = {plain, grouped, opencode, handedFromDsh, comingBackToCodex};
    auto claude = AgentStatus::make(AgentKind::claude, "/usr/bin/claude", "2.0", std::nullopt, std::nullopt,
                                    "note", "claude login");
    claude.models = std::vector<std::string>{"opus"};
    AgentStatus dsh;
    dsh.kind = AgentKind::dsh;
    reply.host.agents = {claude, dsh};
    AgentConfig config;
    config.path = "/opt/codex";
    config.extraArgs = {"--x"};
    config.environment = {{"KEY", "secret"}};
    config.hosts = {"example.com"};
    config.autoAllow = true;
    config.localModel = "/models/qwen/weights";
    config.model = "gpt-5";
    config.models = {"gpt-5"};
    reply.settings.agents = {{"codex", config}, {"opencode", config}, {"unknown", config}};
    reply.settings.defaultAgent = AgentKind::opencode;
    reply.settings.fallbackAgent = AgentKind::dsh;

    Response seen = Remote::forPhone(Response{Response::sync{reply}});
    const SyncReply& phone = std::get<Response::sync>(seen.value)._0;
    EXPECT_TRUE(phone.groups.empty());
    std::vector<UUID> ids;
    for (const TaskRecord& t : phone.tasks)
        ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<UUID>{plain.id, comingBackToCodex.id}));
    EXPECT_TRUE(phone.removed.empty());
    ASSERT_EQ(phone.host.agents.size(), 1u);
    const AgentStatus& status = phone.host.agents[0];
    EXPECT_EQ(status.kind, AgentKind::claude);
    EXPECT_FALSE(status.path || status.signIn || status.models);
    EXPECT_EQ(status.version, "2.0");
    EXPECT_EQ(status.notice, "note");
    EXPECT_EQ(phone.host.dataDirectory, "");
    ASSERT_EQ(phone.settings.agents.size(), 1u);
    const AgentConfig& shown = phone.settings.agents.at("codex");
    EXPECT_EQ(shown.path, "");
    EXPECT_TRUE(shown.extraArgs.empty() && shown.environment.empty() && shown.hosts.empty());
    EXPECT_FALSE(shown.autoAllow);
    EXPECT_EQ(shown.localModel, "weights");
    EXPECT_EQ(shown.model, "gpt-5");
    EXPECT_EQ(shown.models, config.models);
    EXPECT_EQ(phone.settings.defaultAgent, AgentKind::codex);
    EXPECT_EQ(phone.settings.fallbackAgent, AgentKind::gcode);

    Response other = Remote::forPhone(Response{Response::log{"text"}});
    EXPECT_EQ(std::get<Response::log>(other.value)._0, "text");
}

} // namespace
} // namespace fb
