#pragma once
// The sections of the two agents that run inside the sandbox and the network gate, DeepSeek Harness and
// OpenCode: their models, default model, effort, OpenCode's answer to its own questions, the hosts they may
// reach, and what they cost and where they may write.

#include "SettingsAgentRows.hpp"

namespace fb {

AgentSection harnessSection(AgentKind kind, const AgentContext& context);

} // namespace fb
