/*
 * Pins the behaviour of the agent kinds, access modes and model strings with exact literals,
 * mostly as tables of cases that one loop runs through the free functions and ModelChoice. Raw
 * names are checked in both directions, as lookups and as JSON, since the two report a bad name
 * differently. The fact table ties several predicates to one column, and further tables cover
 * payment, parsing and display labels. The tests share no state, so they can run in any order.
 */
#include "FBCore/Agents.hpp"
#include "FBCore/Coding.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(Agents, CasesInDeclarationOrderWithExactRawValues) {
    std::vector<std::string_view> names;
    for (auto kind : allCases<AgentKind>())
        names.push_back(id(kind));
    // Comparing whole vectors fixes the order as well as the names, so adding, renaming or moving
    // a kind fails here until the list is changed too.
    EXPECT_EQ(names, (std::vector<std::string_view>{"codex", "claude", "gcode", "dsh", "opencode", "mock"}));
    EXPECT_EQ(enumFromRaw<AgentKind>("dsh"), AgentKind::dsh);
    // The lookup neither folds case nor trims blanks: a near miss gives no value instead of the
    // closest kind.
    EXPECT_EQ(enumFromRaw<AgentKind>("Codex"), std::nullopt);
    EXPECT_EQ(enumFromRaw<AgentKind>(" codex"), std::nullopt);
    // The same wrong name inside JSON is an error that throws, not an empty result.
    EXPECT_THROW(fromJsonText<AgentKind>(R"("Codex")", DateChannel::wire), DecodeError);
    EXPECT_EQ(toJsonText(AccessMode::askAlways, DateChannel::store), R"("askAlways")");
}

TEST(Agents, FactsPerAgent) {
    struct Case {
        AgentKind kind;
        std::string_view label;
        std::optional<std::string_view> executable;
        std::size_t efforts;
        // Two columns serve several predicates: output stands for needsModel and countsOutput,
        // confined for isConfined, isACP and having hosts. An agent for which these differ needs a
        // column of its own.
        bool subscription, cost, output, confined;
    } cases[] = {
        {AgentKind::codex, "Codex", "codex", 3, true, true, false, false},
        {AgentKind::claude, "Claude Code", "claude", 3, true, true, false, false},
        {AgentKind::gcode, "R-Odez", "gcode", 5, false, true, false, false},
        {AgentKind::dsh, "DeepSeek Harness", "dsh", 4, false, false, true, true},
        {AgentKind::opencode, "OpenCode", "opencode", 6, false, true, false, true},
        {AgentKind::mock, "Demo agent", std::nullopt, 0, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(id(c.kind));
        EXPECT_EQ(label(c.kind), c.label);
        EXPECT_EQ(executableName(c.kind), c.executable);
        EXPECT_EQ(efforts(c.kind).size(), c.efforts);
        EXPECT_EQ(isSubscription(c.kind), c.subscription);
        EXPECT_EQ(reportsCost(c.kind), c.cost);
        EXPECT_EQ(needsModel(c.kind), c.output);
        EXPECT_EQ(countsOutput(c.kind), c.output);
        EXPECT_EQ(isConfined(c.kind), c.confined);
        EXPECT_EQ(isACP(c.kind), c.confined);
        EXPECT_EQ(hosts(c.kind).empty(), !c.confined);
        EXPECT_EQ(suggestedModels(c.kind).empty(), c.kind != AgentKind::dsh);
    }
    EXPECT_EQ(efforts(AgentKind::opencode),
              (std::vector<std::string>{"none", "low", "medium", "high", "xhigh", "max"}));
    EXPECT_EQ(
        suggestedModels(AgentKind::dsh),
        (std::vector<std::string>{"deepseek-account/deepseek-flash", "deepseek-account/deepseek-v4-pro"}));
    EXPECT_EQ(hosts(AgentKind::opencode).size(), 3u);
}

// The model decides only for some agents. For opencode a free ending counts in lower case alone,
// so "y-free" costs nothing while "y-FREE" and an empty model are paid. For gcode a bare "llama3"
// is free like the ollama and local ones. "openai:gpt-5" is paid under mock but not under codex.
TEST(Agents, IsPaidByAgentAndModel) {
    struct Case {
        AgentKind kind;
        std::string_view model;
        bool paid;
    } cases[] = {
        {AgentKind::opencode, "x/y:free", false},
        {AgentKind::opencode, "y-free", false},
        {AgentKind::opencode, "y-FREE", true},
        {AgentKind::opencode, "", true},
        {AgentKind::gcode, "ollama:llama3", false},
        {AgentKind::gcode, "llama3", false},
        {AgentKind::gcode, "local:/m", false},
        {AgentKind::gcode, "anthropic:claude", true},
        {AgentKind::mock, "openai:gpt-5", true},
        {AgentKind::mock, "", false},
        {AgentKind::dsh, "", true},
        {AgentKind::codex, "openai:gpt-5", false},
        {AgentKind::claude, "anthropic:x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPaid(c.kind, c.model), c.paid) << id(c.kind) << " " << c.model;
}

// Blanks go at both ends and after the colon, but not before it: "  openai: gpt-5 " parses,
// "openai :gpt-5" does not. The bytes C2 A0 are a no-break space in UTF-8, trimmed like a tab.
// Only the first colon splits, so "qwen:a:b" keeps "a:b" as its model, and a provider outside the
// known ones gives nothing.
TEST(Agents, ModelChoiceParsing) {
    struct Case {
        std::string_view text;
        std::optional<ModelChoice> choice;
    } cases[] = {
        {"  openai: gpt-5 ", ModelChoice{"openai", "gpt-5"}},
        {"\topenai:gpt-5\xC2\xA0", ModelChoice{"openai", "gpt-5"}},
        {"openai :gpt-5", std::nullopt},
        {"OpenAI:gpt-5", std::nullopt},
        {"local", ModelChoice{"local", ""}},
        {"ollama:", ModelChoice{"ollama", ""}},
        {"qwen:a:b", ModelChoice{"qwen", "a:b"}},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"\nlocal", std::nullopt}, // line breaks are not trimmed
        {"mistral:large", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelChoice::parse(c.text), c.choice) << c.text;
    // The result is dereferenced unchecked, so both strings here must be ones that parse.
    EXPECT_TRUE(ModelChoice::parse("local:/x")->isLocal());
    EXPECT_FALSE(ModelChoice::parse("ollama:x")->isPaid());
}

// A local path is shown by its last component, with a trailing slash ignored; "local:/" has no
// component left and falls back to the general name. An empty model shows its provider, and text
// without a provider comes back untouched, blanks included.
TEST(Agents, ModelChoiceLabels) {
    struct Case {
        std::string_view model, label;
    } cases[] = {
        {"local", "Local model"},
        {"local:", "Local model"},
        {"local:/Models/Qwen-7B", "Qwen-7B"},
        {"local:/Models/Qwen-7B/", "Qwen-7B"},
        {"local:/", "Local model"},
        {"gemini:", "gemini"},
        {"openai:gpt-5", "gpt-5"},
        {" gpt ", " gpt "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelChoice::label(c.model), c.label) << c.model;
}

TEST(Agents, AccessModes) {
    std::vector<std::pair<std::string_view, std::string_view>> shown;
    for (auto mode : allCases<AccessMode>())
        shown.emplace_back(id(mode), label(mode));
    EXPECT_EQ(shown,
              (std::vector<std::pair<std::string_view, std::string_view>>{
                  {"supervised", "Supervised"}, {"askAlways", "Ask every time"}, {"readOnly", "Read only"}}));
    EXPECT_EQ(explanation(AccessMode::readOnly), "Reads and plans only. Cannot change files.");
}

} // namespace
} // namespace fb
