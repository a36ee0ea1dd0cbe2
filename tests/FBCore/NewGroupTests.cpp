/*
 * Checks the request for a new group: its JSON form, and the one message that problem returns when
 * the request cannot be accepted. The helpers build a request that passes with default settings
 * and every agent ready, so each case departs from it only where it needs to. problem returns
 * nothing for a sound request and otherwise the first failure it meets, which makes the order of
 * its checks, and of the seats, part of what is tested. Agent statuses and host settings are
 * passed in, so the outcome does not depend on what is installed on the machine.
 */
#include "FBCore/NewGroup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fb {
namespace {

// A status with nothing but its kind set counts as available. The list follows the order of
// allCases, which the availability test relies on when it removes an entry by position.
std::vector<AgentStatus> everyAgentReady() {
    std::vector<AgentStatus> statuses;
    for (auto kind : allCases<AgentKind>()) {
        AgentStatus status;
        status.kind = kind;
        statuses.push_back(status);
    }
    return statuses;
}

NewSeat lead() {
    return {MineRole::lead, AgentKind::codex, "", "high", 0};
}
NewSeat foreman() {
    return {MineRole::foreman, AgentKind::claude, "", "medium", 5};
}
// The mock agent accepts any effort, even an empty one, and needs no model, so the default miner
// raises no problem of its own.
NewSeat miner(AgentKind agent = AgentKind::mock, std::string model = "", std::string effort = "",
              double budget = 0) {
    return {MineRole::miner, agent, std::move(model), std::move(effort), budget};
}

NewGroup request(std::vector<NewSeat> seats = {lead(), foreman(), miner()}) {
    return {*UUID::parse("00000000-1111-4222-8333-444444444444"),
            "",
            "Write a parser",
            std::move(seats),
            15,
            std::nullopt,
            ""};
}

TEST(NewGroup, JsonForm) {
    NewGroup g = request();
    Json j = toJson(g, DateChannel::wire);
    // An unset access is left out of the JSON, which leaves six keys; once set, it must survive
    // the round trip.
    EXPECT_FALSE(j.contains("access"));
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(
        j["seats"][0],
        (Json{{"role", "lead"}, {"agent", "codex"}, {"model", ""}, {"effort", "high"}, {"budget", 0.0}}));
    EXPECT_EQ(fromJson<NewGroup>(j, DateChannel::wire), g);
    g.access = AccessMode::readOnly;
    EXPECT_EQ(fromJson<NewGroup>(toJson(g, DateChannel::wire), DateChannel::wire), g);

    // An empty title or baseRef is fine, but its key must be there. j was written before access
    // was set, so these copies start from the six-key form.
    for (auto key : {"title", "baseRef", "seats", "reportMinutes"}) {
        Json missing = j;
        missing.erase(key);
        EXPECT_THROW(fromJson<NewGroup>(missing, DateChannel::wire), DecodeError) << key;
    }
    Json seatWithoutBudget = j;
    seatWithoutBudget["seats"][2].erase("budget");
    EXPECT_THROW(fromJson<NewGroup>(seatWithoutBudget, DateChannel::wire), DecodeError);
    Json nullAccess = j;
    // An explicit null reads the same as a missing key.
    nullAccess["access"] = nullptr;
    EXPECT_EQ(fromJson<NewGroup>(nullAccess, DateChannel::wire).access, std::nullopt);
}

TEST(NewGroup, ProblemReportsTheFirstFailingCheck) {
    // Comparing with zero is not enough to check a budget: neither infinity nor a not-a-number
    // value is below zero, yet both must be refused with the message for negative ones. Negative
    // zero and 1e9 must pass.
    const double inf = std::numeric_limits<double>::infinity();
    // An empty gcode model is accepted only when the settings name one: the same seat fails with
    // default settings and passes with these.
    HostSettings rodezConfigured;
    rodezConfigured.agents["gcode"].model = "ollama:qwen3";
    HostSettings deepSeekWithoutModels;
    // A blank name does not count as a model. With default settings an empty dsh model passes, so
    // this list is what makes the foreman's seat fail.
    deepSeekWithoutModels.agents["dsh"].models = {" "};

    // Several rows break more than one rule to fix the order of the checks. The blank prompt comes
    // with a missing lead, a bad effort, a negative budget and a one-minute interval, and still
    // only the prompt is reported. Two leads without a foreman give the lead's message. In the
    // last row the miner stands before the lead, and both lack a valid effort, so the miner is
    // named. The limit of one gcode seat counts miners alone: a gcode lead beside a gcode miner
    // passes.
    struct Case {
        const char* name;
        NewGroup group;
        std::optional<std::string> problem;
        // Rows that leave this out are checked against default settings.
        HostSettings settings = {};
    } cases[] = {
        {"sound", request(), std::nullopt},
        {"blank prompt wins over everything",
         [] {
             NewGroup g = request({miner(AgentKind::codex, "", "max", -1)});
             g.prompt = " \t\n\r\n";
             g.reportMinutes = 1;
             return g;
         }(),
         "Describe the task."},
        {"two leads, no foreman", request({lead(), lead(), miner()}), "A group has exactly one lead."},
        {"no foreman", request({lead(), miner()}), "A group has exactly one foreman."},
        {"no miner", request({lead(), foreman()}), "A group has between one and 5 miners."},
        {"six miners", request({lead(), foreman(), miner(), miner(), miner(), miner(), miner(), miner()}),
         "A group has between one and 5 miners."},
        {"five miners", request({lead(), foreman(), miner(), miner(), miner(), miner(), miner()}),
         std::nullopt},
        {"R-Odez lead and miner",
         request({{MineRole::lead, AgentKind::gcode, "local", "max", 0},
                  foreman(),
                  miner(AgentKind::gcode, "ollama:x", "low")}),
         std::nullopt},
        {"two R-Odez miners",
         request({lead(), foreman(), miner(AgentKind::gcode, "ollama:x", "low"),
                  miner(AgentKind::gcode, "ollama:y", "low")}),
         "Only one miner can be R-Odez."},
        {"R-Odez without any model", request({lead(), foreman(), miner(AgentKind::gcode, "", "low")}),
         "A miner is set to R-Odez, which has no model chosen."},
        {"R-Odez with an unknown provider",
         request({lead(), foreman(), miner(AgentKind::gcode, "mistral:large", "low")}),
         "A miner is set to R-Odez, which has no model chosen."},
        {"R-Odez with the configured model", request({lead(), foreman(), miner(AgentKind::gcode, "", "low")}),
         std::nullopt, rodezConfigured},
        {"DeepSeek Harness with suggested models",
         request({lead(), foreman(), miner(AgentKind::dsh, "", "off")}), std::nullopt},
        {"DeepSeek Harness without a model",
         request({lead(), {MineRole::foreman, AgentKind::dsh, "", "off", 0}, miner()}),
         "The foreman is set to DeepSeek Harness without a model.", deepSeekWithoutModels},
        {"Codex with effort max", request({lead(), foreman(), miner(AgentKind::codex, "", "max")}),
         "Choose an effort level for a miner."},
        {"lead without effort", request({{MineRole::lead, AgentKind::codex, "", "", 0}, foreman(), miner()}),
         "Choose an effort level for the lead."},
        {"R-Odez with effort max", request({lead(), foreman(), miner(AgentKind::gcode, "local", "max")}),
         std::nullopt},
        {"demo agent with any effort", request({lead(), foreman(), miner(AgentKind::mock, "", "whatever")}),
         std::nullopt},
        {"negative zero budget", request({lead(), foreman(), miner(AgentKind::mock, "", "", -0.0)}),
         std::nullopt},
        {"huge budget", request({lead(), foreman(), miner(AgentKind::mock, "", "", 1e9)}), std::nullopt},
        {"minus one cent", request({lead(), foreman(), miner(AgentKind::mock, "", "", -0.01)}),
         "A budget cannot be negative."},
        {"infinite budget", request({lead(), foreman(), miner(AgentKind::mock, "", "", inf)}),
         "A budget cannot be negative."},
        {"budget not a number", request({lead(), foreman(), miner(AgentKind::mock, "", "", std::nan(""))}),
         "A budget cannot be negative."},
        {"first failing seat decides",
         request(
             {miner(AgentKind::codex, "", "max"), foreman(), {MineRole::lead, AgentKind::codex, "", "", 0}}),
         "Choose an effort level for a miner."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.group.problem(c.settings, everyAgentReady()), c.problem) << c.name;
}

TEST(NewGroup, ProblemChecksTheAgentsAvailability) {
    auto withStatuses = [](std::vector<AgentStatus> statuses) { return request().problem({}, statuses); };
    // With no statuses every seat fails, and the lead is named because its seat comes first.
    EXPECT_EQ(withStatuses({}), "The lead is set to Codex, which is not available.");

    auto statuses = everyAgentReady();
    // Claude now has two entries, and the unavailable one comes first. The ready entry further
    // down must not make up for it.
    statuses.insert(statuses.begin(), AgentStatus::make(AgentKind::claude, std::nullopt, std::nullopt, "",
                                                        std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(withStatuses(statuses), "The foreman is set to Claude Code, which is not available.");

    statuses = everyAgentReady();
    // Uses the enum value as a position, which holds only while allCases lists the kinds in the
    // order of their values, from zero and without gaps. Lead and foreman keep their entries, so
    // the miner is the first seat to fail.
    statuses.erase(statuses.begin() + static_cast<std::ptrdiff_t>(AgentKind::mock));
    EXPECT_EQ(withStatuses(statuses), "A miner is set to Demo agent, which is not available.");
}

TEST(NewGroup, ReportIntervalIsNoneOrFiveToTwoHundredForty) {
    // Zero means no reports at all, and both ends of the range, 5 and 240, are allowed.
    for (std::int64_t minutes : {0, 5, 60, 240}) {
        NewGroup g = request();
        g.reportMinutes = minutes;
        EXPECT_EQ(g.problem({}, everyAgentReady()), std::nullopt) << minutes;
    }
    // The values just outside the range, 4 and 241, must fail, and so must a negative one, which
    // does not count as none.
    for (std::int64_t minutes : {1, 4, 241, -5}) {
        NewGroup g = request();
        g.reportMinutes = minutes;
        EXPECT_EQ(g.problem({}, everyAgentReady()),
                  "Progress reports can come every 5 to 240 minutes, or not at all.")
            << minutes;
    }
}

} // namespace
} // namespace fb
