/*
 * Checks a request for a new group before anything is created from it, and gives the first problem
 * as a sentence to show, or nothing. The whole request is judged first: the prompt, then how many
 * seats hold each role. Each seat is then checked in list order against the host settings and the
 * agents' statuses, and the report interval comes last. Nothing is stored or changed, so only the
 * first failing check is reported and a corrected request has to be checked again.
 */
#include "NewGroup.hpp"

#include "Unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace fb {

namespace {

/// How a sentence names a seat: at its start, and after "Choose an effort level for".
struct SeatName {
    std::string_view subject;
    std::string_view object;
};

SeatName seatName(MineRole role) {
    // Indexed by the role's numeric value, so the rows must keep the order of the enum. A role
    // added there without a row here would get empty names.
    static constexpr std::array<SeatName, allCases<MineRole>().size()> names{{
        {"The lead", "the lead"},
        {"The foreman", "the foreman"},
        {"A miner", "a miner"},
    }};
    return names[static_cast<std::size_t>(role)];
}

std::size_t countRole(const std::vector<NewSeat>& seats, MineRole role) {
    return static_cast<std::size_t>(
        std::count_if(seats.begin(), seats.end(), [role](const NewSeat& s) { return s.role == role; }));
}

/// The model a seat runs: its own, else the agent's configured one, else for DeepSeek Harness the first
/// model the settings offer.
std::string effectiveModel(const NewSeat& seat, const HostSettings& settings) {
    if (!seat.model.empty()) return seat.model;
    std::string model = settings.config(seat.agent).model;
    if (model.empty() && seat.agent == AgentKind::dsh) {
        auto offered = settings.models(seat.agent, {});
        if (!offered.empty()) model = offered.front();
    }
    return model;
}

std::optional<std::string> seatProblem(const NewSeat& seat, const HostSettings& settings,
                                       const std::vector<AgentStatus>& agents) {
    SeatName name = seatName(seat.role);
    std::string subject(name.subject);

    auto status = std::find_if(agents.begin(), agents.end(),
                               [&](const AgentStatus& s) { return s.kind == seat.agent; });
    // An agent missing from the list counts as unavailable, just like one whose status carries a
    // problem.
    if (status == agents.end() || status->problem)
        return subject + " is set to " + std::string(label(seat.agent)) + ", which is not available.";

    std::string model = effectiveModel(seat, settings);
    // Reached only when the seat, the configuration and the offered models all gave nothing.
    if (seat.agent == AgentKind::dsh && model.empty())
        return subject + " is set to " + std::string(label(AgentKind::dsh)) + " without a model.";
    if (seat.agent == AgentKind::gcode && !ModelChoice::parse(model))
        return subject + " is set to R-Odez, which has no model chosen.";

    // An agent without effort levels accepts whatever the seat holds; otherwise the text must
    // match a listed level exactly.
    const auto& levels = efforts(seat.agent);
    if (!levels.empty() && std::find(levels.begin(), levels.end(), seat.effort) == levels.end())
        return "Choose an effort level for " + std::string(name.object) + ".";

    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. 0 passes, as it means no budget.
    if (!(seat.budget >= 0) || std::isinf(seat.budget)) return "A budget cannot be negative.";
    return std::nullopt;
}

} // namespace

std::optional<std::string> NewGroup::problem(const HostSettings& settings,
                                             const std::vector<AgentStatus>& agents) const {
    if (unicode::trimmed(prompt, unicode::isBlankOrNewline).empty()) return "Describe the task.";

    if (countRole(seats, MineRole::lead) != 1) return "A group has exactly one lead.";
    if (countRole(seats, MineRole::foreman) != 1) return "A group has exactly one foreman.";
    std::size_t miners = countRole(seats, MineRole::miner);
    if (miners < 1 || miners > MineGroup::maxMiners)
        return "A group has between one and " + std::to_string(MineGroup::maxMiners) + " miners.";
    // Only miners count here: a lead or foreman on the same agent does not use up the one place.
    auto rodezMiners = std::count_if(seats.begin(), seats.end(), [](const NewSeat& s) {
        return s.role == MineRole::miner && s.agent == AgentKind::gcode;
    });
    if (rodezMiners > 1) return "Only one miner can be R-Odez.";

    for (const auto& seat : seats)
        if (auto problem = seatProblem(seat, settings, agents)) return problem;

    // 0 turns reports off; 5 and 240 pass, while 4, 241 and negative values are refused.
    if (reportMinutes != 0 && (reportMinutes < 5 || reportMinutes > 240))
        return "Progress reports can come every 5 to 240 minutes, or not at all.";
    return std::nullopt;
}

} // namespace fb
