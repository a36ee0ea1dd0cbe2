#include "FBAgents/ApprovalPolicy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace fb {
namespace {

using Adapter = ApprovalPolicy::Adapter;

const std::string claudeReadOnly =
    "This task is read-only in Fern Bright, so this was not run. Describe the change instead of making it.";
const std::string claudePlan =
    "This task is read-only in Fern Bright and stays in plan mode. Your plan was shown to "
    "the user; end your turn.";
const std::string noQuestions =
    "Fern Bright cannot show interactive questions. Ask in your reply and end your turn; "
    "the user will answer in their next message.";
const std::string gcodePlan = "This task is read-only, so R-Odez stays in plan mode.";
const std::string notLetThrough = "This task is read-only, so it was not let through to example.com.";
const std::string demoEdit = "Read-only access: the edit to notes.md was not applied.";

std::string shown(const Verdict& verdict) {
    std::string text(rawValue(verdict.answer));
    if (!verdict.sentence.empty()) text += ": " + verdict.sentence;
    return text;
}

/// One step of each kind; edits name a file and connections a host, as the adapters' refusals do.
ApprovalStep stepOf(StepKind kind) {
    if (kind == StepKind::edit) return {kind, "notes.md"};
    if (kind == StepKind::network) return {kind, "example.com"};
    return {kind, "make"};
}

TEST(ApprovalPolicy, EveryAdapterAndAccessModeGivesTheVerdictsOfTheTable) {
    struct Row {
        Adapter adapter;
        AgentKind agent;
        AccessMode access;
        /// command, edit, read, network, question, plan
        std::array<std::string, 6> verdicts;
    };
    const std::string ask = "ask";
    auto refuse = [](const std::string& sentence) {
        return sentence.empty() ? "refuse" : "refuse: " + sentence;
    };
    auto acpRefused = [&](std::string_view agent) {
        return refuse("This task is read-only, so " + std::string(agent) +
                      " was refused a step that could change something.");
    };
    const std::vector<Row> table{
        {Adapter::claude,
         AgentKind::claude,
         AccessMode::supervised,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::claude,
         AgentKind::claude,
         AccessMode::askAlways,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::claude,
         AgentKind::claude,
         AccessMode::readOnly,
         {refuse(claudeReadOnly), refuse(claudeReadOnly), ask, refuse(claudeReadOnly), refuse(claudeReadOnly),
          refuse(claudePlan)}},
        {Adapter::gcode,
         AgentKind::gcode,
         AccessMode::supervised,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::gcode,
         AgentKind::gcode,
         AccessMode::askAlways,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::gcode,
         AgentKind::gcode,
         AccessMode::readOnly,
         {refuse(""), refuse(""), ask, refuse(""), refuse(""), refuse(gcodePlan)}},
        {Adapter::codex, AgentKind::codex, AccessMode::supervised, {ask, ask, ask, ask, ask, ask}},
        {Adapter::codex, AgentKind::codex, AccessMode::askAlways, {ask, ask, ask, ask, ask, ask}},
        {Adapter::codex, AgentKind::codex, AccessMode::readOnly, {ask, ask, ask, ask, ask, ask}},
        {Adapter::acp,
         AgentKind::opencode,
         AccessMode::supervised,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::acp,
         AgentKind::opencode,
         AccessMode::askAlways,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::acp,
         AgentKind::opencode,
         AccessMode::readOnly,
         {acpRefused("OpenCode"), acpRefused("OpenCode"), ask, refuse(notLetThrough), acpRefused("OpenCode"),
          acpRefused("OpenCode")}},
        {Adapter::acp,
         AgentKind::dsh,
         AccessMode::readOnly,
         {acpRefused("DeepSeek Harness"), acpRefused("DeepSeek Harness"), ask, refuse(notLetThrough),
          acpRefused("DeepSeek Harness"), acpRefused("DeepSeek Harness")}},
        {Adapter::mock,
         AgentKind::mock,
         AccessMode::supervised,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::mock,
         AgentKind::mock,
         AccessMode::askAlways,
         {ask, ask, ask, ask, refuse(noQuestions), ask}},
        {Adapter::mock,
         AgentKind::mock,
         AccessMode::readOnly,
         {refuse(""), refuse(demoEdit), ask, refuse(notLetThrough), refuse(""), refuse("")}},
    };
    for (const auto& row : table) {
        ApprovalPolicy policy(row.adapter, row.agent, row.access);
        for (auto kind : allCases<StepKind>())
            EXPECT_EQ(shown(policy.judge(stepOf(kind))), row.verdicts[static_cast<std::size_t>(kind)])
                << rawValue(row.adapter) << ", " << rawValue(row.access) << ", " << rawValue(kind);
    }
}

TEST(ApprovalPolicy, WhatIsKnownOfAStepLetsItGoAheadOnlyInTheModesThatTrustIt) {
    struct Row {
        std::string what;
        ApprovalStep step;
        bool autoAllow;
        /// supervised, askAlways, readOnly
        std::array<std::string, 3> verdicts;
    };
    auto with = [](StepKind kind, bool ApprovalStep::*flag) {
        auto step = stepOf(kind);
        if (flag) step.*flag = true;
        return step;
    };
    const std::string acpRefused =
        "refuse: This task is read-only, so OpenCode was refused a step that could "
        "change something.";
    const std::vector<Row> table{
        {"a read-only command",
         with(StepKind::command, &ApprovalStep::readsOnly),
         false,
         {"allow", "ask", "allow"}},
        {"the project's check",
         with(StepKind::command, &ApprovalStep::cleared),
         false,
         {"allow", "ask", acpRefused}},
        {"folders allowed earlier",
         with(StepKind::read, &ApprovalStep::granted),
         false,
         {"allow", "allow", "ask"}},
        {"an edit in folders allowed earlier",
         with(StepKind::edit, &ApprovalStep::granted),
         false,
         {"allow", "allow", acpRefused}},
        {"a host allowed earlier",
         with(StepKind::network, &ApprovalStep::granted),
         false,
         {"allow", "allow", "refuse: " + notLetThrough}},
        {"a host on the allow-list",
         with(StepKind::network, &ApprovalStep::listed),
         false,
         {"allow", "allow", "allow"}},
        {"any command with auto-allow", with(StepKind::command, nullptr), true, {"allow", "ask", acpRefused}},
        {"a host with auto-allow",
         with(StepKind::network, nullptr),
         true,
         {"ask", "ask", "refuse: " + notLetThrough}},
        {"a question with auto-allow",
         with(StepKind::question, nullptr),
         true,
         {"refuse: " + noQuestions, "refuse: " + noQuestions, acpRefused}},
    };
    for (const auto& row : table)
        for (auto access : allCases<AccessMode>())
            EXPECT_EQ(
                shown(
                    ApprovalPolicy(Adapter::acp, AgentKind::opencode, access, row.autoAllow).judge(row.step)),
                row.verdicts[static_cast<std::size_t>(access)])
                << row.what << ", " << rawValue(access);
    // Codex's harness holds its access mode itself: nothing it asks is decided here.
    auto listed = with(StepKind::network, &ApprovalStep::listed);
    EXPECT_EQ(ApprovalPolicy(Adapter::codex, AgentKind::codex, AccessMode::readOnly, true).judge(listed),
              Verdict::ask());
}

} // namespace
} // namespace fb
