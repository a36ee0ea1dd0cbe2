#pragma once
// The General pane: the app's own view mode and appearance, and the part of the engine's settings that new
// tasks start with and the four limits, edited in the pane's draft and sent at every change.

#include "SettingsDraft.hpp"
#include "SettingsRows.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// The four limits, in the order the pane shows them.
enum class Limit : std::uint8_t { maxActive, approvalMinutes, turnTimeoutMinutes, verifyTimeoutMinutes };
inline constexpr std::array<Limit, 4> allLimits{Limit::maxActive, Limit::approvalMinutes,
                                                Limit::turnTimeoutMinutes, Limit::verifyTimeoutMinutes};

/// A stepper: the title with the value in it, and the value's range and step, the engine's clamps.
struct LimitRow {
    Limit limit = Limit::maxActive;
    std::string title;
    std::int64_t value = 0, minimum = 0, maximum = 0, step = 1;
    bool operator==(const LimitRow&) const = default;
};

struct GeneralView {
    Picker<ViewMode> mode;
    /// What the model's mode shows.
    std::string modeNote;
    Picker<Appearance> appearance;
    Picker<AgentKind> agent;
    Picker<AccessMode> access;
    /// What the access mode in the draft means.
    std::string accessNote;
    std::vector<LimitRow> limits;
    /// Why the controls that send to the engine are off; none while they can send.
    std::optional<std::string> why;
    bool operator==(const GeneralView&) const = default;
};

class GeneralSettings {
public:
    explicit GeneralSettings(AppModel& model) : draft(model) {}

    SettingsDraft draft;

    /// The pickers and steppers send at once, when they change the draft.
    void setAgent(AgentKind agent);
    void setAccess(AccessMode access);
    /// One click of a stepper: `direction` +1 or -1, held to the limit's range.
    void step(Limit limit, int direction);
    void disappear() { draft.commit(); }

    GeneralView view(Localizer& localizer = Localizer::shared()) const;

private:
    void send(bool changed);
};

/// The value of a limit in settings.
std::int64_t limitValue(const HostSettings& settings, Limit limit);

} // namespace fb
