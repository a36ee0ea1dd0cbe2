#pragma once
// Asking for a Mine group of mock agents, and reading the group's record: for the tests over the fake
// engine and over the real one alike.

#include "FBCore/Mine.hpp"
#include "FBCore/NewGroup.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fb::test {

/// A group of the project titled "Notes": a lead, a foreman and `miners` miners, every one a mock agent.
inline NewGroup groupRequest(const UUID& project, const std::string& prompt, int miners = 2) {
    NewGroup group;
    group.projectID = project;
    group.title = "Notes";
    group.prompt = prompt;
    group.seats = {NewSeat{MineRole::lead, AgentKind::mock, "", "", 0},
                   NewSeat{MineRole::foreman, AgentKind::mock, "", "", 0}};
    for (int i = 0; i < miners; ++i)
        group.seats.push_back(NewSeat{MineRole::miner, AgentKind::mock, "", "", 0});
    return group;
}

/// The texts of the group's reports of `kind`, oldest first.
inline std::vector<std::string> texts(const MineGroup& group, MineReport::Kind kind) {
    std::vector<std::string> found;
    for (const auto& report : group.reports)
        if (report.kind == kind) found.push_back(report.text);
    return found;
}

/// The group's miner numbered `number`, from 1.
inline MineSeat miner(const MineGroup& group, std::int64_t number) {
    return group.miners().at(static_cast<std::size_t>(number - 1));
}

} // namespace fb::test
