#pragma once
// The Mine setup sheet while it is on screen: the prompt, the seats, the report interval and the miners'
// access; the default seats and the remembered setup; and Start.

#include "AppModel.hpp"
#include "Loc.hpp"

#include "FBCore/NewGroup.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct MineSetupState {
    std::string prompt;
    std::vector<NewSeat> seats;
    std::int64_t minutes = 30;
    AccessMode access = AccessMode::supervised;
    /// A start is on its way to the engine.
    bool starting = false;
    /// Why the engine refused the last start, in English; shown on the sheet (which covers the main
    /// window's banner) until the setup changes.
    std::optional<std::string> refusal;
    bool operator==(const MineSetupState&) const = default;
};

/// One change of a seat, as a row's menu item or field makes it.
struct SeatEdit {
    enum class Kind : std::uint8_t { agent, model, effort, budget };
    Kind kind = Kind::agent;
    AgentKind agent = AgentKind::mock;
    std::string text;
    double amount = 0;
    bool operator==(const SeatEdit&) const = default;
};

class MineSetup {
public:
    /// The user defaults key of the last started setup, stored as data: its JSON in UTF-8.
    static constexpr const char* storedKey = "mineSetup";
    /// Preference lists of the default seats and of a miner added later.
    static const std::vector<AgentKind> leadAgents, foremanAgents, firstMinerAgents, secondMinerAgents,
        addedMinerAgents;

    /// `defaults` holds the remembered setup.
    MineSetup(AppModel& model, KeyValueStore& defaults);
    ~MineSetup();
    MineSetup(const MineSetup&) = delete;
    MineSetup& operator=(const MineSetup&) = delete;

    AppModel& model() const { return model_; }
    const MineSetupState& state() const { return state_; }
    /// Tells the observer after every change of the state until the subscription ends.
    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        return observers_.add(std::move(observer));
    }

    /// Each time the sheet is shown: restores a setup while it has no seats.
    void shown();
    /// The remembered setup when it is still sound now, else the default seats.
    void restore();
    /// The default seats.
    void fresh();
    /// A seat for the role: the first usable agent of the list, else the demo agent.
    NewSeat seat(MineRole role, const std::vector<AgentKind>& prefer) const;
    std::string firstModel(AgentKind agent) const;
    std::string level(AgentKind agent) const;
    /// The label of a report interval in minutes.
    static Loc every(std::int64_t minutes);

    /// The project the sheet starts the group in: the composer's, else the first; none without projects.
    std::optional<Project> project() const;
    std::optional<NewGroup> draft() const;
    /// The first reason the group cannot start, in English; none when it can.
    std::optional<std::string> problem() const;
    std::size_t miners() const;

    void setPrompt(std::string text);
    void setMinutes(std::int64_t minutes);
    void setAccess(AccessMode access);
    void chooseProject(const UUID& project);
    /// Appends a miner while there are fewer than five.
    void addMiner();
    /// Removes the seat at the index; the other miners are numbered anew by their order.
    void remove(std::size_t index);
    /// Changes the seat at the index; a new agent also resets its model, effort and budget.
    void edit(std::size_t index, const SeatEdit& change);
    /// Saves the setup and creates the group; closes the sheet once the engine accepted it.
    void start();
    /// Closes the sheet without saving.
    void cancel();

private:
    template <class F> void change(F&& edit);
    double firstBudget(AgentKind agent) const;

    AppModel& model_;
    KeyValueStore& defaults_;
    MineSetupState state_;
    Observers<> observers_;
    /// Held weakly by the start in flight.
    std::shared_ptr<MineSetup*> alive_;
};

} // namespace fb
