/*
 * Turns a JSON rate-limit report into a UsageLimit stamped with the current time. A report without
 * a text status gives nothing. The summary values are taken from the top level first and, where
 * absent there, from the window that the report's own type names; a separate pass then lists the
 * two known windows one by one.
 */
#include "ClaudeRateLimit.hpp"

#include <cmath>
#include <limits>

namespace fb::ClaudeRateLimit {

namespace {

/// A utilisation as a whole percentage: a fraction up to 1 is scaled, a larger value already is one.
std::optional<std::int64_t> percent(double utilization) {
    // For example, 0.42 gives 42, 1 gives 100 and 37.6 gives 38.
    auto value = std::round(utilization <= 1 ? utilization * 100 : utilization);
    // Casting NaN, infinity or a value beyond 64 bits would be undefined, so these give no
    // percentage.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace

std::optional<UsageLimit> reading(const JSONValue& info) {
    auto status = info["status"].string();
    if (!status) return std::nullopt;
    UsageLimit limit;
    // A missing overage status also counts as reached; only "allowed" lifts a rejection.
    limit.reached = *status == "rejected" && info["overageStatus"].string() != "allowed";
    auto type = info["rateLimitType"].string().value_or("");
    auto windows = info["unifiedWindows"];
    auto window = windows[type];
    auto utilization = info["utilization"].number();
    if (!utilization) utilization = window["utilization"].number();
    if (utilization) limit.usedPercent = percent(*utilization);
    auto resets = info["resetsAt"].number();
    if (!resets) resets = window["resetsAt"].number();
    if (resets) limit.resetsAt = Date::fromUnixSeconds(*resets);
    limit.window = type == "five_hour" ? "5-hour" : type.starts_with("seven_day") ? "weekly" : "";
    limit.observedAt = Date::now();
    struct Row {
        const char* id;
        const char* name;
        std::int64_t minutes;
    };
    for (auto row : {Row{"five_hour", "5-hour", 300}, Row{"seven_day", "weekly", 10080}}) {
        auto entry = windows[row.id];
        auto used = entry["utilization"].number();
        // A window without a numeric utilisation is left out; one without a reset time is kept.
        if (!used) continue;
        std::optional<Date> resetsAt;
        if (auto at = entry["resetsAt"].number()) resetsAt = Date::fromUnixSeconds(*at);
        limit.windows.push_back(UsageWindow{row.id, row.name, *used * 100, resetsAt, row.minutes});
    }
    return limit;
}

} // namespace fb::ClaudeRateLimit
