/*
 * Tests the host's settings from reading to use. Decoding fills gaps with defaults but keeps
 * numbers that are out of range; normalized() then clamps and cleans them, and problem() reports a
 * worktree root that cleaning cannot mend. updatedWith() merges settings that were sent into the
 * current ones. The last tests cover what is derived from settings: the models to offer, their
 * labels and the fallback choice.
 */
#include "FBCore/HostSettings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace fb {
namespace {

// Both sides of a case start from default settings, `in` making the raw change and `out` the
// expected one. An `out` that does nothing therefore means the value falls back to its default, as
// a blank root or the prefix `a..b` does. Numbers mostly move to the nearest limit, but a port out
// of range becomes 0 instead: 70000 gives 0, not 65535.
TEST(HostSettings, NormalizedClampsEveryValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The smallest positive double. It is still above zero, so it must rise to the minimum (0.1
    // for the budget, 0.01 for the spend) and not be taken for 0, which is allowed and stays.
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    using Change = std::function<void(HostSettings&)>;
    struct Case {
        const char* name;
        Change in, out;
    } cases[] = {
        {"maxActive 0", [](auto& s) { s.maxActive = 0; }, [](auto& s) { s.maxActive = 1; }},
        {"maxActive -5", [](auto& s) { s.maxActive = -5; }, [](auto& s) { s.maxActive = 1; }},
        {"maxActive 7", [](auto& s) { s.maxActive = 7; }, [](auto& s) { s.maxActive = 3; }},
        {"approval 0", [](auto& s) { s.approvalMinutes = 0; }, [](auto& s) { s.approvalMinutes = 1; }},
        {"approval 500", [](auto& s) { s.approvalMinutes = 500; }, [](auto& s) { s.approvalMinutes = 120; }},
        {"verify 1000", [](auto& s) { s.verifyTimeoutMinutes = 1000; },
         [](auto& s) { s.verifyTimeoutMinutes = 240; }},
        {"verify 0", [](auto& s) { s.verifyTimeoutMinutes = 0; },
         [](auto& s) { s.verifyTimeoutMinutes = 1; }},
        {"turn 1", [](auto& s) { s.turnTimeoutMinutes = 1; }, [](auto& s) { s.turnTimeoutMinutes = 5; }},
        {"turn 1000", [](auto& s) { s.turnTimeoutMinutes = 1000; },
         [](auto& s) { s.turnTimeoutMinutes = 480; }},
        {"port 70000", [](auto& s) { s.remotePort = 70000; }, [](auto& s) { s.remotePort = 0; }},
        {"port -1", [](auto& s) { s.remotePort = -1; }, [](auto& s) { s.remotePort = 0; }},
        {"port 65535", [](auto& s) { s.remotePort = 65535; }, [](auto& s) { s.remotePort = 65535; }},
        {"budget 0.05", [](auto& s) { s.defaultBudget = 0.05; }, [](auto& s) { s.defaultBudget = 0.1; }},
        {"budget 150", [](auto& s) { s.defaultBudget = 150; }, [](auto& s) { s.defaultBudget = 100; }},
        {"budget -3", [](auto& s) { s.defaultBudget = -3; }, [](auto& s) { s.defaultBudget = 0; }},
        {"budget inf", [](auto& s) { s.defaultBudget = inf; }, [](auto& s) { s.defaultBudget = 0; }},
        {"budget nan", [](auto& s) { s.defaultBudget = std::nan(""); }, [](auto& s) { s.defaultBudget = 0; }},
        {"budget tiny", [](auto& s) { s.defaultBudget = tiny; }, [](auto& s) { s.defaultBudget = 0.1; }},
        {"spend 0.001", [](auto& s) { s.defaultSpend = 0.001; }, [](auto& s) { s.defaultSpend = 0.01; }},
        {"spend 5000", [](auto& s) { s.defaultSpend = 5000; }, [](auto& s) { s.defaultSpend = 1000; }},
        {"spend tiny", [](auto& s) { s.defaultSpend = tiny; }, [](auto& s) { s.defaultSpend = 0.01; }},
        {"root blank", [](auto& s) { s.worktreeRoot = "   "; }, [](auto&) {}},
        {"root empty", [](auto& s) { s.worktreeRoot = ""; }, [](auto&) {}},
        {"root kept untrimmed", [](auto& s) { s.worktreeRoot = " /tmp/wt "; },
         [](auto& s) { s.worktreeRoot = " /tmp/wt "; }},
        {"root line break", [](auto& s) { s.worktreeRoot = "\n"; }, [](auto& s) { s.worktreeRoot = "\n"; }},
        {"prefix trimmed", [](auto& s) { s.branchPrefix = " team/ "; },
         [](auto& s) { s.branchPrefix = "team/"; }},
        {"prefix empty", [](auto& s) { s.branchPrefix = ""; }, [](auto&) {}},
        {"prefix dash", [](auto& s) { s.branchPrefix = "-x"; }, [](auto&) {}},
        {"prefix slash", [](auto& s) { s.branchPrefix = "/x"; }, [](auto&) {}},
        {"prefix dots", [](auto& s) { s.branchPrefix = "a..b"; }, [](auto&) {}},
        {"other fields unchanged",
         [](auto& s) {
             s.queuePaused = true;
             // The padding stays: the fallback model is not trimmed here, unlike the branch
             // prefix.
             s.fallbackModel = " m ";
             s.defaultAgent = AgentKind::dsh;
         },
         [](auto& s) {
             s.queuePaused = true;
             s.fallbackModel = " m ";
             s.defaultAgent = AgentKind::dsh;
         }},
    };
    for (const auto& c : cases) {
        HostSettings in, expected;
        c.in(in);
        c.out(expected);
        // The whole record is compared, so a change that spills into another field fails too.
        EXPECT_EQ(in.normalized(), expected) << c.name;
    }
}

// A root has to be absolute, `~` or below `~/`. Normalizing does not rescue the others: ` /tmp/wt
// ` keeps its spaces, so it does not begin with a slash and is refused, and `~other/wt` names
// another user's home.
TEST(HostSettings, OnlyAFullWorktreeRootIsAccepted) {
    struct Case {
        const char* root;
        bool accepted;
    } cases[] = {{"/tmp/wt", true}, {"~", true},          {"~/.fernbright/wt", true},
                 {"wt", false},     {"-x", false},        {"../..", false},
                 {"./wt", false},   {"~other/wt", false}, {" /tmp/wt ", false}};
    for (const Case& c : cases) {
        HostSettings settings;
        settings.worktreeRoot = c.root;
        EXPECT_EQ(settings.normalized().problem(),
                  c.accepted ? std::nullopt : std::optional<std::string>(HostSettings::relativeRoot))
            << c.root;
    }
    EXPECT_EQ(HostSettings().problem(), std::nullopt);
}

// The queue pause and the remote fields come from the current settings whatever was sent; the rest
// comes from the sent ones, normalized.
TEST(HostSettings, AnUpdateKeepsTheQueuePauseAndPhoneFields) {
    HostSettings current;
    current.queuePaused = true;
    current.remoteAccess = true;
    current.remotePort = 4000;
    current.remoteRelay = false;
    HostSettings sent;
    sent.maxActive = 9;
    sent.branchPrefix = "team/";
    // A valid port, so clamping cannot be what removes it; the current 4000 has to win.
    sent.remotePort = 5000;
    HostSettings expected = sent.normalized();
    expected.queuePaused = true;
    expected.remoteAccess = true;
    expected.remotePort = 4000;
    expected.remoteRelay = false;
    EXPECT_EQ(current.updatedWith(sent), expected);
    // 9 is over the limit, so this shows that the merged result was clamped and not just copied.
    EXPECT_EQ(expected.maxActive, HostSettings::maxActiveLimit);
}

TEST(HostSettings, NormalizedCleansHostLists) {
    HostSettings settings;
    settings.agents["dsh"].hosts = {"WSS://A.test/x", "a.test", "bad host", "*.b.test"};
    settings.agents["opencode"].hosts = {"bad host"};
    settings.agents["codex"].model = "o3";
    HostSettings normal = settings.normalized();
    EXPECT_EQ(normal.agents["dsh"].hosts, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_TRUE(normal.agents["opencode"].hosts.empty());
    // An agent without hosts to clean comes through unchanged.
    EXPECT_EQ(normal.agents["codex"], settings.agents["codex"]);
}

// A missing or null member takes its default, but one that is present with the wrong type or an
// unknown raw value is an error. Range is not checked at this stage: 9 stays 9 until normalized()
// is called.
TEST(HostSettings, ReadsTolerantlyWithoutClamping) {
    EXPECT_EQ(fromJsonText<HostSettings>("{}", DateChannel::store), HostSettings{});
    EXPECT_EQ(fromJsonText<HostSettings>(R"({"remoteRelay":null,"agents":null})", DateChannel::store),
              HostSettings{});
    HostSettings nine = fromJsonText<HostSettings>(R"({"maxActive":9})", DateChannel::store);
    HostSettings expected;
    expected.maxActive = 9;
    EXPECT_EQ(nine, expected);
    for (auto text : {R"({"defaultAgent":"cursor"})", R"({"defaultAccess":"ReadOnly"})",
                      R"({"maxActive":"2"})", R"({"agents":{"codex":{"autoAllow":1}}})"})
        EXPECT_THROW(fromJsonText<HostSettings>(text, DateChannel::store), DecodeError) << text;

    HostSettings custom;
    custom.agents["gcode"].localModel = "/m";
    custom.fallbackAgent = AgentKind::claude;
    custom.defaultSpend = 2.5;
    Json json = toJson(custom, DateChannel::wire);
    // The count covers the whole record, members at their defaults included, so adding or removing
    // a member means changing it.
    EXPECT_EQ(json.size(), 19u);
    EXPECT_EQ(json["fallbackAgent"], "claude");
    EXPECT_EQ(json["agents"]["gcode"]["localModel"], "/m");
    EXPECT_EQ(fromJson<HostSettings>(json, DateChannel::wire), custom);
}

TEST(HostSettings, ModelsToOffer) {
    HostSettings settings;
    // An agent without an entry gets the default config.
    EXPECT_EQ(settings.config(AgentKind::claude), AgentConfig{});
    // The names are trimmed first, then blanks and repeats go, which leaves a single `o3` of the
    // three.
    EXPECT_EQ(settings.models(AgentKind::codex, {"o3", " o3 ", ""}), (std::vector<std::string>{"o3"}));
    // For this agent the list passed in is ignored and the suggested models are given.
    EXPECT_EQ(settings.models(AgentKind::dsh, {"x"}), suggestedModels(AgentKind::dsh));

    settings.agents["gcode"].model = "local";
    settings.agents["gcode"].localModel = "~/Models/Q";
    // `local` leads the list, ahead of the models passed in, and appears once although both the
    // model and the local path are set.
    EXPECT_EQ(settings.models(AgentKind::gcode, {"ollama:a"}),
              (std::vector<std::string>{"local", "ollama:a"}));

    // The agent's own list takes the place of the suggested models. The tab is trimmed before
    // repeats are removed, so one `mine` remains.
    settings.agents["dsh"].models = {"\tmine", "mine"};
    EXPECT_EQ(settings.models(AgentKind::dsh, {"x"}), (std::vector<std::string>{"mine"}));
    settings.agents["mock"].localModel = "/m"; // only R-Odez serves a local model
    settings.agents["mock"].model = "openai:a";
    EXPECT_EQ(settings.models(AgentKind::mock, {"b"}), (std::vector<std::string>{"openai:a", "b"}));
}

TEST(HostSettings, ModelLabels) {
    HostSettings configured;
    configured.agents["gcode"].localModel = "~/Models/Qwen3.8-27B-MLX-4bit";
    HostSettings plain;
    struct Case {
        // A reference, so `configured` and `plain` have to outlive the table.
        const HostSettings& settings;
        AgentKind agent;
        std::string model, label;
    } cases[] = {
        {configured, AgentKind::gcode, "local", "Qwen3.8-27B-MLX-4bit"},
        {configured, AgentKind::gcode, "local:/x/Other", "Other"},
        {plain, AgentKind::gcode, "local", "Local model"},
        {plain, AgentKind::mock, "anthropic:claude-x", "claude-x"},
        {plain, AgentKind::opencode, "openrouter/x/y", "x/y"},
        {plain, AgentKind::opencode, "x/openrouter/y", "x/openrouter/y"},
        {plain, AgentKind::dsh, "flash", "flash"},
        {plain, AgentKind::dsh, "deepseek-account/deepseek-flash", "deepseek-flash"},
        {plain, AgentKind::codex, "local", "local"},
    };
    // A label is the short end of the model's name. For the gcode agent, `local` becomes the last
    // part of the configured path, or `Local model` without one. A provider is removed only from
    // the front, so `x/openrouter/y` stays whole, and `local` means nothing special to codex.
    for (const auto& c : cases)
        EXPECT_EQ(c.settings.modelLabel(c.model, c.agent), c.label) << c.model;
}

TEST(HostSettings, FallbackChoice) {
    struct Case {
        const char* name;
        std::function<void(HostSettings&)> change;
        // None means there is no fallback at all. An empty string is a real choice without a named
        // model, which codex accepts and the gcode agent does not.
        std::optional<std::string> choice;
    } cases[] = {
        {"R-Odez without a model", [](auto&) {}, std::nullopt},
        {"explicit model", [](auto& s) { s.fallbackModel = "ollama:qwen3"; }, "ollama:qwen3"},
        {"configured model", [](auto& s) { s.agents["gcode"].model = "local"; }, "local"},
        {"R-Odez with an unknown provider", [](auto& s) { s.fallbackModel = "mistral:x"; }, std::nullopt},
        {"off",
         [](auto& s) {
             // The switch wins over a model that would otherwise be usable.
             s.fallback = false;
             s.fallbackModel = "local";
         },
         std::nullopt},
        {"codex with nothing", [](auto& s) { s.fallbackAgent = AgentKind::codex; }, ""},
    };
    for (const auto& c : cases) {
        HostSettings settings;
        c.change(settings);
        EXPECT_EQ(settings.fallbackChoice(), c.choice) << c.name;
    }
}

} // namespace
} // namespace fb
