#include "FBAgents/AgentEvent.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(AgentEvent, TurnOutcomeRawValuesAreTheCaseNames) {
    EXPECT_EQ(enumFromRaw<TurnOutcome>("interrupted"), TurnOutcome::interrupted);
    EXPECT_EQ(enumFromRaw<TurnOutcome>("Completed"), std::nullopt);
    EXPECT_EQ(rawValue(TurnOutcome::failed), "failed");
}

TEST(AgentEvent, CasesKeepTheirDeclarationOrder) {
    EXPECT_EQ(std::variant_size_v<AgentEvent::Cases>, 21u);
    EXPECT_EQ(AgentEvent{AgentEvent::turnStarted{}}.value.index(), 20u);
    EXPECT_EQ(
        toJsonText(AgentEvent{AgentEvent::turnEnded{TurnOutcome::failed, "x"}}.value, DateChannel::wire),
        R"({"turnEnded":{"_0":"failed","message":"x"}})");
}

} // namespace
} // namespace fb
