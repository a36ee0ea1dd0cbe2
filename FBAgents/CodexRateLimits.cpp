/*
 * Merges partial rate-limit readings into one usage limit and tells the caller only when it
 * changed. Each fold first updates the remembered windows, then settles whether the limit is
 * reached, picks the window that speaks for the whole, and compares the result with the last one
 * given out. Since windows persist between calls, a reading may omit either one.
 */
#include "CodexRateLimits.hpp"

#include <cmath>

namespace fb {

namespace {

// These serve both as JSON keys and as window ids; their order is the index into slots and spans.
constexpr const char* slotNames[2] = {"primary", "secondary"};

} // namespace

// Days round down: 300 gives "5-hour", 20160 "2-week", and 1500 "1-day".
std::string CodexRateLimits::window(std::optional<std::int64_t> minutes) {
    if (!minutes || *minutes < 1) return {};
    auto m = *minutes;
    if (m == 10080) return "weekly";
    if (m % 10080 == 0) return std::to_string(m / 10080) + "-week";
    if (m >= 1440) return std::to_string(m / 1440) + "-day";
    if (m % 60 == 0) return std::to_string(m / 60) + "-hour";
    return std::to_string(m) + "-minute";
}

std::optional<UsageLimit> CodexRateLimits::fold(const JSONLookup& report, std::optional<bool> reached,
                                                Date now) {
    for (std::size_t i = 0; i < 2; ++i) {
        auto entry = report[slotNames[i]];
        auto used = entry["usedPercent"].number();
        if (!used) continue;
        std::optional<Date> resets;
        if (auto at = entry["resetsAt"].number()) resets = Date::fromUnixSeconds(*at);
        auto minutes = entry["windowDurationMins"].integer();
        slots[i] = Slot{*used, resets, window(minutes)};
        spans[i] = minutes.value_or(0);
    }

    auto next = allowance;
    // The caller's flag wins. Otherwise a field holding a string sets it, a field without one
    // clears it, and an absent field changes nothing.
    if (reached)
        next.reached = *reached;
    else if (auto type = report["rateLimitReachedType"])
        next.reached = type->string().has_value();

    // Among windows at 99 or more the latest reset wins, since use stays blocked until then.
    const Slot* chosen = nullptr;
    bool full = false;
    if (next.reached)
        for (const auto& slot : slots)
            if (slot && slot->used >= 99 &&
                (!chosen ||
                 slot->resets.value_or(Date{-INFINITY}) > chosen->resets.value_or(Date{-INFINITY}))) {
                chosen = &*slot;
                full = true;
            }
    // Otherwise the most used window is chosen; a tie keeps the primary.
    if (!chosen)
        for (const auto& slot : slots)
            if (slot && (!chosen || slot->used > chosen->used)) chosen = &*slot;
    if (full) {
        next.usedPercent = 100;
        next.resetsAt = chosen->resets;
        next.window = chosen->name;
    } else if (chosen) {
        auto rounded = std::round(chosen->used);
        // Keeps the cast within 64 bits; NaN fails the comparison too.
        next.usedPercent = std::fabs(rounded) < 9.2e18
                               ? std::optional<std::int64_t>(static_cast<std::int64_t>(rounded))
                               : std::nullopt;
        next.resetsAt = next.reached ? std::nullopt : chosen->resets;
        next.window = chosen->name;
    }

    next.windows.clear();
    for (std::size_t i = 0; i < 2; ++i)
        if (slots[i])
            next.windows.push_back(
                UsageWindow{slotNames[i], slots[i]->name, slots[i]->used, slots[i]->resets, spans[i]});
    next.observedAt = now;
    // The time is not compared, so a newer but equal reading reports nothing.
    if (next.reached == allowance.reached && next.usedPercent == allowance.usedPercent &&
        next.resetsAt == allowance.resetsAt && next.windows == allowance.windows)
        return std::nullopt;
    allowance = next;
    return next;
}

} // namespace fb
