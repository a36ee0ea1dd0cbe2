#pragma once
// The agent harnesses, the "provider:model" strings some of them take, and the access modes.

#include "Enum.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

FB_ENUM(AgentKind, codex, claude, gcode, dsh, opencode, mock)

/// The display name ("Codex", "Claude Code", …).
std::string_view label(AgentKind kind);
/// The command name of the agent's tool; absent for the built-in demo agent.
std::optional<std::string_view> executableName(AgentKind kind);
/// The reasoning-effort levels offered, in menu order; empty when the agent has no choice.
const std::vector<std::string>& efforts(AgentKind kind);
/// Models offered when the user configured none.
const std::vector<std::string>& suggestedModels(AgentKind kind);
/// The built-in network allow-list of a confined agent.
const std::vector<std::string>& hosts(AgentKind kind);
/// Used through the user's own subscription: its budget is a share of the usage allowance.
bool isSubscription(AgentKind kind);
bool reportsCost(AgentKind kind);
/// Needs a chosen model and has its budget counted in output tokens.
bool needsModel(AgentKind kind);
bool countsOutput(AgentKind kind);
/// Spoken to over the Agent Client Protocol, inside the sandbox and the network gate.
bool isConfined(AgentKind kind);
bool isACP(AgentKind kind);
inline std::string_view id(AgentKind kind) {
    return rawValue(kind);
}
/// Whether the agent, run with `model`, is paid by the request and so takes a spending budget.
bool isPaid(AgentKind kind, std::string_view model);

/// A parsed "provider:model" string of R-Odez and the demo agent; never stored.
struct ModelChoice {
    std::string provider;
    std::string name; ///< may be empty; for "local" a model folder

    static const std::vector<std::string>& providers();
    /// Nothing when the text names no known provider.
    static std::optional<ModelChoice> parse(std::string_view text);
    /// A short display name for a model string; the string itself when it does not parse.
    static std::string label(std::string_view model);

    bool isLocal() const { return provider == "local"; }
    /// A cloud model, paid by the request.
    bool isPaid() const { return provider != "local" && provider != "ollama"; }

    bool operator==(const ModelChoice&) const = default;
};

/// The last component of a file path ("/x/y/" gives "y"); empty when there is none.
std::string lastPathComponent(std::string_view path);

FB_ENUM(AccessMode, supervised, askAlways, readOnly)

std::string_view label(AccessMode mode);
/// The one-sentence description of the mode.
std::string_view explanation(AccessMode mode);
inline std::string_view id(AccessMode mode) {
    return rawValue(mode);
}

} // namespace fb
