/*
 * Reduces allow-list entries to bare hosts and matches hosts against them, and words the state of
 * an agent and its usage allowance. For the allowance, isOut decides whether a reached limit still
 * counts and resetText phrases its end; summary combines the two. The word and caption of a status
 * build on these and rank a limit in force above a notice. The current time is passed in, except
 * in decode, which reads the clock itself.
 */
#include "AgentSettings.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace fb {

namespace {

// Capitals are absent because host lowercases the entry before checking it.
constexpr std::string_view hostScalars = "abcdefghijklmnopqrstuvwxyz0123456789.-_[]:";
constexpr std::size_t longestHost = 253;

/// An IPv4 address, or an IPv6 one (bracketed or bare): it has no subdomains.
bool isAddress(std::string_view host) {
    if (host.starts_with('[') || host.find(':') != std::string_view::npos) return true;
    in_addr address;
    return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
}

} // namespace

std::optional<std::string> AgentConfig::host(std::string_view entry) {
    std::string text = unicode::lowercased(unicode::trimmed(entry, unicode::isBlankOrNewline));
    std::string_view rest = text;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    // The path and query go first, since they may themselves contain an @ or a colon. In all,
    // "*.Example.org:8443/docs" is reduced to "example.org".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.starts_with('[')) rest = rest.substr(0, rest.rfind(':'));
    while (!rest.empty() && (rest.front() == '.' || rest.front() == '*'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '.' || rest.back() == '*'))
        rest.remove_suffix(1);
    // Measured after trimming, so the removed dots and stars do not count.
    if (rest.empty() || rest.size() > longestHost) return std::nullopt;
    if (rest.find_first_not_of(hostScalars) != std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

bool AgentConfig::covers(const std::vector<std::string>& list, std::string_view host) {
    std::string wanted = unicode::lowercased(host);
    for (const auto& item : list) {
        std::string entry = unicode::lowercased(item);
        // An empty entry is a suffix of everything and would cover a host that ends in a dot.
        if (entry.empty()) continue;
        if (entry == wanted) return true;
        // Without this, the entry "0.0.1" would pass as a parent domain of 10.0.0.1.
        if (isAddress(entry) || isAddress(wanted)) continue;
        // The dot before the suffix is required: "example.org" covers "api.example.org" but not
        // "myexample.org".
        if (wanted.size() > entry.size() && wanted.ends_with(entry) &&
            wanted[wanted.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

bool UsageLimit::isOut(Date now) const {
    if (!reached) return false;
    // A limit observed at 12:00 without a reset time lapses at 12:15; at the expiry itself it no
    // longer holds.
    Date expiry = resetsAt ? *resetsAt : observedAt.adding(unannouncedSeconds);
    return now < expiry;
}

std::optional<UsageWindow> UsageLimit::budgetWindow() const {
    const UsageWindow* best = nullptr;
    // Windows of equal length are settled by the greater id, so the order of the list does not
    // matter.
    for (const auto& window : windows)
        if (!best || window.minutes > best->minutes ||
            (window.minutes == best->minutes && window.id > best->id))
            best = &window;
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::string> UsageLimit::resetText(Date now, const unicode::CalendarStyle& style) const {
    if (!resetsAt || *resetsAt <= now) return std::nullopt;
    std::string time = style.shortTime(*resetsAt);
    if (style.sameDay(*resetsAt, now)) return time;
    return style.weekdayName(*resetsAt) + " " + time;
}

std::string UsageLimit::summary(Date now, const unicode::CalendarStyle& style) const {
    auto reset = resetText(now, style);
    if (reached) {
        // A lapsed limit yields no text, not even its old percentage.
        if (!isOut(now)) return {};
        return reset ? "Out of usage until " + *reset : "Out of usage";
    }
    // Once the reset time has passed, the reported percentage belongs to the previous period.
    if (!usedPercent || (resetsAt && *resetsAt <= now)) return {};
    std::string text = std::to_string(*usedPercent) + "% of the ";
    if (!window.empty()) text += window + " ";
    text += "allowance used";
    if (reset) text += " \u00B7 resets " + *reset;
    return text;
}

UsageLimit Coder<UsageLimit>::decode(const Json& json, DateChannel channel) {
    UsageLimit limit = RecordCoder<UsageLimit>::decode(json, channel);
    auto observed = json.find("observedAt");
    // isOut may count from this moment, so a report without one must not keep the field's default.
    if (observed == json.end() || observed->is_null()) limit.observedAt = Date::now();
    return limit;
}

std::string AgentStatus::word(Date now) const {
    // A problem outranks limit and notice; the mock agent reads "Unavailable" even without a path.
    if (problem) return path || kind == AgentKind::mock ? "Unavailable" : "Not found";
    if (limit && limit->isOut(now)) return "Out of usage";
    if (notice && !notice->empty())
        return notice->starts_with("Not signed in") ? "Not signed in" : "See note";
    return "Ready";
}

std::string AgentStatus::caption(Date now, const unicode::CalendarStyle& style) const {
    // An exhausted allowance hides the notice, whereas ordinary usage figures appear only when
    // there is no notice.
    if (limit && limit->isOut(now)) return limit->summary(now, style);
    if (notice && !notice->empty()) return *notice;
    if (!limit) return {};
    return limit->summary(now, style);
}

} // namespace fb
