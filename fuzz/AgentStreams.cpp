// What the line-protocol sessions read from their agent: the first byte picks Claude Code (JSON lines) or
// R-Odez (records between 0x1E bytes), the rest is played by a stand-in agent after its start-up answer,
// and the session reads it as from the real program. Its events end with exactly one exit.

#include "StandInAgent.hpp"

#include "FBAgents/ClaudeSession.hpp"
#include "FBAgents/GCodeSession.hpp"

namespace {

using namespace fb;

const std::string claude =
    fuzz::standIn("claude", "IFS= read -r initialize\n"
                            "printf '%s\\n' '{\"type\":\"control_response\",\"response\":"
                            "{\"subtype\":\"success\",\"request_id\":\"fern-bright-1\",\"response\":{}}}'\n");
const std::string gcode =
    fuzz::standIn("gcode", "printf '\\036%s\\036' '{\"type\":\"session-started\",\"sessionId\":\"s1\"}'\n");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool isClaude = data[0] % 2 == 0;
    auto lines = fuzz::text(data + 1, size - 1);
    if (isClaude) {
        auto launch = fuzz::standInLaunch(AgentKind::claude, claude, lines);
        launch.model = "claude-sonnet";
        fuzz::playStandIn<ClaudeSession>(std::move(launch));
    } else {
        auto launch = fuzz::standInLaunch(AgentKind::gcode, gcode, lines);
        launch.model = "anthropic:claude-sonnet";
        fuzz::playStandIn<GCodeSession>(std::move(launch));
    }
    return 0;
}
