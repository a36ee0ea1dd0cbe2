#pragma once
// One agent beyond its fixed facts: the user's settings for it, what the engine found of it, and the
// state of its subscription's usage allowance.

#include "Agents.hpp"
#include "Coding.hpp"
#include "Unicode.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// What the user set for one agent; every member reads tolerantly.
struct AgentConfig {
    /// The agent's command chosen by the user; empty: found automatically.
    std::string path;
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> environment;
    /// Empty: the tool's own default.
    std::string model;
    /// One of the agent's efforts; empty: the agent's default.
    std::string effort;
    /// R-Odez: the folder of the local model to serve.
    std::string localModel;
    /// The models to offer; empty: the suggested models or all the agent lists.
    std::vector<std::string> models;
    /// Extra hosts a confined agent may reach, each as host() gives it.
    std::vector<std::string> hosts;
    /// The agent's own questions are allowed without asking the user.
    bool autoAllow = false;

    /// The bare host of an allow-list entry as a user may type it (URL, wildcard, port, …);
    /// nothing when the entry cannot be a host.
    static std::optional<std::string> host(std::string_view entry);
    /// Whether an entry of the list is the host or a parent domain of it. An IP address matches only
    /// itself.
    static bool covers(const std::vector<std::string>& list, std::string_view host);

    bool operator==(const AgentConfig&) const = default;
    FB_FIELDS(AgentConfig, path, extraArgs, environment, model, effort, localModel, models, hosts, autoAllow)
    FB_TOLERANT(path, extraArgs, environment, model, effort, localModel, models, hosts, autoAllow)
};

/// One window of a subscription's allowance.
struct UsageWindow {
    std::string id;
    /// "weekly", "5-hour", …
    std::string name;
    /// Percent of the window's allowance used.
    double used = 0;
    std::optional<Date> resetsAt;
    std::int64_t minutes = 0;

    bool operator==(const UsageWindow&) const = default;
    FB_FIELDS(UsageWindow, id, name, used, resetsAt, minutes)
};

/// A subscription's usage allowance as the agent last reported it.
struct UsageLimit {
    /// The allowance is used up.
    bool reached = false;
    std::optional<std::int64_t> usedPercent;
    std::optional<Date> resetsAt;
    /// The display name of the window the figures are about; empty when unnamed.
    std::string window;
    /// When the engine received the report; reading a report without one takes the moment of reading.
    Date observedAt;
    std::vector<UsageWindow> windows;

    /// How long a reached limit without a reset time stays in force.
    static constexpr double unannouncedSeconds = 900;

    /// Reached and still in force at `now`.
    bool isOut(Date now) const;
    /// The longest window, against which shares of the allowance are measured.
    std::optional<UsageWindow> budgetWindow() const;
    /// When the allowance resets: the short time, after the abbreviated weekday unless it is today.
    std::optional<std::string> resetText(Date now, const unicode::CalendarStyle& style = {}) const;
    /// One line about the allowance, or empty.
    std::string summary(Date now, const unicode::CalendarStyle& style = {}) const;

    bool operator==(const UsageLimit&) const = default;
    FB_FIELDS(UsageLimit, reached, usedPercent, resetsAt, window, observedAt, windows)
    FB_TOLERANT(window, observedAt, windows)
};

template <> struct Coder<UsageLimit> : RecordCoder<UsageLimit> {
    static UsageLimit decode(const Json& json, DateChannel channel);
};

/// What the engine found when it last looked for an agent.
struct AgentStatus {
    AgentKind kind = AgentKind::codex;
    std::optional<std::string> path;
    std::optional<std::string> version;
    /// Why the agent cannot be used; present means unavailable.
    std::optional<std::string> problem;
    std::optional<UsageLimit> limit;
    /// A note for the user, such as that the agent is not signed in.
    std::optional<std::string> notice;
    /// The command that signs the agent in.
    std::optional<std::string> signIn;
    /// The models the agent itself lists.
    std::optional<std::vector<std::string>> models;

    /// Every field but `models`, which stays absent.
    static AgentStatus make(AgentKind kind, std::optional<std::string> path,
                            std::optional<std::string> version, std::optional<std::string> problem,
                            std::optional<UsageLimit> limit, std::optional<std::string> notice,
                            std::optional<std::string> signIn) {
        AgentStatus status;
        status.kind = kind;
        status.path = std::move(path);
        status.version = std::move(version);
        status.problem = std::move(problem);
        status.limit = std::move(limit);
        status.notice = std::move(notice);
        status.signIn = std::move(signIn);
        return status;
    }

    std::string_view id() const { return rawValue(kind); }
    bool available() const { return !problem.has_value(); }
    /// The agent's state in a word or two, for the status bar.
    std::string word(Date now) const;
    /// The line under the agent's name.
    std::string caption(Date now, const unicode::CalendarStyle& style = {}) const;

    bool operator==(const AgentStatus&) const = default;
    FB_FIELDS(AgentStatus, kind, path, version, problem, limit, notice, signIn, models)
};

} // namespace fb
