#pragma once
// Codex's subscription allowance: its primary and secondary rate-limit windows as last reported,
// folded into one usage limit.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/JSONValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fb {

class CodexRateLimits {
public:
    explicit CodexRateLimits(Date created) { allowance.observedAt = created; }

    /// Folds a report (its "primary" and "secondary" windows, "rateLimitReachedType") and, when given,
    /// whether the limit is reached; the new limit when it differs from the last one given out.
    std::optional<UsageLimit> fold(const JSONLookup& report, std::optional<bool> reached, Date now);

    /// The display name of a window of that many minutes: "5-hour", "weekly", "2-week", "3-day"…
    static std::string window(std::optional<std::int64_t> minutes);

    const UsageLimit& current() const { return allowance; }

private:
    struct Slot {
        double used = 0;
        std::optional<Date> resets;
        std::string name;
    };

    UsageLimit allowance;
    std::array<std::optional<Slot>, 2> slots;
    std::array<std::int64_t, 2> spans{0, 0};
};

} // namespace fb
