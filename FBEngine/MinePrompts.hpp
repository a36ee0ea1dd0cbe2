#pragma once
// The texts a Mine group sends to its seats' agents, and the readers of the foreman's assignments
// and the lead's verdict. Pure functions of their arguments.

#include "FBCore/HostSettings.hpp"
#include "FBCore/Mine.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::MinePrompt {

enum class Verdict { approve, revise };

/// One line per miner that is not benched, in seat-number order; empty when there is none.
std::string roster(const MineGroup& group, const HostSettings& settings);
/// The lead's first message: the team, the project's progress, the task and the design asked for.
std::string design(const MineGroup& group, std::string_view roster,
                   const std::optional<std::string>& progress);
std::string designAgain(const MineGroup& group);
/// The foreman's request for assignments; `feedback` absent and empty read differently.
std::string dispatch(const MineGroup& group, std::string_view roster,
                     const std::optional<std::string>& feedback, bool first);
std::string dispatchAgain(const MineGroup& group, std::string_view roster);
/// The foreman's blocks by miner number; the last block of a number wins, empty blocks are dropped.
std::map<std::int64_t, std::string> assignments(std::string_view reply);
std::string work(const MineGroup& group, const MineSeat& seat, std::string_view assignment);
/// One sentence on the round's combined check.
std::string checkLine(const std::optional<Verification>& verification);
std::string roundUp(const MineGroup& group, const std::vector<std::string>& outcomes);
std::string review(const MineGroup& group, std::string_view report, const std::optional<ResultInfo>& stat,
                   const std::vector<std::string>& files);
/// The last verdict line anywhere in the reply; absent when there is none.
std::optional<Verdict> verdict(std::string_view reply);
std::string verdictAgain(const MineGroup& group);
std::string final(const MineGroup& group, const std::optional<std::string>& progress);
std::string redesign(const MineGroup& group, std::string_view feedback, bool redo);
std::string progress(const MineGroup& group, const std::vector<std::string>& lines, std::int64_t minutes);

} // namespace fb::MinePrompt
