/*
 * Tests the records that describe work passing from one agent to another: their JSON form, their
 * equality and the over-budget question. Records are encoded and decoded again, mostly in the wire
 * channel, and must come back equal. Broken input is made by editing good JSON, and must end in a
 * DecodeError.
 */
#include "FBCore/Handoff.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The half second is exact in binary, so the number in the JSON can be compared with ==.
const Date at{700000000.5};

TEST(Handoff, WithoutReasonAndSessionWritesThreeKeys) {
    Handoff h{AgentKind::claude, "opus", at, std::nullopt, std::nullopt};
    Json j = toJson(h, DateChannel::wire);
    // Absent optionals leave their keys out altogether; they are not written as null.
    EXPECT_EQ(j, (Json{{"from", "claude"}, {"fromModel", "opus"}, {"at", 700000000.5}}));
    EXPECT_EQ(fromJson<Handoff>(j, DateChannel::wire), h);

    Handoff full{AgentKind::codex, "", at, Handoff::Reason::budget, "thread-1"};
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<Handoff>(toJson(full, channel), channel), full);
}

TEST(Handoff, OverBudgetOnlyForTheBudgetReason) {
    struct Case {
        std::optional<Handoff::Reason> reason;
        bool overBudget;
    } cases[] = {{Handoff::Reason::budget, true}, {Handoff::Reason::limit, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        Handoff h{AgentKind::codex, "", at, c.reason, std::nullopt};
        EXPECT_EQ(h.overBudget(), c.overBudget);
    }
}

TEST(Handoff, DecodingIsStrictOnRequiredMembersAndRawValues) {
    // The base has each member set, so a case shows the effect of its one change. A null or
    // missing optional decodes, while a raw value in the wrong case, such as `Budget`, does not.
    Json base = toJson(Handoff{AgentKind::codex, "m", at, Handoff::Reason::limit, "s"}, DateChannel::wire);
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool decodes;
    } cases[] = {
        {"null reason", [](Json& j) { j["reason"] = nullptr; }, true},
        {"no session", [](Json& j) { j.erase("fromSession"); }, true},
        {"unknown reason", [](Json& j) { j["reason"] = "usage"; }, false},
        {"capitalised reason", [](Json& j) { j["reason"] = "Budget"; }, false},
        {"capitalised agent", [](Json& j) { j["from"] = "Codex"; }, false},
        {"no model", [](Json& j) { j.erase("fromModel"); }, false},
        {"no time", [](Json& j) { j.erase("at"); }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy keeps one case's edit out of the next.
        Json j = base;
        c.change(j);
        if (c.decodes)
            EXPECT_NO_THROW(fromJson<Handoff>(j, DateChannel::wire)) << c.name;
        else
            EXPECT_THROW(fromJson<Handoff>(j, DateChannel::wire), DecodeError) << c.name;
    }
}

TEST(Handoff, EqualityCoversTheTime) {
    Handoff a{AgentKind::codex, "m", at, std::nullopt, std::nullopt};
    Handoff b = a;
    // A millisecond is enough to make two handoffs differ.
    b.at = at.adding(0.001);
    EXPECT_NE(a, b);
    b = a;
    // An empty session is not the same as no session.
    b.fromSession = "";
    EXPECT_NE(a, b);
}

TEST(Handoff, ComebackAndPastAttemptRequireEveryMember) {
    Comeback back{AgentKind::gcode, "ollama:qwen3", true};
    EXPECT_EQ(toJsonText(back, DateChannel::wire),
              R"({"from":"gcode","fromModel":"ollama:qwen3","inFlight":true})");
    EXPECT_EQ(fromJson<Comeback>(toJson(back, DateChannel::wire), DateChannel::wire), back);
    // `inFlight` is missing here, and it has no default to fall back on.
    EXPECT_THROW(fromJsonText<Comeback>(R"({"from":"gcode","fromModel":""})", DateChannel::wire),
                 DecodeError);

    PastAttempt past{1, "fern/fix-1", "/wt/fix-1", "Stopped"};
    Json j = toJson(past, DateChannel::store);
    EXPECT_EQ(fromJson<PastAttempt>(j, DateChannel::store), past);
    // A digit in a string is not converted to an integer.
    j["attempt"] = "1";
    EXPECT_THROW(fromJson<PastAttempt>(j, DateChannel::store), DecodeError);
}

} // namespace
} // namespace fb
