/*
 * Exercises the scripted answers for prompts that start with a bracketed header naming a role, a
 * step and a round. The helper prompt builds such text from mineHeader and a body, mineScript
 * turns it into steps or into nothing, and shown renders both sides as JSON text for comparison.
 * Directives in the body change the answer, and the last test shows that script asks for the mine
 * answer before it looks at ordinary directives.
 */
#include "FBAgents/DemoScript.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using Step = MockScript::Step;
using Steps = std::vector<Step>;

// The word "none" keeps a missing answer apart from an answer that holds an empty list of steps.
std::string shown(const std::optional<Steps>& steps) {
    return steps ? toJsonText(*steps, DateChannel::wire) : "none";
}

// The newline closes the header line even when the body is empty. Headers that mineHeader would
// not produce are written out by hand in the cases below.
std::string prompt(std::string_view role, std::string_view step, std::int64_t round,
                   std::string_view body = "") {
    return MockScript::mineHeader(role, step, round) + "\n" + std::string(body);
}

Steps say(std::string text) {
    return {Step{Step::say{std::move(text)}}};
}

TEST(DemoMine, HeaderNamesRoleStepAndRound) {
    EXPECT_EQ(MockScript::mineHeader("miner 2", "work", 3),
              "[Fern Bright Mine \u00B7 miner 2 \u00B7 work \u00B7 round 3]");
}

TEST(DemoMine, AnswersEachRoleAndStep) {
    const std::string design =
        "Design\n\nGoal: do what the task asks, in parts that do not touch the same files.\n\n"
        "Parts: one note per miner under `mine/`.\n\n"
        "Done when: each part's file exists and says what was asked.";
    struct Case {
        std::string prompt;
        std::optional<Steps> answer;
    };
    // Dispatch copies the numbers from the "- MINER n" lines, so 1 and 3 give two sections and
    // "MINER x" gives none; with no miners the answer is still one say step, with empty text.
    // "@mine-revise 2" asks for revision up to round 2, so round 2 gets REVISE and round 3 gets
    // APPROVE. An unreadable round does not void the header, but an extra field, a missing
    // bracket, or any text or space before the header does.
    const Case cases[] = {
        {prompt("lead", "design", 1), say(design)},
        {prompt("lead", "redesign", 2), say(design)},
        {prompt("foreman", "dispatch", 1, "- MINER 1: a\nplan\n- MINER 3: b\n- MINER x\n"),
         say("### MINER 1\nWrite the file for part 1 of the design, and nothing else.\n\n"
             "### MINER 3\nWrite the file for part 3 of the design, and nothing else.")},
        {prompt("foreman", "dispatch", 1, "no miners"), say("")},
        {prompt("foreman", "dispatch", 1, "- MINER 1: a\n  @mine-mute  "),
         say("I will tell them in person.")},
        {prompt("foreman", "progress", 1), say("Progress: the miners are at work; nothing is blocked.")},
        {prompt("foreman", "report", 4), say("Round 4 report: the parts that were handed out are merged. See "
                                             "the list above for what each miner "
                                             "did.")},
        {prompt("foreman", "final", 1),
         say("## Done\n\n- This task, as designed.\n\n## Next\n\n- Nothing is left open.")},
        {prompt("lead", "review", 1), say("The result matches the design.\n\nVERDICT: APPROVE")},
        {prompt("lead", "review", 2, "@mine-revise 2"),
         say("Part 1 does not say enough yet.\n\nVERDICT: REVISE")},
        {prompt("lead", "verdict", 3, "@mine-revise 2"),
         say("The result matches the design.\n\nVERDICT: APPROVE")},
        {"[Fern Bright Mine \u00B7 lead \u00B7 review \u00B7 round x]\n@mine-revise 1",
         say("Part 1 does not say enough yet.\n\nVERDICT: REVISE")},
        {prompt("lead", "dance", 1), std::nullopt},
        {prompt("miner", "work", 1), std::nullopt},
        {prompt("miner x", "work", 1), std::nullopt},
        {"[Fern Bright Mine \u00B7 lead \u00B7 design \u00B7 x \u00B7 round 1]", std::nullopt},
        {"[Fern Bright Mine \u00B7 lead \u00B7 design \u00B7 round 1", std::nullopt},
        {"  " + prompt("lead", "design", 1), std::nullopt},
        {"intro\n" + prompt("lead", "design", 1), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(MockScript::mineScript(c.prompt)), shown(c.answer)) << c.prompt;
}

TEST(DemoMine, MinersFollowTheTestDirectives) {
    // The number after fail and ask picks a miner, not a round, while the one after slow is a
    // length in seconds for every miner. The same text therefore makes miner 1 ask and miner 2
    // fail.
    const std::string directives = "@mine-fail 2\n@mine-slow 1.5\n@mine-ask 1\n";
    Steps miner1{Step{Step::say{"Working on part 1."}}, Step{Step::sleep{1.5}},
                 Step{Step::write{"mine/part-1.md", "Part 1, round 1.\n"}},
                 Step{Step::ask{"git status --short"}},
                 Step{Step::say{"Part 1 is written to mine/part-1.md."}}};
    // The failure comes after the sleep and ends the list, so this miner writes no file.
    Steps miner2{Step{Step::say{"Working on part 2."}}, Step{Step::sleep{1.5}},
                 Step{Step::fail{"Miner 2 could not do its part."}}};
    EXPECT_EQ(shown(MockScript::mineScript(prompt("miner 1", "work", 1, directives))), shown(miner1));
    EXPECT_EQ(shown(MockScript::mineScript(prompt("miner 2", "work", 1, directives))), shown(miner2));

    // With the conflict directive the path no longer depends on the miner's number, so several
    // miners would write the same file. An ask without a number and a slow without a readable one
    // add no step.
    Steps conflicting{Step{Step::say{"Working on part 3."}},
                      Step{Step::write{"mine/shared.md", "Part 3, round 2.\n"}},
                      Step{Step::say{"Part 3 is written to mine/shared.md."}}};
    EXPECT_EQ(shown(MockScript::mineScript(
                  prompt("miner 3", "work", 2, "@mine-conflict\n@mine-ask\n@mine-slow x"))),
              shown(conflicting));
}

TEST(DemoMine, ScriptPrefersTheMineAnswer) {
    // The body holds a valid say directive on purpose: it must lose to the answer chosen by the
    // header.
    auto text = prompt("foreman", "progress", 1, "@say ignored");
    EXPECT_EQ(shown(MockScript::script(text, 1)),
              shown(say("Progress: the miners are at work; nothing is blocked.")));
    // No answer exists for the step "dance", so script falls through to the directives in the
    // body.
    EXPECT_EQ(MockScript::script(prompt("lead", "dance", 1, "@say fallback"), 1), say("fallback"));
}

} // namespace
} // namespace fb
