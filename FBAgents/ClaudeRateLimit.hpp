#pragma once
// Claude Code's reports of its subscription allowance.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/JSONValue.hpp"

#include <optional>

namespace fb::ClaudeRateLimit {

/// The allowance a "rate_limit_info" value describes, observed now; none without a status.
std::optional<UsageLimit> reading(const JSONValue& info);

} // namespace fb::ClaudeRateLimit
