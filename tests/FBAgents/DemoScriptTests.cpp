/*
 * Covers how MockScript::script turns request text into steps. Lines that hold a usable directive
 * become steps in their order, and the turn number is then ignored; without one, the turn number
 * chooses between a first default turn and a shorter follow-up. The last test covers isScripted,
 * which only looks for a directive word.
 */
#include "FBAgents/DemoScript.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using Step = MockScript::Step;
using Steps = std::vector<Step>;

std::string shown(const Steps& steps) {
    return toJsonText(steps, DateChannel::wire);
}

// A macro keeps the caller's line in the failure report and lets a test stream the input text
// after it.
#define EXPECT_STEPS(actual, expected) EXPECT_EQ(shown(actual), shown(expected))

TEST(DemoScript, DirectiveLinesMakeStepsAndOtherLinesAreIgnored) {
    struct Case {
        std::string text;
        Steps steps;
    };
    // Bad numbers fall back instead of dropping the step: sleep to 1, also for inf and nan, and
    // tokens and limit to 0. Tokens takes whole numbers only, so 1e3 gives 0, while spend accepts
    // 1.5e0. Write splits at the first equals sign, turns a typed backslash and n into a real
    // newline and ends the text with one. Reach keeps just the lower-case host, without scheme,
    // user, port or path.
    const Case cases[] = {
        {"Please look.\n@say Hello\nmore text", {Step{Step::say{"Hello"}}}},
        {"  @say   Hello there  ", {Step{Step::say{"Hello there"}}}},
        {"@say", {Step{Step::say{""}}}},
        {"@ask git status\r\n@run make test", {Step{Step::ask{"git status"}}, Step{Step::run{"make test"}}}},
        {"@fail", {Step{Step::fail{"The demo agent failed on request"}}}},
        {"@fail It broke", {Step{Step::fail{"It broke"}}}},
        {"@sleep soon\n@sleep 0.25\n@sleep +2",
         {Step{Step::sleep{1}}, Step{Step::sleep{0.25}}, Step{Step::sleep{2}}}},
        {"@sleep inf\n@sleep nan", {Step{Step::sleep{1}}, Step{Step::sleep{1}}}},
        {"@tokens 12.5\n@tokens -3\n@tokens 1e3",
         {Step{Step::tokens{0}}, Step{Step::tokens{-3}}, Step{Step::tokens{0}}}},
        {"@limit x\n@limit 30\n@used 42.5\n@spend 1.5e0",
         {Step{Step::limit{0}}, Step{Step::limit{30}}, Step{Step::used{42.5}}, Step{Step::spend{1.5}}}},
        {"@crash now", {Step{Step::crash{}}}},
        {"@reach HTTPS://user@GitHub.com:8443/owner/repo = git clone x ",
         {Step{Step::reach{"github.com", "git clone x"}}}},
        {"@write a = b = c", {Step{Step::write{"a", "b = c\n"}}}},
        {"@write notes/a.md = # Title\\n\\nBody", {Step{Step::write{"notes/a.md", "# Title\n\nBody\n"}}}},
        {"@write x.md =", {Step{Step::write{"x.md", "\n"}}}},
        {"@write = text", {Step{Step::write{"", "text\n"}}}},
    };
    for (const auto& c : cases)
        EXPECT_STEPS(MockScript::script(c.text, 1), c.steps) << c.text;
}

TEST(DemoScript, TextWithoutUsableDirectivesPlaysTheDefaultTurn) {
    auto first = MockScript::script("Add a dark mode", 1);
    Steps expected{
        Step{Step::say{"I'll make one small change in this worktree so you can see the whole loop."}},
        Step{Step::plan{{"Add a demo note", "Check the worktree status", "Report back"}}},
        Step{Step::write{"FERN_BRIGHT_DEMO.md", "# Fern Bright demo\n\nRequest: Add a dark mode\n"}},
        Step{Step::ask{"git status --short"}},
        Step{Step::say{
            "Done. I added FERN_BRIGHT_DEMO.md and checked the worktree status. Nothing outside this "
            "worktree was touched."}},
    };
    EXPECT_STEPS(first, expected);

    // None of these lines makes a step: the word is unknown or in the wrong case, or the path or
    // host is missing. Turn 0 gets the five steps of a first turn.
    for (std::string text :
         {"", "\n  \n", "@plan a\n@Say hi\n@mine-slow 3", "@write notes.md", "@reach = make", "@sayhello"})
        EXPECT_EQ(MockScript::script(text, 0).size(), 5u) << text;
    // Index 2 is the write step, where a blank request is replaced by a fixed title.
    EXPECT_EQ(MockScript::script("\n \n", 1)[2],
              (Step{Step::write{"FERN_BRIGHT_DEMO.md", "# Fern Bright demo\n\nRequest: Untitled task\n"}}));
}

TEST(DemoScript, LaterTurnsFollowUpAndScriptsIgnoreTheTurn) {
    // The follow-up number is the turn minus one, so turn 3 writes 2, and only the first line of
    // the request is quoted.
    Steps expected{
        Step{Step::say{"Following up in the same worktree."}},
        Step{Step::write{"FERN_BRIGHT_DEMO.md", "\nFollow-up 2: Also a light mode\n"}},
        Step{Step::say{"Added your follow-up to FERN_BRIGHT_DEMO.md."}},
    };
    EXPECT_STEPS(MockScript::script("Also a light mode\nsecond line", 3), expected);
    EXPECT_STEPS(MockScript::script("@say Hi", 7), Steps{Step{Step::say{"Hi"}}});
}

TEST(DemoScript, IsScriptedLooksForAScriptWordAloneOrFollowedByASpace) {
    struct Case {
        std::string text;
        bool scripted;
    };
    // The word alone is enough, so "@write" counts even without a path. Indentation and CRLF line
    // ends are accepted, but a tab after the word is not.
    const Case cases[] = {
        {"@say", true},          {"@write", true},      {"text\n  @reach x=y", true}, {"@sayhello", false},
        {"@mine-slow 3", false}, {"@Say hi", false},    {"plain text", false},        {"", false},
        {"@tokens\t5", false},   {"x\r\n@crash", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MockScript::isScripted(c.text), c.scripted) << c.text;
}

} // namespace
} // namespace fb
