#pragma once
// A connected model with one project and agents the test reports, whose engine answers the Mine group
// commands: an accepted group shows as group 80; a refusal is the test's sentence.

#include "ComposerFixture.hpp"

namespace fb::testing_app {

struct MineHarness : ComposerHarness {
    std::optional<std::string> groupRefusal;

    MineHarness() {
        auto mirror = host->answer;
        host->answer = [this, mirror](const Request& request) {
            if (auto* command = std::get_if<Request::command>(&request.value)) {
                const auto& op = command->_0.op.value;
                if (std::holds_alternative<CommandOp::createGroup>(op) ||
                    std::holds_alternative<CommandOp::groupDecide>(op)) {
                    if (groupRefusal) return receiptResponse(false, *groupRefusal);
                    return receiptResponse(true, "", id(80));
                }
            }
            return mirror(request);
        };
    }
    void usable(std::vector<AgentKind> kinds) {
        std::vector<AgentStatus> statuses;
        for (auto kind : kinds)
            statuses.push_back(agentStatus(kind));
        report(std::move(statuses));
    }
};

inline MineSeat mineSeat(MineRole role, std::int64_t number, AgentKind agent, std::string model = "",
                         std::string effort = "", double budget = 0) {
    auto seat = MineSeat::make(role, number, agent, std::move(model), std::move(effort), budget);
    seat.id = id(int(100 + number + (role == MineRole::lead ? 10 : role == MineRole::foreman ? 20 : 0)));
    return seat;
}

} // namespace fb::testing_app
