/*
 * Pins the wording of the messages that drive a mining group and the reading of the replies that
 * come back. Small builders make a group in round 2 with the plan THE PLAN and the task Write the
 * notes., so the expected text can be written out literally. Most tests walk a table: each row
 * builds a prompt or parses a reply, and the result is compared whole or by its opening, its
 * ending and pieces inside it. These comparisons are byte for byte, blank lines and punctuation
 * included, so a prompt and its expected text have to change together.
 */
#include "FBEngine/MinePrompts.hpp"

#include "FBAgents/DemoScript.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using MinePrompt::Verdict;

// Passes 0 as the seat's budget. The seat tests expect a seat with no budget never to be benched
// by spending, so a seat built here is benched only where a test sets the flag itself.
MineSeat seat(MineRole role, std::int64_t number, AgentKind agent, std::string model = "",
              std::string effort = "") {
    return MineSeat::make(role, number, agent, std::move(model), std::move(effort), 0);
}

// Seats the lead first, then the foreman if wanted, then the miners in the order given, so a test
// can hand them over out of number order. The foreman is a codex seat because the design prompt
// names the foreman's agent; without a foreman the same sentence has to read well with no name in
// it.
MineGroup group(std::vector<MineSeat> miners, bool withForeman = true) {
    std::vector<MineSeat> seats{seat(MineRole::lead, 0, AgentKind::claude)};
    if (withForeman) seats.push_back(seat(MineRole::foreman, 0, AgentKind::codex));
    // The loop takes each miner by non-const reference because moving from a const one would
    // quietly copy it. The vector is the function's own copy, so emptying its elements does not
    // touch the caller.
    for (auto& miner : miners)
        seats.push_back(std::move(miner));
    auto made = MineGroup::make(UUID::random(), UUID::random(), "Notes", "Write the notes.", std::move(seats),
                                0, AccessMode::supervised, Date());
    // The headers expected in this file say round 2, so a prompt that printed a fixed round 1
    // would fail. The plan is what dispatch quotes as the lead's design.
    made.round = 2;
    made.plan = "THE PLAN";
    return made;
}

// The miners are numbered 1 to 3 in seat order, so miner n stands at index n - 1. The header test
// relies on this when it takes index 1 and expects the role miner 2.
MineGroup threeMiners() {
    return group({seat(MineRole::miner, 1, AgentKind::mock), seat(MineRole::miner, 2, AgentKind::mock),
                  seat(MineRole::miner, 3, AgentKind::mock)});
}

// An empty piece is found in any text, at position 0, so an empty string in a list of expected
// pieces would check nothing.
bool contains(const std::string& text, std::string_view piece) {
    return text.find(piece) != std::string::npos;
}

// Each kind of prompt is built once and paired with the role and step that its first line must
// carry. The role is the seat's part in the group, except for work, where the miner's number is
// added to it.
TEST(MinePrompts, EveryPromptOpensWithItsHeader) {
    auto g = threeMiners();
    // The seat is copied out, so it does not depend on how long the list returned by miners()
    // lives.
    auto miner = g.miners()[1];
    struct Case {
        std::string text;
        std::string role, step;
    };
    // The arguments besides the group are empty or minimal because only the first line is looked
    // at. A new kind of prompt needs a row here to have its header checked.
    const Case cases[] = {
        {MinePrompt::design(g, "", std::nullopt), "lead", "design"},
        {MinePrompt::designAgain(g), "lead", "design"},
        {MinePrompt::dispatch(g, "", std::nullopt, true), "foreman", "dispatch"},
        {MinePrompt::dispatchAgain(g, ""), "foreman", "dispatch"},
        {MinePrompt::work(g, miner, "x"), "miner 2", "work"},
        {MinePrompt::roundUp(g, {}), "foreman", "report"},
        {MinePrompt::review(g, "", std::nullopt, {}), "lead", "review"},
        {MinePrompt::verdictAgain(g), "lead", "verdict"},
        {MinePrompt::final(g, std::nullopt), "foreman", "final"},
        {MinePrompt::redesign(g, "no", false), "lead", "redesign"},
        {MinePrompt::progress(g, {}, 3), "foreman", "progress"},
    };
    // The line break is part of the expected opening, so a header with more text behind the
    // closing bracket fails. On failure the first 60 bytes are printed, enough to show the header
    // without the whole prompt; a shorter text is printed as it is.
    for (const auto& c : cases)
        EXPECT_TRUE(c.text.starts_with("[Fern Bright Mine \u00B7 " + c.role + " \u00B7 " + c.step +
                                       " \u00B7 round 2]\n"))
            << c.text.substr(0, 60);
}

// The roster has one line for each miner that is not benched, with line breaks between the lines
// and none after the last. The openrouter/ prefix is taken off the model, so
// openrouter/qwen/qwen3-coder:free is shown as qwen/qwen3-coder:free. Advice on the size of the
// part follows for a model ending in :free and for one that starts with local:.
TEST(MinePrompts, RosterLines) {
    HostSettings settings;
    // The benched miner sits between two active ones, so the lines must go from MINER 1 to MINER
    // 3. Numbers are kept and not closed up, since the foreman's blocks are matched to miners by
    // number.
    auto benched = seat(MineRole::miner, 2, AgentKind::codex);
    benched.benched = true;
    // Each active miner takes a different path through the line: a plain model with an effort, a
    // free model, a paid one from the same provider without advice, and a local one.
    auto g = group({seat(MineRole::miner, 1, AgentKind::codex, "gpt-5", "high"), benched,
                    seat(MineRole::miner, 3, AgentKind::opencode, "openrouter/qwen/qwen3-coder:free"),
                    seat(MineRole::miner, 4, AgentKind::opencode, "openrouter/anthropic/claude"),
                    seat(MineRole::miner, 5, AgentKind::gcode, "local:")});
    // The label of the local model is asked of the settings and not written out, so this pins
    // where the label goes and leaves its wording to the settings.
    EXPECT_EQ(
        MinePrompt::roster(g, settings),
        "- MINER 1: Codex, model gpt-5, effort high\n"
        "- MINER 3: OpenCode, model qwen/qwen3-coder:free (a free model: give it a simple, self-contained "
        "part)\n"
        "- MINER 4: OpenCode, model anthropic/claude\n"
        "- MINER 5: R-Odez, model " +
            settings.modelLabel("local:", AgentKind::gcode) +
            " (a small model running on this Mac: slow, so give it the simplest, most self-contained part)");

    // Miners are listed by number, not by seat order; a cloud R-Odez model or a non-model adds nothing.
    auto unordered = group({seat(MineRole::miner, 2, AgentKind::gcode, "anthropic:claude"),
                            seat(MineRole::miner, 1, AgentKind::gcode, "nonsense")});
    EXPECT_EQ(MinePrompt::roster(unordered, settings),
              "- MINER 1: R-Odez, model " + settings.modelLabel("nonsense", AgentKind::gcode) +
                  "\n- MINER 2: R-Odez, model " + settings.modelLabel("anthropic:claude", AgentKind::gcode));

    // With its only miner benched, the roster is an empty string and not a line that says so. The
    // design below is therefore given an empty roster, as it would be in that situation.
    auto alone = seat(MineRole::miner, 1, AgentKind::mock);
    alone.benched = true;
    auto onlyBenched = group({alone});
    EXPECT_EQ(MinePrompt::roster(onlyBenched, settings), "");
    // The design still counts the benched miner.
    auto text = MinePrompt::design(onlyBenched, "", std::nullopt);
    // The count is taken from the group and not from the roster text, so the sentence still speaks
    // of one miner although no line names it. The number of parts asked for follows the same
    // count.
    EXPECT_TRUE(contains(text, "One miner, who works alone in a separate copy of the repository:\n\n"));
    EXPECT_TRUE(contains(text, "at most 1 part that"));
}

// One miner and several get different sentences. With one, nothing may be said of working at the
// same time; with three, the lead is also warned that parts changing the same lines will conflict
// when they are merged.
TEST(MinePrompts, DesignTeamCountsAndProgress) {
    auto one = group({seat(MineRole::miner, 1, AgentKind::mock)});
    auto three = threeMiners();
    auto noForeman = group({seat(MineRole::miner, 1, AgentKind::mock)}, false);
    struct Case {
        std::string text;
        std::vector<std::string> present, absent;
    };
    // The absent pieces matter as much as the present ones: progress that is an empty string must
    // leave its section out just as nullopt does. The last row gives 7000 characters of progress,
    // which must be cut after 6000 and followed by an ellipsis on a line of its own, so a long
    // history cannot swamp the task.
    const Case cases[] = {
        {MinePrompt::design(one, "ROSTER", std::nullopt),
         {"- A foreman (Codex), who turns",
          "One miner, who works alone in a separate copy of the repository:\n"
          "ROSTER\n\nThe task, from the user:\n\nWrite the notes.\n\n",
          "at most 1 part that can be done"},
         {"all at the same time", "Where the project stands"}},
        {MinePrompt::design(three, "R", std::string("")),
         {"3 miners, who each work alone in a separate copy of the repository, all at the same time. Their "
          "results "
          "are merged afterwards, so parts that change the same lines will conflict:\nR\n",
          "at most 3 parts that"},
         {"Where the project stands"}},
        {MinePrompt::design(noForeman, "R", std::string("## Done\nthings")),
         {"- A foreman, who turns", "\nWhere the project stands, as the last team to work on it left "
                                    "it:\n\n## Done\nthings\n\nThe task"},
         {"(Codex)"}},
        {MinePrompt::design(one, "R", std::string(7000, 'p')), {std::string(6000, 'p') + "\n\u2026\n"}, {}},
    };
    // A missing piece prints the whole prompt, because the cause is often a line break or a word
    // beside it; a piece that should not be there is enough to print by itself.
    for (const auto& c : cases) {
        for (const auto& piece : c.present)
            EXPECT_TRUE(contains(c.text, piece)) << piece << "\n---\n" << c.text;
        for (const auto& piece : c.absent)
            EXPECT_FALSE(contains(c.text, piece)) << piece;
    }
    // The lead's whole reply is stored as the plan, so a greeting or a remark in it would reach
    // the foreman. That is why this instruction has to be the last thing the lead reads.
    EXPECT_TRUE(MinePrompt::design(one, "R", std::nullopt)
                    .ends_with("Your whole reply is passed on as the design, so write the design itself and "
                               "nothing else."));
}

// Two inputs shape the dispatch prompt: the feedback, and whether this is the foreman's first
// message. The first message brings the introduction, feedback with text brings the sentence about
// the folder, and the reminder of the task comes only when the message is not the first and there
// is no feedback at all.
TEST(MinePrompts, DispatchIntroductionFeedbackAndReminder) {
    auto g = threeMiners();
    const std::string intro = "You are the foreman of a small team";
    // Looked for at the very end of the text, so anything added after the reminder fails the rows
    // that expect it.
    const std::string reminder = "\n\nThe user's task, again, for reference:\n\nWrite the notes.";
    const std::string folder = "\n\nThe combined work so far is in this folder.";
    struct Case {
        // Absent and empty are different inputs. An absent value on a later message brings the
        // reminder, while an empty string brings neither the reminder nor the sentence about the
        // folder, so the two must not be folded into one.
        std::optional<std::string> feedback;
        bool first;
        bool hasIntro, hasFolder, hasReminder;
    };
    // The second and third rows differ only in nullopt against an empty string, and only the
    // reminder changes. The last two differ only in the flag, and only the introduction changes,
    // which shows that the folder sentence does not depend on it.
    const Case cases[] = {
        {std::nullopt, true, true, false, false},
        {std::nullopt, false, false, false, true},
        {std::string(""), false, false, false, false},
        {std::string("Fix the tests."), false, false, true, false},
        {std::string("Fix the tests."), true, true, true, false},
    };
    for (const auto& c : cases) {
        auto text = MinePrompt::dispatch(g, "ROSTER", c.feedback, c.first);
        // The trace names the row in each failure below, since a failed comparison of two flags
        // would not tell which case it was. The fallback text also keeps an absent feedback apart
        // from an empty one in the output.
        SCOPED_TRACE(c.feedback.value_or("(absent)") + (c.first ? " first" : " later"));
        EXPECT_EQ(contains(text, intro), c.hasIntro);
        EXPECT_EQ(contains(text, folder), c.hasFolder);
        EXPECT_EQ(text.ends_with(reminder), c.hasReminder);
        // These pieces belong in every variant. The roster stands directly before the
        // instructions, and the example header, ### MINER 2 on a line of its own, is a form that
        // assignments can read back.
        EXPECT_TRUE(
            contains(text, "all of them at the same time:\nROSTER\n\nWrite one block per miner you use"));
        EXPECT_TRUE(contains(text, "\n\n### MINER 2\n\u2026\n\nEach block must stand on its own"));
    }
    // Without feedback, the plan is quoted between its heading and the list of miners.
    EXPECT_TRUE(contains(MinePrompt::dispatch(g, "R", std::nullopt, true),
                         "\n\nThe lead's design:\n\nTHE PLAN\nThe miners you can use this round."));
    // On a later message the feedback follows the header directly, with nothing said before it, so
    // its own first words have to tell the foreman what it is about.
    EXPECT_TRUE(contains(MinePrompt::dispatch(g, "R", std::string("Fix it."), false),
                         "round 2]\nFix it.\n\nThe combined work so far is in this folder."));
    // Asking again repeats the task at the end, whichever round it is, so the foreman does not
    // have to look back for it.
    EXPECT_TRUE(
        MinePrompt::dispatchAgain(g, "R").ends_with("Write nothing after the last block." + reminder));
}

// The reply is read line by line. A header line opens the block of its number, the lines after it
// belong to that block until the next header, and the finished block is trimmed. Text before the
// first header belongs to no miner, so a reply without a readable header gives an empty map.
TEST(MinePrompts, AssignmentsFromTheForemansReply) {
    using Blocks = std::map<std::int64_t, std::string>;
    struct Case {
        std::string reply;
        // Keyed by miner number, so a number can hold one block only. The parser hands back
        // numbers such as 0 as they stand, so whoever uses the map has to match them against the
        // seats of the group.
        Blocks blocks;
    };
    // The rows mark the edges of what counts as a header. 9223372036854775807 is the largest
    // signed 64-bit value and is still accepted, while the twenty-digit number overflows. Six #
    // marks are accepted and seven are not; a pair of stars is accepted and four are not. Case
    // does not matter, and neither do spaces around the colon or a # before the number.
    const Case cases[] = {
        // The opening line is dropped; a later block of the same number replaces the earlier one.
        {"Here is the split.\n### MINER 1\nfirst\n\n**MINER 2:**\ntwo\n### MINER 1\n  second  \n",
         {{1, "second"}, {2, "two"}}},
        // A block of only empty and blank lines is dropped.
        {"### MINER 1\n\n   \n\t\n## miner 2 :\ntwo", {{2, "two"}}},
        // A number beyond 64 bits does not parse: the header is an ordinary line with no open block.
        {"### MINER 99999999999999999999\ntext", {}},
        // ... and inside an open block it is kept as text.
        {"### MINER 1\na\nMINER 99999999999999999999\nb", {{1, "a\nMINER 99999999999999999999\nb"}}},
        {"### MINER 9223372036854775807\nbig", {{9223372036854775807LL, "big"}}},
        // Forms of the header line.
        {"MINER #3\nthree", {{3, "three"}}},
        {"  ###### __Miner 4__ : \nfour", {{4, "four"}}},
        {"`MINER 5`\nfive", {{5, "five"}}},
        {"### MINER 0\nzero", {{0, "zero"}}},
        // More text after the colon makes an ordinary line; so does a missing number or too many marks.
        {"### MINER 1\nMINER 2: do the rest\nMINER\n####### MINER 3\n****MINER 4\nend",
         {{1, "MINER 2: do the rest\nMINER\n####### MINER 3\n****MINER 4\nend"}}},
        // Headers are matched per line, not across them, and digits of other scripts do not parse.
        {"### MINER\n1\ntext\n### MINER \u0663\nx", {}},
        {"", {}},
    };
    // Comparing whole maps also catches a block too many, not only a missing or a wrong one.
    for (const auto& c : cases)
        EXPECT_EQ(MinePrompt::assignments(c.reply), c.blocks) << c.reply;
}

// The whole reply is searched and the last match decides, so a lead may write remarks after its
// verdict or quote the form before giving it.
TEST(MinePrompts, VerdictAnywhereLastWins) {
    struct Case {
        std::string reply;
        // Finding no verdict is a result of its own and must not be read as REVISE: verdictAgain
        // has the wording to ask the lead for the missing line.
        std::optional<Verdict> verdict;
    };
    // In the row that quotes APPROVE inside a sentence, both places match and the later REVISE
    // wins. The words may be wrapped in marks, written in either case, follow a fullwidth colon or
    // stand on the next line, and APPROVED counts because the word may go on. A dash in place of
    // the colon does not count.
    const Case cases[] = {
        {"Looks good.\nVERDICT: APPROVE", Verdict::approve},
        {"**VERDICT:** APPROVE", Verdict::approve},
        {"**VERDICT: APPROVE**", Verdict::approve},
        {"verdict\uFF1Aapprove", Verdict::approve},
        {"VERDICT: `REVISE`", Verdict::revise},
        {"VERDICT : __Approve__", Verdict::approve},
        {"VERDICT - APPROVE", std::nullopt},
        {"I would not say \"VERDICT: APPROVE\" yet.\nVERDICT: REVISE", Verdict::revise},
        {"VERDICT: REVISE then VERDICT:APPROVE", Verdict::approve},
        {"The verdict is up to you.", std::nullopt},
        {"VERDICT:\n  APPROVED", Verdict::approve},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinePrompt::verdict(c.reply), c.verdict) << c.reply;
}

// The check's outcome is told in one sentence, which the round up, the review and the lead's
// decision rest on, so each state needs wording that cannot be mistaken for another.
TEST(MinePrompts, CheckLine) {
    // State, exit code and tail are set after the record is made, so a row can hold any mix of
    // them, such as a failed check without an exit code.
    auto check = [](VerificationState state, std::optional<std::int32_t> code, std::string tail) {
        auto v = Verification::make("make test", "abc", "/log", Date());
        v.state = state;
        v.exitCode = code;
        v.tail = std::move(tail);
        return std::optional<Verification>(v);
    };
    struct Case {
        std::optional<Verification> verification;
        std::string line;
    };
    // The rows for passed, timed out and cancelled carry a tail that must not be shown. A failed
    // check quotes its tail only if something is left after trimming: blank lines alone give the
    // bare sentence. A missing exit code is told as -1. The last row shows that a state without a
    // sentence of its own is told as a failure, never as a pass.
    const Case cases[] = {
        {std::nullopt, "The project has no check command, so nothing was run on the combined result."},
        {check(VerificationState::passed, 0, "ok"),
         "The project's check `make test` passed on the combined result."},
        {check(VerificationState::timedOut, std::nullopt, "x"),
         "The project's check `make test` did not finish in time on the combined result."},
        {check(VerificationState::cancelled, std::nullopt, "x"),
         "The project's check `make test` was stopped before it finished."},
        {check(VerificationState::failed, std::nullopt, ""),
         "The project's check `make test` failed on the combined result (exit -1)."},
        {check(VerificationState::failed, 2, " \n\t\n"),
         "The project's check `make test` failed on the combined result (exit 2)."},
        {check(VerificationState::failed, 2, "\n  1 test failed  \n"),
         "The project's check `make test` failed on the combined result (exit 2). The end of its "
         "output:\n\n1 test "
         "failed\n"},
        {check(VerificationState::running, 1, ""),
         "The project's check `make test` failed on the combined result (exit 1)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinePrompt::checkLine(c.verification), c.line);

    // This tail is 5010 characters long and must lose its beginning, not its end, because the last
    // lines of a test run usually say what failed.
    auto long_ =
        MinePrompt::checkLine(check(VerificationState::failed, 1, std::string(5000, 'x') + "\nlast line"));
    EXPECT_TRUE(long_.ends_with("last line\n"));
    // The bound covers the sentence and the kept tail together, so it is a ceiling and not the
    // exact length of the cut.
    EXPECT_LT(long_.size(), 3200u);
}

// The review prompt joins the foreman's report, the size of the change, the list of files and the
// check line. A missing report or an unchanged result is said in words, so the lead is not left to
// guess from a gap.
TEST(MinePrompts, ReviewStatAndReport) {
    auto g = threeMiners();
    // The first two values are equal, which means that nothing changed. That has to win over the
    // counts, so the 3, 4 and 5 must not show up in the text.
    ResultInfo unchanged{"abc", "abc", 3, 4, 5};
    ResultInfo one{"abc", "def", 1, 12, 3};
    ResultInfo two{"abc", "def", 2, 0, 0};
    // The last value is the number of files whose lines were not counted. Here it is 2 of 2, so
    // the line counts are left out altogether.
    ResultInfo uncounted{"abc", "def", 2, 0, 0, 0, 2};
    // One of the 3 files was not counted, so the numbers are said to cover 3 - 1 = 2 files.
    ResultInfo partly{"abc", "def", 3, 5, 1, 0, 1};
    struct Case {
        std::string report;
        std::optional<ResultInfo> stat;
        std::vector<std::string> present;
    };
    const Case cases[] = {
        {"",
         std::nullopt,
         {"task.\n\nThe foreman did not write this round up, so go by the files.\n\nNo file differs from "
          "where the "
          "task began.\n\nThe project has no check command"}},
        {"All done.",
         unchanged,
         {"The foreman's write-up:\n\nAll done.\n\nNo file differs from where the task began.\n\nThe "
          "project"}},
        {"x", one, {"\nSince the task began: 1 file, +12 \u22123.\n- a.txt\n- b.txt\n\nThe project"}},
        {"x", two, {"Since the task began: 2 files, +0 \u22120.\n"}},
        // Lines git could not count are never told as none.
        {"x", uncounted, {"Since the task began: 2 files, lines not counted.\n"}},
        {"x", partly, {"Since the task began: 3 files, +5 \u22121 in the 2 counted.\n"}},
    };
    // The same two file names are passed in every row. The rows without a change expect the check
    // line straight after the sentence that no file differs, so no list may stand between them.
    for (const auto& c : cases) {
        auto text = MinePrompt::review(g, c.report, c.stat, {"a.txt", "b.txt"});
        // The header comes from the demo script's own function, so this also fails if that script
        // and the prompts stop agreeing on its form. The header test writes the form out by hand.
        EXPECT_TRUE(text.starts_with(MockScript::mineHeader("lead", "review", 2) +
                                     "\nRound 2 is done. The miners' work is merged into this folder"));
        for (const auto& piece : c.present)
            EXPECT_TRUE(contains(text, piece)) << piece << "\n---\n" << text;
        // Both verdict lines are shown in a form that verdict reads, each on its own line, so a
        // lead that copies one of them is understood.
        EXPECT_TRUE(
            text.ends_with("VERDICT: APPROVE\nVERDICT: REVISE\n\nAPPROVE means the result is ready to show "
                           "the user. With REVISE, say before that line exactly what must change: the "
                           "foreman hands it out again. For reference, the task as the user gave "
                           "it:\n\nWrite the notes."));
    }
    EXPECT_FALSE(contains(MinePrompt::review(g, "x", unchanged, {"a.txt"}), "- a.txt"));
}

// These prompts are compared whole, so a changed word, a moved paragraph or a lost blank line
// fails here even where no other test looks.
TEST(MinePrompts, RoundUpFinalRedesignProgressAndRepeats) {
    auto g = threeMiners();
    // Set before the two copies below are made, since both have to carry the branch: one must name
    // it, the other must leave it out together with the result.
    g.branch = "mine/notes";
    auto withResult = g;
    withResult.result = ResultInfo{"a", "b", 1, 2, 1};
    auto noChange = g;
    // The same commit twice with counts that are not 0: the counts must not be told.
    noChange.result = ResultInfo{"a", "a", 1, 2, 1};
    struct Case {
        std::string text;
        std::string expected;
    };
    // Adds the line break itself, because mineHeader gives the header without one. The 2 matches
    // the round set by the group builder.
    auto h = [&](std::string_view role, std::string_view step) {
        return MockScript::mineHeader(role, step, 2) + "\n";
    };
    // The counts of 1 in these rows check the singular: 1 file in the final prompt and 1 minute in
    // the progress prompt. The lines on the miners are passed in ready made and only joined by
    // line breaks.
    const Case cases[] = {
        {MinePrompt::roundUp(g, {"- Miner 1: merged", "- Miner 2: failed"}),
         h("foreman", "report") + "Round 2 is over, and the miners' results are merged into this folder. "
                                  "What happened:\n- Miner 1: "
                                  "merged\n- Miner 2: failed\n\nThe project has no check command, so nothing "
                                  "was run on the combined "
                                  "result.\n\nWrite the round up for the lead, who reviews next: what is in "
                                  "place, what is missing or "
                                  "doubtful against the design, and what you would hand out next if the lead "
                                  "wants another round. Look "
                                  "at the files if you need to. Do not write assignments yet."},
        {MinePrompt::final(withResult, std::string("## Done\nold")),
         h("foreman", "final") + "The user passed the result. One last job: write down where the project "
                                 "stands now, for whoever works "
                                 "on it next.\n\nWhere it stood before this task:\n\n## Done\nold\n\nThis "
                                 "task: Notes. Its result is 1 "
                                 "file, +2 \u22121, on the branch mine/notes.\n\nReply with the project's "
                                 "progress, brought up to date, "
                                 "in this form and in under 300 words:\n\n## Done\n## In progress\n## "
                                 "Next\n\nKeep what is still true "
                                 "from before, add what this task delivered, and drop what it made out of "
                                 "date. Your whole reply is "
                                 "kept as the project's progress."},
        {MinePrompt::redesign(g, "Too slow.", true),
         h("lead", "redesign") +
             "The user reviewed the result and sent it back:\n\nToo slow.\n\nThe work was thrown away at the "
             "user's request: this folder is back at the commit the task started from.\n\nReply with the "
             "revised "
             "design: what stays, what changes, and how the work that remains splits into parts for the "
             "miners. "
             "Your whole reply is passed on to the foreman as the design. For reference, the task as the "
             "user "
             "first gave it:\n\nWrite the notes."},
        {MinePrompt::progress(g, {"- Miner 1: working"}, 1),
         h("foreman", "progress") + "Progress check, about 1 minute into round 2. Where each miner "
                                    "stands:\n- Miner 1: working\n\nWrite a "
                                    "short progress report for the user: a few lines on what is done, what "
                                    "is under way, and anything "
                                    "that looks stuck. Do not write assignments."},
        {MinePrompt::designAgain(g),
         h("lead", "design") +
             "Your reply had no design in it. Reply with the design itself, as asked before. The "
             "task, from the user:\n\nWrite the notes."},
        {MinePrompt::verdictAgain(g), h("lead", "verdict") +
                                          "Your review did not end with a verdict, so the team does not know "
                                          "whether to go on. Reply with one "
                                          "line, exactly one of:\n\nVERDICT: APPROVE\nVERDICT: REVISE\n\nFor "
                                          "reference, the user's task:\n\n"
                                          "Write the notes."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);

    // Without a result that changed anything, or without progress, those sentences are left out.
    EXPECT_TRUE(contains(MinePrompt::final(noChange, std::string("")),
                         "whoever works on it next.\n\nThis task: Notes.\n\nReply with"));
    // The flag has to match what was really done to the folder, because the lead plans from this
    // sentence: with false it builds on files that are there, with true it starts from the first
    // commit.
    EXPECT_TRUE(
        contains(MinePrompt::redesign(g, "Too slow.", false),
                 "sent it back:\n\nToo slow.\n\nThe work done so far is still in this folder.\n\nReply"));
    // 0 takes the plural, and an empty list of miners leaves a blank line after the heading.
    EXPECT_TRUE(contains(MinePrompt::progress(g, {}, 0),
                         "about 0 minutes into round 2. Where each miner stands:\n\n"));
}

// A miner sees only its own part as the assignment, but gets the whole task for context, with the
// note that others do the rest.
TEST(MinePrompts, WorkTellsConfinedAgentsAboutTheSandbox) {
    auto g = threeMiners();
    const std::string sandbox = "\nYou are working inside a sandbox.";
    struct Case {
        AgentKind agent;
        bool confined;
    };
    // Two confined and two unconfined agents, so a paragraph that was always there or always
    // missing would fail.
    const Case cases[] = {{AgentKind::opencode, true},
                          {AgentKind::dsh, true},
                          {AgentKind::codex, false},
                          {AgentKind::mock, false}};
    for (const auto& c : cases) {
        // The seat is made here and is not one of the group's own. The prompt takes the miner's
        // number and agent from the seat, and the round and the task from the group.
        auto text = MinePrompt::work(g, seat(MineRole::miner, 3, c.agent), "Write part 3.");
        EXPECT_TRUE(text.starts_with(MockScript::mineHeader("miner 3", "work", 2) +
                                     "\nYou are one of several coding agents"));
        EXPECT_TRUE(
            contains(text, "\n\nYour assignment:\n\nWrite part 3.\n\nFor context, the whole task as the user "
                           "gave it. The rest of it is being done by the others:\n\nWrite the notes.\n"));
        EXPECT_EQ(contains(text, sandbox), c.confined) << label(c.agent);
        EXPECT_TRUE(
            text.ends_with("\nWhen you are done, reply with a short summary: what you changed, in which "
                           "files, and anything you could not do."));
    }
}

} // namespace
} // namespace fb
