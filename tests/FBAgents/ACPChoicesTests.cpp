/*
 * Checks the helpers an ACP session uses to read what an agent sends and to match what a user asks
 * for: offered options, model and effort names, exit codes, edits and error text. They are called
 * as static functions on literal input, so no agent, cage or event loop takes part and the tests
 * share no state. Where a rule has many cases, a table pairs inputs with the wanted result and a
 * loop prints the input of a row that fails.
 */
#include "FBAgents/ACPSession.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using Choices = std::vector<ACPSession::Choice>;

// Value and name are equal here, so a row built with this cannot tell which of the two matched;
// rows about that difference spell their choices out.
Choices offered(std::initializer_list<std::string> values) {
    Choices list;
    for (const auto& value : values)
        list.push_back({value, value});
    return list;
}

// A group is replaced in place by its own options, so b and c follow a. Entries without a value
// are dropped inside and outside a group, as is the bare number 7.
TEST(ACPChoices, ChoicesFlattenGroupsInOrderAndNameValuesWithoutAName) {
    auto option = JSONValue::parse(R"({"options":[
        {"value":"a","name":"Model A"},
        {"group":"g","options":[{"value":"b"},{"name":"no value"},{"value":"c","name":"C"}]},
        {"name":"skipped"}, 7]})");
    EXPECT_EQ(ACPSession::choices(option), (Choices{{"a", "Model A"}, {"b", "b"}, {"c", "C"}}));
    // Options that are an object instead of an array give an empty list, not an error.
    EXPECT_EQ(ACPSession::choices(JSONValue::parse(R"({"options":{}})")), Choices{});
}

TEST(ACPChoices, ModelMatchesValueThenPlainFormThenItsLastPartThenName) {
    Choices deepseek = {{R"(["deepseek-account","deepseek-flash"])", "Flash"}, {"other", "deepseek-pro"}};
    struct Case {
        std::string wanted;
        Choices among;
        std::optional<std::string> value;
    };
    // Case and outer blanks are ignored. The array value matches as
    // deepseek-account/deepseek-flash or by its last part, but a part must match whole, so
    // seek-flash finds nothing. An empty wish finds nothing even where an empty value is offered.
    const std::vector<Case> cases = {
        {"  GPT-5 \t", offered({"o3", "gpt-5"}), "gpt-5"},
        {"deepseek-account/deepseek-flash", deepseek, deepseek[0].value},
        {"deepseek-flash", deepseek, deepseek[0].value},
        {"deepseek-pro", deepseek, "other"},
        // A value match wins over an earlier choice that matches only by name.
        {"x", {{"first", "x"}, {"x", "second"}}, "x"},
        {"flash", deepseek, deepseek[0].value}, // by its name
        {"seek-flash", deepseek, std::nullopt},
        {"", offered({""}), std::nullopt},
        {"gpt-5", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = ACPSession::model(c.wanted, c.among);
        EXPECT_EQ(found ? std::optional(found->value) : std::nullopt, c.value) << c.wanted;
    }
}

TEST(ACPChoices, SpellingAndPlainFormOfDeepSeekModels) {
    // The first slash alone splits, so the rest keeps its own: deepseek/flash stays one part.
    EXPECT_EQ(ACPSession::spelled(" deepseek-account/deepseek/flash ", AgentKind::dsh),
              R"(["deepseek-account","deepseek/flash"])");
    EXPECT_EQ(ACPSession::spelled("[\"a\",\"b\"]", AgentKind::dsh), "[\"a\",\"b\"]");
    EXPECT_EQ(ACPSession::spelled(" openai/gpt-5 ", AgentKind::opencode), "openai/gpt-5");
    EXPECT_EQ(ACPSession::spelled("flash", AgentKind::dsh), "flash");

    // Strings in the array are joined by slashes and other items left out; with no string to join,
    // or no valid JSON, the text comes back unchanged.
    EXPECT_EQ(ACPSession::plain(R"(["a",1,"b"])"), "a/b");
    EXPECT_EQ(ACPSession::plain("[1,2]"), "[1,2]");
    EXPECT_EQ(ACPSession::plain("[not json"), "[not json");
    EXPECT_EQ(ACPSession::plain("a/b"), "a/b");
}

TEST(ACPChoices, EffortTakesTheExactLevelElseTheNearestRankPreferringTheHigher) {
    struct Case {
        std::string wanted;
        Choices among;
        std::optional<std::string> value;
    };
    // Medium lies between low and high, and the tie goes up to high. A level without a rank, such
    // as turbo, is passed over when offered and matches just its own name when wanted.
    const std::vector<Case> cases = {
        {"medium", offered({"low", "high"}), "high"},
        {"xhigh", offered({"high", "max"}), "max"},
        {"extra", offered({"xhigh"}), "xhigh"},
        {"High", offered({"low", "high"}), "high"},
        {"minimal", offered({"off", "low", "turbo"}), "low"},
        {"minimal", offered({"none", "off"}), "none"}, // one rank: the first wins
        {"turbo", offered({"low", "high"}), std::nullopt},
        {"turbo", offered({"Turbo"}), "Turbo"},
        {"low", offered({"fast", "slow"}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = ACPSession::effort(c.wanted, c.among);
        EXPECT_EQ(found ? std::optional(found->value) : std::nullopt, c.value) << c.wanted;
    }
}

TEST(ACPChoices, ExitCodesReadFromOutput) {
    // The first code in the text counts, and a number too large for 32 bits gives none instead of
    // a wrapped value.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"make: exited with code 2", 2},
        {"Exit status: 127\nmore", 127},
        {"Exit 1", 1},
        {"exit code 3 then exit code 4", 3},
        {"the process exited", std::nullopt},
        {"exit code 99999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(ACPSession::exitCode(text), code) << text;
}

TEST(ACPChoices, PatchOfAToolInput) {
    // A ready patch wins over content. Both spellings of the edit keys are read, and an edit
    // without an old text adds lines without removing any.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {R"({"patchText":"*** Begin Patch","content":"x"})", "a.txt", "*** Begin Patch"},
        {R"({"content":"one\ntwo\n"})", "a.txt", "── a.txt\n+one\n+two\n"},
        {R"({"edits":[]})", "a.txt", "── a.txt\n"},
        {R"({"oldString":"a","newString":"b","replaceAll":true})", "a.txt",
         "── a.txt\n@@ every occurrence @@\n-a\n+b\n"},
        {R"({"edits":[{"old_string":"a","new_string":"b"},{"new_string":"c"}]})", "f",
         "── f\n@@\n-a\n+b\n@@\n+c\n"},
        {R"({"old_string":"a"})", "", ""},
    };
    for (const auto& [input, path, patch] : cases)
        EXPECT_EQ(ACPSession::patch(JSONValue::parse(input), path), patch) << input;
}

TEST(ACPChoices, LastLineIsTheLastOneWithText) {
    EXPECT_EQ(ACPSession::lastLine("first\n  Error: no key \t\n\n\r\n"), "Error: no key");
    EXPECT_EQ(ACPSession::lastLine("\n\n"), "");
    // The cut keeps 400 bytes and adds a newline and an ellipsis, which takes three bytes in
    // UTF-8: 404 in all.
    EXPECT_EQ(ACPSession::lastLine(std::string(500, 'x')).size(), 400 + std::string("\n…").size());
}

} // namespace
} // namespace fb
