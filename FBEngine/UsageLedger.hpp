#pragma once
// Shares every rise of a subscription's usage window among the tasks that ran on that agent, in
// proportion to the weighted tokens each consumed since the last reading. Agents only report the window
// of the whole subscription, so this is the one way to tell how much of it a single task used.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Agents.hpp"
#include "FBCore/Budget.hpp"
#include "FBCore/Values.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace fb {

class UsageLedger {
public:
    /// What one agent kind's window is known to be, and where each running task stood at its last reading.
    struct Meter {
        struct Departure {
            UUID task;
            Date at;
            bool operator==(const Departure&) const = default;
        };

        /// The followed window's id; empty while none is followed.
        std::string window;
        std::int64_t minutes = 0;
        /// The window's `used` at the last reading that counted.
        double used = 0;
        std::optional<Date> resetsAt;
        /// The baseline has been taken from a reading of this window.
        bool fresh = false;
        /// Per running task, its consumption at the last reading.
        std::map<UUID, double> marks;
        /// Consumption since the last reading of tasks that left; it dilutes the next split.
        double departed = 0;
        /// The task that left the meter empty, and when.
        std::optional<Departure> last;

        bool operator==(const Meter&) const = default;
    };

    /// A rise or fall below this is noise.
    static constexpr double tolerance = 0.000001;
    /// A reset time that moves by more than this means a new window.
    static constexpr double resetShift = 3600;
    /// How long the task that left a meter empty may come back as if it had never left.
    static constexpr double rejoinGrace = 300;

    /// The weighted size of a token report: a cached input token counts 0.1, any other input token 1 and an
    /// output token 5.
    static double weight(const Usage& usage);

    /// A task's new session on `kind` starts counting from `consumed`.
    void join(const UUID& task, AgentKind kind, double consumed, Date now);
    /// The share of the window's rise since the last reading that each running task caused; `consumed`
    /// holds each task's total consumption now.
    std::map<UUID, double> read(const UsageWindow& window, AgentKind kind,
                                const std::map<UUID, double>& consumed);
    /// The tasks counted on the kind's meter.
    std::set<UUID> running(AgentKind kind) const;
    /// A task's session on `kind` ended with `consumed` in total; its unread consumption stays in the pool.
    void leave(const UUID& task, AgentKind kind, double consumed, Date now);

    std::map<AgentKind, Meter> meters;
};

} // namespace fb
